/*
 * The running library instance of renderctl on the core interface: the
 * callback trampolines and the per-renderer record of what was reported.
 */
#include "control_session.h"

#include <glib.h>

#include "callback_text.h"
#include "rendercli.h"
#include "upnpapi_gupnp.h"

namespace renderctl {

// Connects the library's C callbacks to one session object. The callbacks are plain functions, so
// the static `current_` tells them which session to fill; start() sets it before the library is
// initialised and stop() clears it after the shutdown. Each handler first updates the renderer's
// state and counters, then passes the report on as a text line and as an event. send() submits a
// request and runs the main loop until those same handlers have changed what it watches.
ControlSession *ControlSession::current_ = nullptr;

namespace {

// For the stored state, where a missing text and an empty one count as the same.
std::string text_or_empty(const char *s) { return s ? s : ""; }

// For events, where null must stay distinct from an empty string.
std::optional<std::string> text_or_none(const char *s)
{
    if (!s) return std::nullopt;
    return std::string(s);
}

}  // namespace

ControlSession::ControlSession() = default;

// Stops here, while the state map, printer and sink still exist for a callback that comes during
// the shutdown.
ControlSession::~ControlSession() { stop(); }

bool ControlSession::start(const std::vector<std::string> &interfaces, std::string &error)
{
    // Static, so the table outlives this call and the lambda can use it without a capture. The
    // entries are positional and must keep the order of the struct's fields.
    static const rendercli_callbacks callbacks = {
        on_found, on_lost, on_event, on_trans_state, on_duration,
        on_position, on_media_info, on_render_value, on_sink, on_response,
    };
    // The callbacks may come during the start already.
    auto *const before = current_;
    current_ = this;
    if (open(interfaces, error, [] { return rendercli_init(&callbacks) == 0; })) return true;
    // A failed start hands the callbacks back to the session that had them, if there was one.
    current_ = before;
    return false;
}

void ControlSession::stop()
{
    // Closing comes first, so callbacks during the shutdown still find this session. The
    // comparison afterwards keeps a session started later connected.
    close(rendercli_deinit);
    if (current_ == this) current_ = nullptr;
}

void ControlSession::print(const char *udn, const std::string &line)
{
    if (printer_) printer_(text_or_empty(udn), line);
}

void ControlSession::emit(const char *kind, const char *udn, Texts texts, Numbers numbers)
{
    if (!sink_) return;
    CallbackEvent e;
    e.kind = kind;
    e.udn = text_or_empty(udn);
    e.texts = std::move(texts);
    e.numbers = std::move(numbers);
    sink_(e);
}

void ControlSession::search_again() { rendercli_trigger_server_search(nullptr); }

Outcome ControlSession::send(const std::string &udn, const std::function<int(void *, int)> &submit,
                             const unsigned *data_seq, double seconds)
{
    Outcome o;
    // A fresh tag for each request lets on_response tell a late answer from the current one: if
    // request 4 timed out and 5 is waiting, an answer tagged 4 is printed but does not end the
    // wait.
    const int tag = ++tag_;
    // The flag and the counter's base are taken before submitting, so that anything reported
    // during the submit already counts.
    response_arrived_ = false;
    unsigned data_base = data_seq ? *data_seq : 0;
    const int rc = submit(this, tag);
    if (rc != 0) {
        o.kind = OutcomeKind::Refused;
        o.error = rc;
        return o;
    }
    // The reference stays valid while callbacks add other renderers, because a std::map does not
    // move its elements.
    RendererState &st = state(udn);
    // A query's value can also arrive by event while its reply is on the
    // way. Only the reply completes the request, and a reply that came after
    // the next command was sent would complete that one in its place (the
    // library matches outcomes to requests by renderer alone). So a value
    // counts only once the request is gone; one that comes first withdraws
    // the request, and the reply, which reports its value even with nothing
    // pending, is still awaited.
    bool withdrawn = false;
    // Example: the base is 3 and an event raises the counter to 4. If the request is still
    // pending, deleting it succeeds, the base becomes 4 and the wait goes on until the reply makes
    // it 5. If the delete finds nothing, the reply has already completed the request and the value
    // counts at once.
    auto data_done = [&] {
        if (!data_seq || *data_seq == data_base) return false;
        if (withdrawn || rendercli_delete_request(this) != 0) return true;
        withdrawn = true;
        data_base = *data_seq;
        return false;
    };
    run_until([&] { return response_arrived_ || data_done() || st.lost; }, seconds);
    if (response_arrived_) {
        o.operation = response_operation_;
        o.error = response_error_;
        // A positive operation number means success; zero or a negative one is a failure.
        o.kind = response_operation_ > 0 ? OutcomeKind::Done : OutcomeKind::Failed;
        return o;
    }
    // Tested before loss and timeout: once a value has come, the query is done even if its reply
    // never follows.
    if ((data_seq && *data_seq != data_base) || withdrawn) {
        // The reply's value, or the evented one when the reply brought none.
        o.kind = OutcomeKind::Done;
        return o;
    }
    // A loss takes precedence over a signal, and a signal over the timeout.
    o.kind = st.lost ? OutcomeKind::Lost : interrupted() ? OutcomeKind::Interrupted : OutcomeKind::TimedOut;
    // A request nobody answered would make the next one a duplicate.
    while (rendercli_delete_request(this) == 0) {
    }
    return o;
}

// ---- callbacks ---------------------------------------------------------

void ControlSession::on_found(const char *udn, void *passthrough, const char *name, const char *location)
{
    ControlSession *s = current_;
    if (!s || !udn) return;
    RendererInfo info;
    info.udn = udn;
    info.name = text_or_empty(name);
    info.location = text_or_empty(location);
    // The extra details are optional; without them these fields stay empty. The cast requires that
    // the library passes exactly this struct.
    if (auto *d = static_cast<const upnpapi_gupnp_device_info *>(passthrough)) {
        info.manufacturer = text_or_empty(d->manufacturer);
        info.model = text_or_empty(d->model_name);
        info.local_address = text_or_empty(d->local_address);
        info.interface_name = text_or_empty(d->interface_name);
    }
    s->add_renderer(info);
    RendererState &st = s->state(udn);
    // State changes come before print and emit, so a printer or sink that looks at the state sees
    // this report included.
    st.lost = false;
    ++st.found_seq;
    ++st.activity_seq;
    s->print(udn, found_text(udn, name, location));
    s->emit("found", udn, {{"name", text_or_none(name)}, {"location", text_or_none(location)}});
}

void ControlSession::on_lost(const char *udn)
{
    ControlSession *s = current_;
    if (!s || !udn) return;
    s->remove_renderer(udn);
    // The state entry outlives the renderer's removal: its counters go on if it returns, and
    // send() may be holding a reference to it.
    RendererState &st = s->state(udn);
    st.lost = true;
    ++st.lost_seq;
    ++st.activity_seq;
    s->print(udn, lost_text(udn));
    s->emit("lost", udn, {});
}

void ControlSession::on_event(const char *udn, const char *service_id, const char *variable, const char *value)
{
    ControlSession *s = current_;
    if (!s || !udn) return;
    ++s->state(udn).activity_seq;
    s->print(udn, event_text(udn, service_id, variable, value));
    s->emit("event", udn,
            {{"service", text_or_none(service_id)}, {"variable", text_or_none(variable)}, {"value", text_or_none(value)}});
}

void ControlSession::on_trans_state(const char *udn, const char *state)
{
    ControlSession *s = current_;
    if (!s || !udn) return;
    RendererState &st = s->state(udn);
    st.transport_state = text_or_empty(state);
    ++st.state_seq;
    // After STOPPED, PLAYING and PAUSED_PLAYBACK, state_seq is 3 and playing_seq 2, so a wait that
    // began at 1 can tell that playback started although it is no longer the current state.
    if (st.transport_state == "PLAYING") st.playing_seq = st.state_seq;
    ++st.activity_seq;
    s->print(udn, state_text(udn, state));
    s->emit("state", udn, {{"value", text_or_none(state)}});
}

void ControlSession::on_duration(const char *udn, const char *duration)
{
    ControlSession *s = current_;
    if (!s || !udn) return;
    RendererState &st = s->state(udn);
    st.duration = text_or_empty(duration);
    ++st.duration_seq;
    ++st.activity_seq;
    s->print(udn, duration_text(udn, duration));
    s->emit("duration", udn, {{"value", text_or_none(duration)}});
}

void ControlSession::on_position(const char *udn, const char *position)
{
    ControlSession *s = current_;
    if (!s || !udn) return;
    RendererState &st = s->state(udn);
    st.position = text_or_empty(position);
    ++st.position_seq;
    ++st.activity_seq;
    s->print(udn, position_text(udn, position));
    s->emit("position", udn, {{"value", text_or_none(position)}});
}

void ControlSession::on_media_info(const char *udn, int media_class, const char *title, const char *artist,
                                   const char *album, const char *art, const char *genre)
{
    ControlSession *s = current_;
    if (!s || !udn) return;
    RendererState &st = s->state(udn);
    // Every field is replaced, so a text missing from this report clears the one from the previous
    // track.
    st.media_class = media_class;
    st.title = text_or_empty(title);
    st.artist = text_or_empty(artist);
    st.album = text_or_empty(album);
    st.art = text_or_empty(art);
    st.genre = text_or_empty(genre);
    ++st.media_seq;
    ++st.activity_seq;
    s->print(udn, media_text(udn, media_class, title, artist, album, art, genre));
    s->emit("media", udn,
            {{"title", text_or_none(title)},
             {"artist", text_or_none(artist)},
             {"album", text_or_none(album)},
             {"art", text_or_none(art)},
             {"genre", text_or_none(genre)}},
            {{"class", media_class}});
}

void ControlSession::on_render_value(const char *udn, const char *what, int value)
{
    ControlSession *s = current_;
    if (!s || !udn || !what) return;
    RendererState &st = s->state(udn);
    const std::string w = what;
    // Only these two names are stored and have a counter a query can wait on; other values raise
    // just the activity counter.
    if (w == "VOLUME") {
        st.volume = value;
        ++st.volume_seq;
    } else if (w == "MUTE") {
        st.mute = value;
        ++st.mute_seq;
    }
    ++st.activity_seq;
    s->print(udn, render_value_text(udn, what, value));
    // Volume and mute become event kinds of their own; any other value carries its name in "what".
    if (w == "VOLUME" || w == "MUTE") s->emit(w == "VOLUME" ? "volume" : "mute", udn, {}, {{"value", value}});
    else s->emit("value", udn, {{"what", w}}, {{"value", value}});
}

void ControlSession::on_sink(const char *udn, const char *, const char *audio, const char *image, const char *video)
{
    ControlSession *s = current_;
    if (!s || !udn) return;
    // The types are kept only while the renderer is on record, but the counter below rises either
    // way, so a wait for this report still ends.
    if (RendererInfo *info = s->find_info(udn)) {
        info->have_sink = true;
        info->audio_types = text_or_empty(audio);
        info->image_types = text_or_empty(image);
        info->video_types = text_or_empty(video);
    }
    RendererState &st = s->state(udn);
    ++st.sink_seq;
    ++st.activity_seq;
    s->print(udn, sink_text(udn, audio, image, video));
    s->emit("sink", udn, {{"audio", text_or_none(audio)}, {"image", text_or_none(image)}, {"video", text_or_none(video)}});
}

void ControlSession::on_response(int operation, int error, void *owner, const char *udn, int tag)
{
    ControlSession *s = current_;
    if (!s) return;
    // An outcome can come without a renderer, and a null must not become a map key.
    if (udn) ++s->state(udn).activity_seq;
    // Both owner and tag must match the latest request. A match that comes after send() has
    // returned does no harm, as the next send() clears the flag.
    if (owner == s && tag == s->tag_) {
        s->response_arrived_ = true;
        s->response_operation_ = operation;
        s->response_error_ = error;
    }
    s->print(udn, response_text(operation, error, udn));
    s->emit("response", udn, {}, {{"operation", operation}, {"error", error}});
}

}  // namespace renderctl
