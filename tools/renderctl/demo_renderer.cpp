/*
 * Starting and ending the demo's gmediarender process. It is ended by its
 * own PID only.
 */
#include "demo_renderer.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "demo_namespace.h"

namespace renderctl {

// Runs gmediarender as a direct child and keeps its PID until the process has been reaped. start()
// stores the PID only after a successful spawn, and stop() resets it, so a second stop() does
// nothing. The destructor stops a process still running, sleeping 50 ms between checks instead of
// running a main loop.
DemoRenderer::~DemoRenderer() {
    stop([] { g_usleep(50 * 1000); });
}

bool DemoRenderer::start(const std::string &uuid, const std::string &name, unsigned port,
                         const std::string &log_path, std::string &error) {
    gchar *program = g_find_program_in_path("gmediarender");
    if (!program) {
        error = "gmediarender is not installed; run scripts/install-deps.sh";
        return false;
    }
    // Appending keeps the log of earlier runs.
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        g_free(program);
        error = "cannot write " + log_path;
        return false;
    }
    const std::vector<std::string> argv = {
        program,
        "-I",
        kDemoRendererLink,
        "-f",
        name,
        "-u",
        uuid,
        "-p",
        std::to_string(port),
        "--gstout-audiopipe=fakesink sync=true",
        "--logfile=stdout",
    };
    g_free(program);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    GError *gerr = nullptr;
    GPid pid = 0;
    // Without DO_NOT_REAP_CHILD, stop() could not wait for this PID itself.
    gboolean ok = g_spawn_async_with_fds(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                         nullptr, nullptr, &pid, -1, log, log, &gerr);
    close(log);
    if (!ok) {
        error = std::string("cannot start gmediarender: ") + (gerr ? gerr->message : "?");
        g_clear_error(&gerr);
        return false;
    }
    pid_ = pid;
    return true;
}

void DemoRenderer::stop(const std::function<void()> &pump) {
    // Also keeps kill() from getting -1, which would signal every process it may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 60; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        pump();
    }
    kill(pid_, SIGKILL);
    // After SIGKILL a blocking wait is enough to collect the child.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace renderctl
