/*
 * Implementation of the helpers of the interoperability tests and the
 * end-to-end benchmarks (see interop_harness.h).
 */
#include "interop_harness.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

namespace interop {

namespace {

// An empty TMPDIR counts as unset, so the result is never an empty string.
std::string temp_root() {
    const char *base = getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

}  // namespace

// mkdtemp fills in the X's in place, hence the writable, NUL-terminated copy of the template. An
// empty string means failure.
std::string make_temp_dir(const char *tag) {
    std::string tmpl = temp_root() + "/" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return std::string();
    return buf.data();
}

void remove_tree(const std::string &path) {
    // Only what make_temp_dir made: a folder below the temporary root.
    const std::string root = temp_root() + "/";
    // The length test demands more than six characters after the root. With root "/tmp/" (5) a
    // path needs at least 12 characters, so the root itself is refused, as is the empty string of
    // a failed make_temp_dir.
    if (path.compare(0, root.size(), root) != 0 || path.size() <= root.size() + 6) return;
    // FTW_DEPTH visits a folder's contents before the folder, which remove() needs to find empty;
    // FTW_PHYS keeps the walk from following symbolic links out of the tree.
    nftw(
        path.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// A failed read and an empty file both give an empty string.
std::string read_file(const std::string &path) {
    gchar *text = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(path.c_str(), &text, &len, nullptr)) return std::string();
    std::string out(text, len);
    g_free(text);
    return out;
}

bool write_file(const std::string &path, const std::string &text) {
    return g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), nullptr);
}

child_process::~child_process() {
    if (pid_ > 0) stop(SIGKILL, 2000);
}

bool child_process::start(const std::vector<std::string> &argv,
                          const std::vector<std::pair<std::string, std::string>> &set_env,
                          const std::vector<std::string> &unset_env, const std::string &log_path,
                          bool stdin_pipe) {
    // pid_ stays positive until running() or stop() reaps the child, so an exited but unreaped
    // child still blocks a new start.
    if (pid_ > 0 || argv.empty()) return false;
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    // Close-on-exec keeps the write end out of the child; if it held a copy, closing input_ would
    // never give it end of file. dup2 clears the flag on descriptor 0.
    if (stdin_pipe && pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        if (stdin_pipe) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        return false;
    }
    if (pid == 0) {
        int fd = open(log_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int in = stdin_pipe ? pipe_fds[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0) dup2(in, 0);
        for (const auto &kv : set_env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        for (const auto &name : unset_env) unsetenv(name.c_str());
        execvp(args[0], args.data());
        // A failed exec shows only as exit code 127 in the wait status; start() has returned true
        // by then.
        _exit(127);
    }
    if (stdin_pipe) {
        close(pipe_fds[0]);
        input_ = pipe_fds[1];
    }
    pid_ = pid;
    status_ = -1;
    return true;
}

// Polling also reaps: the first call after the exit stores the raw wait status and clears pid_.
bool child_process::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = st;
        pid_ = -1;
        return false;
    }
    return r == 0;
}

void child_process::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

bool child_process::freeze() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGSTOP);
    std::string stat_path = "/proc/" + std::to_string(pid_) + "/stat";
    // SIGSTOP takes effect asynchronously, so wait for the state letter. The name may itself
    // contain parentheses, hence the last one: in "42 (my app) T 1" it is at index 10 and the
    // state at 12.
    return spin_until(
        [&] {
            std::string st = read_file(stat_path);
            size_t paren = st.rfind(')');
            return paren != std::string::npos && paren + 2 < st.size() &&
                   (st[paren + 2] == 'T' || st[paren + 2] == 't');
        },
        2000);
}

bool child_process::say(const std::string &line) {
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    return write(input_, text.data(), text.size()) == ssize_t(text.size());
}

// Returns the raw wait status, or -1 if none was collected. Closing the pipe first lets a child
// that reads its input see end of file. One that outlasts the timeout, such as a frozen child
// holding SIGTERM pending, is killed and reaped with a blocking wait.
int child_process::stop(int sig, int timeout_ms) {
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    if (pid_ <= 0) return status_;
    kill(pid_, sig);
    if (!spin_until([this] { return !running(); }, timeout_ms)) {
        kill(pid_, SIGKILL);
        int st = 0;
        if (waitpid(pid_, &st, 0) == pid_) status_ = st;
        pid_ = -1;
    }
    return status_;
}

bool child_process::memory_kib(long *rss, long *peak) const {
    if (pid_ <= 0) return false;
    const std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
    // The leading newline ties the match to a line start; 7 skips it and the six characters of the
    // label.
    const char *vm_rss = strstr(status.c_str(), "\nVmRSS:");
    const char *vm_hwm = strstr(status.c_str(), "\nVmHWM:");
    return vm_rss && vm_hwm && sscanf(vm_rss + 7, "%ld", rss) == 1 &&
           sscanf(vm_hwm + 7, "%ld", peak) == 1;
}

long long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long long now_ms() { return now_ns() / 1000000; }

bool run_until(const std::function<bool()> &pred, int timeout_ms) {
    if (pred()) return true;
    // One wake-up source bounds the wait.
    bool expired = false;
    guint guard = g_timeout_add(
        guint(timeout_ms),
        [](gpointer flag) -> gboolean {
            *static_cast<bool *>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    // The predicate is tested before the flag, so a condition met in the very iteration that
    // expires still succeeds.
    bool ok = false;
    while (!(ok = pred()) && !expired) g_main_context_iteration(nullptr, TRUE);
    // An expired guard has already removed itself. Otherwise it must go now, since it points to a
    // local variable.
    if (!expired) g_source_remove(guard);
    return ok;
}

// The 20 ms tick wakes the blocking loop for conditions that no main-loop source signals, such as
// a child's exit or a change in /proc.
bool spin_until(const std::function<bool()> &pred, int timeout_ms) {
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = run_until(pred, timeout_ms);
    g_source_remove(tick);
    return ok;
}

// Unlike a sleep, this keeps dispatching main-loop callbacks for the whole time.
void spin_for(int ms) {
    spin_until([] { return false; }, ms);
}

}  // namespace interop
