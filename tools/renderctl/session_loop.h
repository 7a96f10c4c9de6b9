/*
 * What every renderctl session shares, whichever interface of the library
 * it runs on: the choice of network interfaces, the GLib main loop with
 * bounded waits that SIGINT and SIGTERM interrupt, and the renderers found
 * so far (and those lost since, for a clearer error).
 */
#ifndef RENDERCTL_SESSION_LOOP_H
#define RENDERCTL_SESSION_LOOP_H

#include <functional>
#include <string>
#include <vector>

#include "rendercli.h"
#include "renderer_info.h"

namespace renderctl {

// How a command ended.
enum class OutcomeKind { Done, Failed, Refused, Lost, TimedOut, Interrupted };

struct Outcome {
    OutcomeKind kind = OutcomeKind::TimedOut;
    int operation = 0;  // the response callback's code, when one came
    int error = 0;      // its error, or the command's result when Refused
};

class SessionLoop {
public:
    SessionLoop() = default;
    virtual ~SessionLoop() = default;
    SessionLoop(const SessionLoop &) = delete;
    SessionLoop &operator=(const SessionLoop &) = delete;

    // Chooses the interfaces (none: RENDERCLI_INTERFACE, else all) and starts
    // the library. SIGINT and SIGTERM interrupt every wait from then on.
    virtual bool start(const std::vector<std::string> &interfaces, std::string &error) = 0;

    // Runs the main loop until done() holds, `seconds` pass or a signal
    // arrives; returns done(). done() is checked before every iteration.
    bool run_until(const std::function<bool()> &done, double seconds);
    bool interrupted() const { return interrupted_; }
    // Lets a command finish its own clean-up (stopping the renderer) after
    // an interrupt; a further signal interrupts that too.
    void clear_interrupt() { interrupted_ = false; }

    // Renderers currently known, in listing order.
    std::vector<RendererInfo> renderers() const;
    const RendererInfo *renderer(const std::string &udn) const;
    // Every renderer found in this session, lost ones included, in listing order.
    std::vector<RendererInfo> renderers_seen() const;
    size_t renderer_count() const { return renderers_.size(); }

protected:
    // Chooses the interfaces and starts the library with `init` (true when
    // it started); one session runs at a time.
    bool open(const std::vector<std::string> &interfaces, std::string &error,
              const std::function<bool()> &init);
    // Stops the library with `deinit`, when open, and waits (bounded) for
    // the stack to finish, even after an interrupt, so that subscriptions
    // are cancelled.
    void close(void (*deinit)(UpnpapiCliStopDone done));
    void add_renderer(const RendererInfo &info);
    void remove_renderer(const std::string &udn);
    RendererInfo *find_info(const std::string &udn);

private:
    static bool choose_interfaces(const std::vector<std::string> &interfaces, std::string &error);

    static bool open_;  // a session runs
    bool running_ = false;
    bool interrupted_ = false;
    unsigned signal_sources_[2] = {0, 0};
    void drop_lost(const std::string &udn);

    std::vector<RendererInfo> renderers_;  // in order of discovery
    std::vector<RendererInfo> lost_;       // found, then lost, and not back since
};

}  // namespace renderctl

#endif
