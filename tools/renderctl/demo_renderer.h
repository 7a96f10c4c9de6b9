/*
 * The renderer the demo drives: gmediarender on the renderer's end of the
 * demo's veth pair, playing into a fake audio sink that keeps real time,
 * logging to a file.
 */
#ifndef RENDERCTL_DEMO_RENDERER_H
#define RENDERCTL_DEMO_RENDERER_H

#include <sys/types.h>

#include <functional>
#include <string>

namespace renderctl {

class DemoRenderer {
public:
    DemoRenderer() = default;
    ~DemoRenderer();
    DemoRenderer(const DemoRenderer &) = delete;
    DemoRenderer &operator=(const DemoRenderer &) = delete;

    bool start(const std::string &uuid, const std::string &name, unsigned port,
               const std::string &log_path, std::string &error);
    // SIGTERM, then SIGKILL after about 3 s; `pump` runs the caller's main
    // loop briefly between checks.
    void stop(const std::function<void()> &pump);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace renderctl

#endif
