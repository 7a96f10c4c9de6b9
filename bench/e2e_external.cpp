/*
 * Running the external peers of the end-to-end benchmark (see
 * e2e_external.h).
 */
#include "e2e_external.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "interop_harness.h"

namespace rcbench {

// Turns a peer description into an argument list and runs it as a child process, with one JSON
// object as the result whether it succeeds or fails. The description is cut at its first '=' and
// then at spaces, without quoting; repeated spaces add no empty arguments, so "gp=./peer  -v"
// gives the name gp and the command ./peer, -v. The child's standard output comes back through a
// pipe that is drained while the main loop runs, and a child that outlives its time is killed and
// reaped.
bool parse_external_peer(const std::string &text, external_peer *out) {
    const size_t eq = text.find('=');
    if (eq == 0 || eq == std::string::npos) return false;
    out->name = text.substr(0, eq);
    out->command.clear();
    size_t at = eq + 1;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        const size_t end = space == std::string::npos ? text.size() : space;
        if (end > at) out->command.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return !out->command.empty();
}

namespace {

// The text goes in unescaped, so callers must pass none with quotes or backslashes.
std::string error_object(const std::string &what) { return "{\"error\": \"" + what + "\"}"; }

}  // namespace

std::string run_external_peer(const external_peer &peer, const std::vector<std::string> &args,
                              int timeout_ms) {
    std::vector<std::string> argv = peer.command;
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, which must stay unchanged until execvp has
    // used them.
    std::vector<char *> cargv;
    for (auto &a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return error_object("no pipe");
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return error_object("no fork");
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execvp(cargv[0], cargv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output
        // inherited from the benchmark; the parent then reports exit status 127.
        _exit(127);
    }
    close(fds[1]);
    // Non-blocking, so that drain() returns when the pipe is empty instead of holding up the main
    // loop.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    // Drained while waiting: a peer with much to say must not block on a
    // full pipe. Output beyond the bound is dropped.
    constexpr size_t kMaxOutput = 1 << 20;
    std::string output;
    auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            if (output.size() < kMaxOutput) output.append(buffer, size_t(n));
    };
    int status = 0;
    bool exited = false;
    // The tick keeps the main loop waking up to look at the child.
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    interop::run_until(
        [&] {
            drain();
            exited = waitpid(pid, &status, WNOHANG) == pid;
            return exited;
        },
        timeout_ms);
    g_source_remove(tick);
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Picks up what the child wrote between the last drain and its exit.
    drain();
    close(fds[0]);
    if (!exited) return error_object("timed out");

    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        // Only a brace in the first column counts, so log lines ahead of the result are skipped; a
        // last line without a newline is accepted.
        if (output[at] == '{') return output.substr(at, end - at);
        at = end + 1;
    }
    return error_object(WIFEXITED(status)
                            ? "no result, exit status " + std::to_string(WEXITSTATUS(status))
                            : std::string("killed by a signal"));
}

}  // namespace rcbench
