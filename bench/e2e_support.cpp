/*
 * Process, file and main-loop helpers of the end-to-end benchmarks (see
 * e2e_support.h).
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "sim_netns_guard.h"

namespace rcbench {

// Gives the benchmarks bounded waits, temporary files and child processes. run_until is the base
// of the waits: poll_until adds a ticking source to it, and run_for gives it a condition that
// never holds. A child object holds one PID and, on request, the write end of a pipe. start()
// fills both, while running() and stop() reap the process and set the PID back to -1, which tells
// the other methods that there is no process left to signal or measure.
long long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long now_ms() { return now_ns() / 1000000; }

bool run_until(const std::function<bool()> &done, int timeout_ms) {
    if (done()) return true;
    bool expired = false;
    // The callback writes to a local of this call, so the source must be gone before run_until
    // returns.
    const guint guard = g_timeout_add(static_cast<guint>(timeout_ms), [](gpointer flag) -> gboolean {
        *static_cast<bool *>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    // done() is evaluated before the flag, so a condition met in the same dispatch as the timeout
    // still counts as success.
    bool ok = false;
    while (!(ok = done()) && !expired) g_main_context_iteration(nullptr, TRUE);
    // A guard that fired has already removed itself, and its ID must not be removed a second time.
    if (!expired) g_source_remove(guard);
    return ok;
}

bool poll_until(const std::function<bool()> &done, int timeout_ms) {
    // The callback does nothing; its wake-ups end the blocking iteration so that run_until
    // evaluates done() again.
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                                     nullptr);
    const bool ok = run_until(done, timeout_ms);
    g_source_remove(tick);
    return ok;
}

void run_for(int ms) {
    run_until([] { return false; }, ms);
}

std::string make_temp_dir(const char *tag) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, terminated copy. On
    // failure the caller gets an empty string.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

void remove_tree(const std::string &path) {
    const char *base = std::getenv("TMPDIR");
    // With TMPDIR unset the root is "/tmp/", 5 characters, so a path of 11 characters or fewer is
    // refused, as is an empty one.
    const std::string root = std::string(base && *base ? base : "/tmp") + "/";
    // Only what make_temp_dir made: a folder below the temporary root.
    if (path.compare(0, root.size(), root) != 0 || path.size() <= root.size() + 6) return;
    // FTW_DEPTH hands over a folder after its contents, since remove() fails on a folder that is
    // not empty. FTW_PHYS removes symbolic links themselves instead of following them.
    nftw(path.c_str(),
         [](const char *entry, const struct stat *, int, struct FTW *) { return ::remove(entry); },
         16, FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

child::~child() {
    if (pid_ > 0) stop(SIGKILL, 2000);
}

bool child::start(const std::vector<std::string> &argv,
                  const std::vector<std::pair<std::string, std::string>> &set_env,
                  const std::vector<std::string> &unset_env, const std::string &log_path,
                  bool stdin_pipe) {
    if (pid_ > 0 || argv.empty()) return false;
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    // Without close-on-exec the child would keep its own copy of the write end and never see end
    // of file on its input.
    if (stdin_pipe && pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int log = open(log_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (log >= 0) {
            // Descriptors made by dup2 do not inherit close-on-exec, so 1 and 2 survive the exec
            // while the original closes.
            dup2(log, 1);
            dup2(log, 2);
        }
        const int in = stdin_pipe ? pipe_fds[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0) dup2(in, 0);
        for (const auto &kv : set_env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        for (const auto &name : unset_env) unsetenv(name.c_str());
        execvp(args[0], args.data());
        // Reached only if the exec failed. start() has returned true in the parent by then, so the
        // failure shows as a child that exits with 127.
        _exit(127);
    }
    if (stdin_pipe) {
        close(pipe_fds[0]);
        input_ = pipe_fds[1];
    }
    pid_ = pid;
    return true;
}

bool child::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG yields 0 while the child lives. Once it is reaped the PID is forgotten, because the
    // system may give that number to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool child::say(const std::string &line) {
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void child::stop(int sig, int timeout_ms) {
    // Closing the pipe first lets a child that reads its input see end of file before the signal
    // arrives.
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    if (pid_ <= 0) return;
    kill(pid_, sig);
    const long long deadline = now_ms() + timeout_ms;
    while (running() && now_ms() < deadline) usleep(10000);
    // running() clears pid_ when it reaps, so a positive value here means the deadline passed.
    // SIGKILL cannot be caught, hence the wait without a limit.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

bool child::memory_kib(long *rss, long *peak) const {
    if (pid_ <= 0) return false;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    bool got_rss = false, got_peak = false;
    while (std::getline(status, line)) {
        // The number follows the 6-character label: "VmRSS:  1234 kB" stores 1234. A child that
        // has exited but is not yet reaped has no such line, so the result is false.
        if (line.rfind("VmRSS:", 0) == 0) got_rss = std::sscanf(line.c_str() + 6, "%ld", rss) == 1;
        if (line.rfind("VmHWM:", 0) == 0) got_peak = std::sscanf(line.c_str() + 6, "%ld", peak) == 1;
    }
    return got_rss && got_peak;
}

bool private_namespace(std::string *why) { return rcsim::in_private_netns(why); }

}  // namespace rcbench
