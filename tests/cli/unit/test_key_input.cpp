/*
 * The terminal mode of the key reader: keys arrive without echo while the
 * guard lives, and the terminal is given back on every way out, a signal
 * from the terminal and exit() included. Each case runs the guard in a
 * child on a pseudo-terminal and reads the mode afterwards.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "key_input.h"

using namespace renderctl;

namespace {

bool echoes(int fd) {
    termios t{};
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
}

// Runs `leave` in a child holding a guard on the terminal; the child's
// status. `raw_seen` tells whether the guard had turned echo off.
template <typename Leave>
int run_guarded(int fd, Leave leave, bool &raw_seen) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit no_core{0, 0};  // SIGQUIT would leave a core file
        setrlimit(RLIMIT_CORE, &no_core);
        close(pipe_fds[0]);
        {
            RawTerminal guard(fd);
            const char raw = guard.active() && !echoes(fd) ? 'r' : '-';
            if (write(pipe_fds[1], &raw, 1) != 1) _exit(3);
            leave();
        }
        _exit(0);
    }
    close(pipe_fds[1]);
    char raw = 0;
    raw_seen = read(pipe_fds[0], &raw, 1) == 1 && raw == 'r';
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

}  // namespace

TEST(KeyInput, TerminalGivenBackOnEveryWayOut) {
    struct Way {
        const char *name;
        void (*leave)();
        int signal;  // the child's end by signal, or 0
    } ways[] = {
        {"the guard's end", [] {}, 0},
        {"exit()", [] { std::exit(0); }, 0},
        {"SIGHUP", [] { raise(SIGHUP); }, SIGHUP},
        {"SIGQUIT", [] { raise(SIGQUIT); }, SIGQUIT},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_TRUE(echoes(slave));
        bool raw_seen = false;
        const int status = run_guarded(slave, way.leave, raw_seen);
        EXPECT_TRUE(raw_seen) << "the guard did not turn echo off";
        if (way.signal)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == way.signal) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(echoes(slave)) << "the terminal was left without echo";
        close(master);
        close(slave);
    }
}

TEST(KeyInput, HintNamesTheHelpKey) {
    EXPECT_NE(std::string(key_hint()).find("? help"), std::string::npos);
    PlayerKey k;
    std::string q = "?";
    k = take_key(q);
    EXPECT_EQ(k, PlayerKey::Help);
    EXPECT_NE(std::string(key_help()).find("q "), std::string::npos);
}
