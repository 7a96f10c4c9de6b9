/*
 * renderctl's session on the library's application interface: renderers
 * as handles with found and lost, and each command with its own outcome,
 * so a reply can never be taken for another command's. A command's value
 * (a query's) arrives with its outcome; what the renderers report besides
 * is kept per renderer and can be printed as it comes.
 */
#ifndef RENDERCTL_APP_SESSION_H
#define RENDERCTL_APP_SESSION_H

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "callback_event.h"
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
        rendercli_app_state_fn state;
        rendercli_app_media_fn media;
        rendercli_app_action_fn action;
        rendercli_app_position_fn position;  // sets Reports::position and ::duration
    };
    using Submit =
        std::function<int(rendercli_app_renderer *renderer, const Completions &c, void *user)>;

    // The value a query reads; the renderer may also report it by event.
    enum class Value { None, Volume, Mute };

    // Sends one command to the target and waits up to `seconds` for its
    // outcome. A command with no outcome in time is left to the library,
    // which completes it at the latest when the session stops; its late
    // outcome is then ignored. A query whose reply fails or does not come
    // still succeeds when the renderer evented its value meanwhile: that
    // value is as current as any reply.
    // `operation` (RENDERCLI_OP_*) names the command in the printed
    // response line.
    Outcome send(const RendererInfo &target, const Submit &submit, double seconds,
                 Value value = Value::None, int operation = 0);
    // The value that came with the latest query's outcome (volume, or mute
    // as 0 and 1).
    int value() const { return value_; }

    // What a renderer reported, by event or with a query's outcome. Each
    // *_seq counts the reports of its kind, so that a wait can tell a new
    // report from an old.
    struct Reports {
        rendercli_app_transport_state state = RENDERCLI_APP_STATE_UNKNOWN;
        std::string state_text;  // as the renderer sent it; empty before any
        unsigned state_seq = 0;
        unsigned playing_seq = 0;  // state_seq of the latest PLAYING
        std::string position;
        unsigned position_seq = 0;
        std::string duration;
        unsigned duration_seq = 0;
        unsigned activity_seq = 0;  // any report for this renderer
        bool lost = false;          // lost and not found again
        unsigned lost_seq = 0;      // losses and finds, counted: both can
        unsigned found_seq = 0;     // come in one callback chain
    };
    Reports &reports(const std::string &udn) { return reports_[udn]; }
    // The media record of the latest GetMediaInfo outcome.
    struct Media {
        bool any = false;  // the metadata yielded something
        int media_class = RENDERCLI_CLASS_AUDIO;
        std::string title, artist, album, art, genre;
    };
    const Media &media() const { return media_; }
    // The out-arguments of the latest raw action's outcome, in order.
    using Arguments = std::vector<std::pair<std::string, std::string>>;
    const Arguments &action_out() const { return action_out_; }

    // Receives every report as a line of text, with the renderer's UDN
    // (watch --raw, demo).
    using Printer = std::function<void(const std::string &udn, const std::string &line)>;
    void set_printer(Printer printer) { printer_ = std::move(printer); }
    // Receives every report as data (watch's decoded and JSON forms).
    using EventSink = std::function<void(const CallbackEvent &event)>;
    void set_event_sink(EventSink sink) { sink_ = std::move(sink); }

    // Starts a new search (renderers that answer again are not re-reported).
    void search_again();

private:
    static void on_found(void *user, rendercli_app_renderer *renderer,
                         const rendercli_app_renderer_info *info);
    static void on_lost(void *user, rendercli_app_renderer *renderer);
    static void on_done(void *user, int status);
    static void on_volume(void *user, int status, int volume);
    static void on_mute(void *user, int status, bool muted);
    static void on_state(void *user, int status, rendercli_app_transport_state state);
    static void on_media(void *user, int status, const rendercli_app_media_info *info);
    static void on_action(void *user, int status, const rendercli_app_argument *out, size_t count);
    static void on_position(void *user, int status, const char *position, const char *duration);
    static void on_state_event(void *user, rendercli_app_renderer *renderer,
                               rendercli_app_transport_state state);
    static void on_position_event(void *user, rendercli_app_renderer *renderer,
                                  const char *position);
    static void on_duration_event(void *user, rendercli_app_renderer *renderer,
                                  const char *duration);
    static void on_sink_event(void *user, rendercli_app_renderer *renderer, const char *audio,
                              const char *image, const char *video);
    static void on_media_event(void *user, rendercli_app_renderer *renderer,
                               const rendercli_app_media_info *info);
    static void on_other_event(void *user, rendercli_app_renderer *renderer, const char *service_id,
                               const char *variable, const char *value);
    void report_media(const std::string &udn, const rendercli_app_media_info &info);
    void report_value(const std::string &udn, Value which, int value);
    using Texts = CallbackEvent::Texts;
    using Numbers = CallbackEvent::Numbers;
    void emit(const std::string &udn, const std::string &line, const char *kind, Texts texts,
              Numbers numbers = {});
    Reports *reports_of(rendercli_app_renderer *renderer);
    void note_state(rendercli_app_renderer *renderer, rendercli_app_transport_state state);
    // A position or duration report: its text, its count and its line.
    void note_time(rendercli_app_renderer *renderer, std::string Reports::*text,
                   unsigned Reports::*seq, const char *kind,
                   std::string (*line)(const char *udn, const char *value), const char *value);
    static void on_volume_event(void *user, rendercli_app_renderer *renderer, int volume);
    static void on_mute_event(void *user, rendercli_app_renderer *renderer, bool muted);
    // True when the completion is the awaited command's, first time.
    bool accept(void *user, int status);
    void evented(rendercli_app_renderer *renderer, Value which, int value);

    // The latest evented value of each kind, per renderer, and how many came.
    struct Evented {
        int value = -1;
        unsigned count = 0;
    };
    std::map<std::pair<std::string, Value>, Evented> evented_;
    std::map<std::string, Reports> reports_;
    Media media_;
    Arguments action_out_;
    Printer printer_;
    EventSink sink_;

    static AppSession *current_;
    uintptr_t serial_ = 0;    // of the command awaited
    std::string target_udn_;  // the renderer it was sent to
    bool arrived_ = false;
    int status_ = 0;
    int value_ = -1;
};

}  // namespace renderctl

#endif
