/*
 * Creating and furnishing the demo's namespaces. Commands are run from
 * argument vectors, never through a shell.
 */
#include "demo_namespace.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "command_support.h"

namespace renderctl {
namespace {

// Builds the demo's isolated network in two passes of the same executable. Outside,
// run_demo_in_namespace() forks a child that becomes unshare, which starts renderctl again with
// --netns-inner, and waits for its exit status. Inside, setup_demo_network() first makes sure that
// lo is the only link, then creates and configures the pair with a series of ip commands. Each
// goes through run_tool(), which waits for the command and turns a failure into a message with its
// error output.
bool run_tool(const std::vector<std::string> &argv, std::string &error) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    // The array must end in null; its pointers refer to the strings in argv, which outlive the
    // call.
    args.push_back(nullptr);
    gchar *err_out = nullptr;
    gint status = 0;
    GError *gerr = nullptr;
    gboolean spawned =
        g_spawn_sync(nullptr, args.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &err_out, &status, &gerr);
    std::string command;
    for (const auto &a : argv) command += (command.empty() ? "" : " ") + a;
    if (!spawned) {
        error = command + ": " + (gerr ? gerr->message : "cannot run");
        g_clear_error(&gerr);
        return false;
    }
    // True only for a normal exit with status 0; death by a signal is a failure too.
    bool ok = g_spawn_check_wait_status(status, nullptr);
    if (!ok)
        error = command + " failed" +
                (err_out && *err_out ? std::string(": ") + g_strchomp(err_out) : "");
    g_free(err_out);
    return ok;
}

// Best effort: without DAD off a new link refuses binds for a while, but a
// kernel without IPv6 has nothing to turn off.
void write_sysctl(const std::string &path, const char *value) {
    std::ofstream f("/proc/sys/" + path);
    if (f) f << value;
}

// The links of this network namespace. /sys/class/net would show those of
// the namespace sysfs was mounted in; /proc/self/net follows our own.
std::vector<std::string> links() {
    std::vector<std::string> out;
    std::ifstream dev("/proc/self/net/dev");
    std::string line;
    for (int n = 0; std::getline(dev, line); ++n) {
        if (n < 2) continue;  // two header lines
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t start = line.find_first_not_of(' ');
        // For "    lo: 0 0", the name starts at 4 and the colon is at 6, which gives "lo".
        out.push_back(line.substr(start, colon - start));
    }
    return out;
}

std::string self_path() {
    gchar *p = g_file_read_link("/proc/self/exe", nullptr);
    // An unreadable link gives an empty path, which the caller reports as an error.
    std::string out = p ? p : "";
    g_free(p);
    return out;
}

}  // namespace

std::vector<std::string> demo_unshare_argv(const std::string &self, bool as_root) {
    std::vector<std::string> argv = {"unshare"};
    // Mapping the user to root in a new user namespace gives an ordinary user the rights to create
    // and set up the others.
    if (!as_root) argv.push_back("--map-root-user");
    // A new PID namespace holds only for children, hence --fork; --kill-child ends that child if
    // unshare dies, and --mount-proc makes /proc match the new namespace.
    for (const char *a : {"--net", "--pid", "--fork", "--kill-child", "--mount-proc"})
        argv.emplace_back(a);
    argv.push_back(self);
    argv.emplace_back("demo");
    argv.emplace_back("--netns-inner");
    return argv;
}

int run_demo_in_namespace() {
    const std::string self = self_path();
    if (self.empty()) {
        print_error("cannot find the renderctl executable (/proc/self/exe)");
        return kExitFailure;
    }
    // Resolved before the fork because execv does not search PATH.
    gchar *unshare = g_find_program_in_path("unshare");
    if (!unshare) {
        print_error("unshare (util-linux) is not installed; run scripts/install-deps.sh");
        return kExitFailure;
    }
    const bool root = geteuid() == 0;
    std::vector<std::string> argv = demo_unshare_argv(self, root);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // Earlier output goes out before the inner demo writes to the same stdout.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        g_free(unshare);
        print_error("fork failed");
        return kExitFailure;
    }
    if (pid == 0) {
        execv(unshare, args.data());
        // Leaves without running the parent's exit handlers in the copy; 127 is recognised below
        // as a failed exec.
        _exit(127);
    }
    g_free(unshare);
    // Ctrl-C reaches the whole process group; the demo inside handles it and
    // ends by itself, and this process only waits for it.
    struct sigaction ignore {};
    // Set only after the fork: an ignored signal stays ignored across exec, and the demo inside
    // would inherit that.
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_int {
    }, old_term{};
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGTERM, &ignore, &old_term);
    int status = 0;
    // A signal handler can interrupt the wait without the child having ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code == 127)
            print_error("could not run unshare");
        else if (code != 0 && !root)
            std::fprintf(
                stderr,
                "renderctl: (if unshare failed above, this system does not allow unprivileged "
                "user namespaces; run the demo as root)\n");
        return code;
    }
    print_error("the demo ended on a signal");
    return kExitFailure;
}

bool setup_demo_network(std::string &error) {
    auto present = links();
    // This guards the host's network: with lo and eth0 present, the error lists "lo eth0" and
    // nothing is changed. An empty list is refused as well.
    if (present.size() != 1 || present[0] != "lo") {
        std::string names;
        for (const auto &l : present) names += " " + l;
        error = "not in a fresh network namespace (links:" + names +
                "); refusing to touch this network";
        return false;
    }
    // Done before the pair exists, since new links take their settings from "default".
    write_sysctl("net/ipv6/conf/default/accept_dad", "0");
    write_sysctl("net/ipv6/conf/all/accept_dad", "0");
    const std::string a = kDemoRendererLink, b = kDemoControlLink;
    // The order matters: the pair must exist before it is configured, and its link must be up
    // before the multicast route can use it.
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "set", "lo", "multicast", "on"},
        {"ip", "link", "add", a, "type", "veth", "peer", "name", b},
        {"ip", "link", "set", a, "multicast", "on"},
        {"ip", "link", "set", b, "multicast", "on"},
        {"ip", "addr", "add", std::string(kDemoRendererAddress) + "/24", "dev", a},
        {"ip", "addr", "add", std::string(kDemoControlAddress) + "/24", "dev", b},
        {"ip", "link", "set", a, "up"},
        {"ip", "link", "set", b, "up"},
        {"ip", "route", "add", "239.0.0.0/8", "dev", a},
    };
    for (const auto &step : steps) {
        // The multicast steps also mark where to turn the address check off per link: vA and vB
        // exist by then but are not up yet.
        if (step.size() > 3 && step[1] == "link" && step[2] == "set" && step[4] == "multicast") {
            write_sysctl("net/ipv6/conf/" + step[3] + "/accept_dad", "0");
        }
        // Nothing is rolled back on failure; the links vanish with the namespace.
        if (!run_tool(step, error)) return false;
    }
    return true;
}

}  // namespace renderctl
