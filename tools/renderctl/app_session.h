/*
 * renderctl's session on the library's application interface: renderers
 * as handles with found and lost, and each command with its own outcome,
 * so a reply can never be taken for another command's. A command's value
 * (a query's) arrives with its outcome.
 */
#ifndef RENDERCTL_APP_SESSION_H
#define RENDERCTL_APP_SESSION_H

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "rendercli_app.h"
#include "session_loop.h"

namespace renderctl {

class AppSession : public SessionLoop {
public:
    AppSession() = default;
    ~AppSession() override;

    bool start(const std::vector<std::string> &interfaces, std::string &error) override;
    // Stops the library (every queued command completes, unheard) and waits
    // (bounded) for the stack to finish.
    void stop();

    // The completions a command is given; `user` identifies the command.
    struct Completions {
        rendercli_app_done_fn done;
        rendercli_app_volume_fn volume;
        rendercli_app_mute_fn mute;
    };
    using Submit = std::function<int(rendercli_app_renderer *renderer, const Completions &c, void *user)>;

    // The value a query reads; the renderer may also report it by event.
    enum class Value { None, Volume, Mute };

    // Sends one command to the target and waits up to `seconds` for its
    // outcome. A command with no outcome in time is left to the library,
    // which completes it at the latest when the session stops; its late
    // outcome is then ignored. A query whose reply fails or does not come
    // still succeeds when the renderer evented its value meanwhile: that
    // value is as current as any reply.
    Outcome send(const RendererInfo &target, const Submit &submit, double seconds, Value value = Value::None);
    // The value that came with the latest query's outcome (volume, or mute
    // as 0 and 1).
    int value() const { return value_; }

private:
    static void on_found(void *user, rendercli_app_renderer *renderer, const rendercli_app_renderer_info *info);
    static void on_lost(void *user, rendercli_app_renderer *renderer);
    static void on_done(void *user, int status);
    static void on_volume(void *user, int status, int volume);
    static void on_mute(void *user, int status, bool muted);
    static void on_volume_event(void *user, rendercli_app_renderer *renderer, int volume);
    static void on_mute_event(void *user, rendercli_app_renderer *renderer, bool muted);
    void complete(void *user, int status, int value);
    void evented(rendercli_app_renderer *renderer, Value which, int value);

    // The latest evented value of each kind, per renderer, and how many came.
    struct Evented {
        int value = -1;
        unsigned count = 0;
    };
    std::map<std::pair<std::string, Value>, Evented> evented_;

    static AppSession *current_;
    uintptr_t serial_ = 0;  // of the command awaited
    bool arrived_ = false;
    int status_ = 0;
    int value_ = -1;
};

}  // namespace renderctl

#endif
