/*
 * What the end-to-end benchmarks need around the measurement: child
 * processes (renderers, simulators, renderctl) that are only ever ended by
 * their own PID, files in a temporary folder, and bounded runs of the GLib
 * main context. Everything here assumes a private network namespace; the
 * benchmark checks that before it starts anything.
 */
#ifndef RC_BENCH_E2E_SUPPORT_H
#define RC_BENCH_E2E_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rcbench {

// Nanoseconds and milliseconds of the monotonic clock.
long long now_ns();
long long now_ms();

// Runs the thread-default main context until done() holds or timeout_ms
// has passed; returns done(). One wake-up source bounds the wait, so the
// loop blocks in poll like an application's would; done() is looked at
// after every dispatch.
bool run_until(const std::function<bool()> &done, int timeout_ms);
// The same for a condition no source of the loop announces (a file that
// grows, a child that exits): it is looked at every 20 ms as well.
bool poll_until(const std::function<bool()> &done, int timeout_ms);
void run_for(int ms);

std::string make_temp_dir(const char *tag);
void remove_tree(const std::string &path);  // only below /tmp or $TMPDIR
std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &text);

// A child process with its output in a log file and, if asked, a pipe to
// its standard input (otherwise /dev/null). The destructor ends it.
class child {
public:
    child() = default;
    ~child();
    child(const child &) = delete;
    child &operator=(const child &) = delete;

    bool start(const std::vector<std::string> &argv,
               const std::vector<std::pair<std::string, std::string>> &set_env,
               const std::vector<std::string> &unset_env, const std::string &log_path,
               bool stdin_pipe = false);
    bool running();
    pid_t pid() const { return pid_; }
    // Writes a line to its standard input (with stdin_pipe).
    bool say(const std::string &line);
    // Closes its input, sends sig, waits up to timeout_ms, then SIGKILL.
    void stop(int sig, int timeout_ms);
    // VmRSS and VmHWM from /proc, in KiB; false when unreadable.
    bool memory_kib(long *rss, long *peak) const;

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// True when this network namespace holds only the loopback and veth links
// and no default route; *why says otherwise.
bool private_namespace(std::string *why);

}  // namespace rcbench

#endif
