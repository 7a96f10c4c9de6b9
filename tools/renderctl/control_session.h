/*
 * renderctl's session on the library's core interface: its ten callbacks
 * and what they have reported per renderer (the main loop, signals and the
 * renderer record are SessionLoop's). Commands are sent one at a time: the
 * library completes every pending request of a renderer with whichever
 * outcome arrives first, so a second request in flight could take the
 * first one's answer. The commands still on it are moving to AppSession.
 */
#ifndef RENDERCTL_CONTROL_SESSION_H
#define RENDERCTL_CONTROL_SESSION_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "callback_event.h"
#include "renderer_info.h"
#include "session_loop.h"

namespace renderctl {

// What the callbacks have said about one renderer. Each *_seq counts the
// reports of its kind, so that a wait can tell a new report from an old.
struct RendererState {
    std::string transport_state;
    unsigned state_seq = 0;
    unsigned playing_seq = 0;  // state_seq of the latest "PLAYING"
    std::string position;
    unsigned position_seq = 0;
    std::string duration;
    unsigned duration_seq = 0;
    int volume = -1;
    unsigned volume_seq = 0;
    int mute = -1;
    unsigned mute_seq = 0;
    int media_class = -1;
    std::string title, artist, album, art, genre;
    unsigned media_seq = 0;
    unsigned sink_seq = 0;
    unsigned activity_seq = 0;  // any callback for this renderer
    bool lost = false;          // lost and not found again
    unsigned lost_seq = 0;      // losses, counted: a loss and a new
    unsigned found_seq = 0;     // announcement can arrive in one callback chain
};

class ControlSession : public SessionLoop {
public:
    // Receives every callback as a line of text, with the renderer's UDN.
    using Printer = std::function<void(const std::string &udn, const std::string &line)>;

    ControlSession();
    ~ControlSession() override;
    ControlSession(const ControlSession &) = delete;
    ControlSession &operator=(const ControlSession &) = delete;

    bool start(const std::vector<std::string> &interfaces, std::string &error) override;
    // Stops the library and waits (bounded) for the stack to finish.
    void stop();

    RendererState &state(const std::string &udn) { return states_[udn]; }

    void set_printer(Printer printer) { printer_ = std::move(printer); }
    // Receives every callback as data (watch's decoded and JSON forms).
    using EventSink = std::function<void(const CallbackEvent &event)>;
    void set_event_sink(EventSink sink) { sink_ = std::move(sink); }

    // Sends one command (submit gets the owner and tag to pass to the
    // library) and waits up to `seconds` for its outcome: the response
    // callback for this request, the renderer's loss, a signal, or, for a
    // query (whose success comes through a data callback), a report counted
    // in *data_seq once the query's own reply has completed the request. A
    // request left pending by a timeout is withdrawn.
    Outcome send(const std::string &udn, const std::function<int(void *owner, int tag)> &submit,
                 const unsigned *data_seq, double seconds);

    // Starts a new search (renderers that answer again are not re-reported).
    void search_again();

    // Trampolines of the library's callbacks.
    static void on_found(const char *udn, void *passthrough, const char *name, const char *location);
    static void on_lost(const char *udn);
    static void on_event(const char *udn, const char *service_id, const char *variable, const char *value);
    static void on_trans_state(const char *udn, const char *state);
    static void on_duration(const char *udn, const char *duration);
    static void on_position(const char *udn, const char *position);
    static void on_media_info(const char *udn, int media_class, const char *title, const char *artist,
                              const char *album, const char *art, const char *genre);
    static void on_render_value(const char *udn, const char *what, int value);
    static void on_sink(const char *udn, const char *what, const char *audio, const char *image, const char *video);
    static void on_response(int operation, int error, void *owner, const char *udn, int tag);

private:
    void print(const char *udn, const std::string &line);
    using Texts = CallbackEvent::Texts;
    using Numbers = CallbackEvent::Numbers;
    void emit(const char *kind, const char *udn, Texts texts, Numbers numbers = {});

    static ControlSession *current_;
    std::map<std::string, RendererState> states_;
    Printer printer_;
    EventSink sink_;

    int tag_ = 0;
    bool response_arrived_ = false;
    int response_operation_ = 0;
    int response_error_ = 0;
};

}  // namespace renderctl

#endif
