/*
 * Helpers of the interoperability tests and the end-to-end benchmarks:
 * temporary folders and files, child processes that are always ended by
 * their PID, and bounded waits that keep the GLib main
 * context running meanwhile. Everything here assumes it runs inside a
 * private network namespace.
 */
#ifndef INTEROP_HARNESS_H
#define INTEROP_HARNESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace interop {

// A fresh folder under $TMPDIR (or /tmp); removed by remove_tree, which
// removes nothing that is not below that folder.
std::string make_temp_dir(const char *tag);
void remove_tree(const std::string &path);
std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &text);

// A child process with its output in a log file and, if asked, a pipe to
// its standard input (otherwise /dev/null). The destructor ends it
// (SIGKILL) if it still runs; nothing but this PID is ever signalled.
class child_process {
public:
    child_process() = default;
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    ~child_process();

    bool start(const std::vector<std::string> &argv,
               const std::vector<std::pair<std::string, std::string>> &set_env,
               const std::vector<std::string> &unset_env, const std::string &log_path,
               bool stdin_pipe = false);
    bool running();
    void signal(int sig);
    // SIGSTOP, and wait (bounded) until the kernel shows it stopped.
    bool freeze();
    // Writes a line to its standard input (with stdin_pipe).
    bool say(const std::string &line);
    // Closes its input, sends sig, waits up to timeout_ms for the exit
    // (running the main context meanwhile), then SIGKILLs. Returns the wait
    // status or -1.
    int stop(int sig, int timeout_ms);
    pid_t pid() const { return pid_; }
    // VmRSS and VmHWM from /proc, in KiB; false when unreadable.
    bool memory_kib(long *rss, long *peak) const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int input_ = -1;
};

// Runs the default GLib main context until pred() holds or timeout_ms of
// real time has passed. Returns pred()'s final value. A 20 ms tick wakes
// the loop, so a predicate no source announces (a file that grows, a child
// that exits) is still seen.
bool spin_until(const std::function<bool()> &pred, int timeout_ms);
// The same without the tick, for a predicate that only a dispatch can
// change: the loop blocks in poll as an application's would, which is what
// a measured wait needs.
bool run_until(const std::function<bool()> &pred, int timeout_ms);
// Runs the default main context for ms milliseconds.
void spin_for(int ms);
// Milliseconds and nanoseconds of monotonic time.
long long now_ms();
long long now_ns();

}  // namespace interop

#endif
