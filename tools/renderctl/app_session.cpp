/*
 * The session on the application interface: the found and lost callbacks
 * keep the record of renderers, and each command's completion is told
 * apart from a late one by the serial carried in its user pointer. Every
 * report (a renderer's events, a query's value, a command's failure) is
 * recorded per renderer and handed to the printer and the event sink in
 * the same words, whichever way it came.
 */
#include "app_session.h"

#include <cstdint>

#include "callback_text.h"
#include "time_text.h"

namespace renderctl {

// Turns the library's C callbacks into per-renderer records, and asynchronous commands into a send
// that blocks. The callbacks are registered with no user pointer of their own, so they reach the
// object through current_, which start sets and stop clears; one session at a time hears them.
// send submits a command and runs the loop until a completion passes accept, which stores the
// status and raises arrived_. Events travel beside this through reports_of into reports_ and on to
// emit, and volume and mute events are also counted in evented_, where send looks when a query's
// reply fails.
AppSession *AppSession::current_ = nullptr;

namespace {

std::string text_or_empty(const char *s) { return s ? s : ""; }

// Keeps a null apart from an empty string in the event data; the stored records use text_or_empty
// and lose that difference.
std::optional<std::string> text_or_none(const char *s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

// Queries whose success the library reports with their value alone.
bool is_query(int operation) {
    // send prints no response line for these when they succeed, but does print one when they fail.
    return operation == RENDERCLI_OP_GET_VOLUME || operation == RENDERCLI_OP_GET_MUTE ||
           operation == RENDERCLI_OP_GET_MEDIA_INFO ||
           operation == RENDERCLI_OP_GET_TRANSPORT_STATE;
}

// A status of the application interface as the kind of outcome the
// commands report.
OutcomeKind outcome_kind(int status) {
    // Any status without a kind of its own becomes Failed; send keeps the number itself in the
    // outcome's error.
    if (status == 0) return OutcomeKind::Done;
    if (status == RENDERCLI_E_LOST) return OutcomeKind::Lost;
    if (status == RENDERCLI_E_TIMEOUT) return OutcomeKind::TimedOut;
    return OutcomeKind::Failed;
}

}  // namespace

// Stopping here, in the derived destructor, means a callback that comes during the shutdown still
// finds the maps and the printer alive.
AppSession::~AppSession() { stop(); }

bool AppSession::start(const std::vector<std::string> &interfaces, std::string &error) {
    // Static, so the table outlives this call and the lambda can use it without a capture.
    static const rendercli_app_callbacks callbacks = {on_found, on_lost};
    // The callbacks may come during the start already.
    auto *const before = current_;
    current_ = this;
    if (open(interfaces, error, [] { return rendercli_app_init(&callbacks, nullptr) == 0; }))
        return true;
    // A failed start gives the callbacks back to whichever session had them before.
    current_ = before;
    return false;
}

void AppSession::stop() {
    // current_ stays set until close returns, so callbacks that arrive meanwhile still have a
    // session. It is cleared only when it is this one, so stopping a session does not cut off
    // another that has started since.
    close(rendercli_app_deinit);
    if (current_ == this) current_ = nullptr;
}

Outcome AppSession::send(const RendererInfo &target, const Submit &submit, double seconds,
                         Value value, int operation) {
    Outcome o;
    arrived_ = false;
    void *user = reinterpret_cast<void *>(++serial_);
    static const Completions completions = {on_done,  on_volume, on_mute,    on_state,
                                            on_media, on_action, on_position};
    target_udn_ = target.udn;
    const int rc = submit(rendercli_app_find(target.udn.c_str()), completions, user);
    if (rc != 0) {
        o.kind = OutcomeKind::Refused;
        o.error = rc;
        return o;
    }
    const unsigned events_before = evented_[{target.udn, value}].count;
    // The library completes the command on the renderer's loss too.
    run_until([&] { return arrived_; }, seconds);
    if (arrived_) {
        o.kind = outcome_kind(status_);
        o.error = status_;
        if (operation != 0 && (status_ != 0 || !is_query(operation))) {
            const int code = status_ == 0 ? operation : -operation;
            ++reports_[target.udn].activity_seq;
            emit(target.udn, response_text(code, status_, target.udn.c_str()), "response", {},
                 {{"operation", code}, {"error", status_}});
        }
    } else {
        o.kind = interrupted() ? OutcomeKind::Interrupted : OutcomeKind::TimedOut;
    }
    if (value == Value::None || o.kind == OutcomeKind::Done || o.kind == OutcomeKind::Interrupted)
        return o;
    const Evented &now = evented_[{target.udn, value}];
    if (now.count == events_before) return o;
    value_ = now.value;
    return Outcome{OutcomeKind::Done, 0, 0};
}

void AppSession::search_again() { rendercli_app_search(); }

void AppSession::emit(const std::string &udn, const std::string &line, const char *kind,
                      Texts texts, Numbers numbers) {
    // Printer and sink are independent, and either may be unset; the event is built only when
    // there is a sink.
    if (printer_) printer_(udn, line);
    if (!sink_) return;
    CallbackEvent e;
    e.kind = kind;
    e.udn = udn;
    e.texts = std::move(texts);
    e.numbers = std::move(numbers);
    sink_(e);
}

bool AppSession::accept(void *user, int status) {
    // arrived_ stays true until the next send, so a second completion with the same serial is
    // refused too. The completion handlers call this before they store anything, which keeps a
    // stale reply out of value_ and media_.
    if (reinterpret_cast<uintptr_t>(user) != serial_ || arrived_) return false;
    arrived_ = true;
    status_ = status;
    return true;
}

// ---- network ------------------------------------------------------------

void AppSession::on_found(void *, rendercli_app_renderer *renderer,
                          const rendercli_app_renderer_info *info) {
    // The UDN is the key of every record, so a renderer without one is ignored.
    if (!current_ || !info || !info->udn) return;
    RendererInfo ri;
    ri.udn = info->udn;
    ri.name = text_or_empty(info->name);
    ri.location = text_or_empty(info->location);
    ri.manufacturer = text_or_empty(info->manufacturer);
    ri.model = text_or_empty(info->model_name);
    ri.local_address = text_or_empty(info->local_address);
    ri.interface_name = text_or_empty(rendercli_app_interface_name(renderer));
    current_->add_renderer(ri);
    // A renderer that comes back gets its old record: the counters go on from where they were and
    // only the lost flag is reset.
    Reports &r = current_->reports_[ri.udn];
    r.lost = false;
    ++r.found_seq;
    ++r.activity_seq;
    static const rendercli_app_events events = {
        on_state_event, on_duration_event, on_position_event, on_media_event, on_volume_event,
        on_mute_event,  on_sink_event,     on_other_event,    nullptr,
    };
    // The renderer is added before the watch begins, so an event that comes straight away meets a
    // known one.
    rendercli_app_watch(renderer, &events, nullptr);
    current_->emit(
        ri.udn, found_text(info->udn, info->name, info->location), "found",
        {{"name", text_or_none(info->name)}, {"location", text_or_none(info->location)}});
}

void AppSession::on_lost(void *, rendercli_app_renderer *renderer) {
    if (!current_ || !renderer) return;
    // Copied, since it is still needed after the renderer has been removed.
    const std::string udn = rendercli_app_udn(renderer);
    current_->remove_renderer(udn);
    // The record outlives the renderer, so a wait can still read the loss and its count.
    Reports &r = current_->reports_[udn];
    r.lost = true;
    ++r.lost_seq;
    ++r.activity_seq;
    current_->emit(udn, lost_text(udn.c_str()), "lost", {});
}

// ---- completions --------------------------------------------------------

void AppSession::on_done(void *user, int status) {
    if (current_) current_->accept(user, status);
}

void AppSession::on_volume(void *user, int status, int volume) {
    // accept comes before the status test, so a failure also ends the wait in send; value_ then
    // keeps its earlier content. A reply is reported like an event but not counted in evented_.
    if (!current_ || !current_->accept(user, status) || status != 0) return;
    current_->value_ = volume;
    current_->report_value(current_->target_udn_, Value::Volume, volume);
}

void AppSession::on_mute(void *user, int status, bool muted) {
    if (!current_ || !current_->accept(user, status) || status != 0) return;
    current_->value_ = muted ? 1 : 0;
    current_->report_value(current_->target_udn_, Value::Mute, muted ? 1 : 0);
}

// If the renderer is no longer found, note_state records and prints nothing, yet the command has
// already been accepted as complete.
void AppSession::on_state(void *user, int status, rendercli_app_transport_state state) {
    if (!current_ || !current_->accept(user, status) || status != 0) return;
    // The state text is the renderer's; a completion carries no handle, so
    // the one the command was sent to is looked up.
    current_->note_state(rendercli_app_find(current_->target_udn_.c_str()), state);
}

void AppSession::on_action(void *user, int status, const rendercli_app_argument *out,
                           size_t count) {
    if (!current_ || !current_->accept(user, status) || status != 0) return;
    current_->action_out_.clear();
    for (size_t i = 0; i < count; ++i)
        current_->action_out_.emplace_back(text_or_empty(out[i].name), text_or_empty(out[i].value));
}

void AppSession::on_media(void *user, int status, const rendercli_app_media_info *info) {
    if (!current_ || !current_->accept(user, status) || status != 0 || !info) return;
    // The library gives an audio record with no text when the metadata
    // yielded nothing.
    const bool any = info->media_class != RENDERCLI_CLASS_AUDIO || info->title || info->artist ||
                     info->album || info->album_art_uri || info->genre;
    // An empty record still replaces the previous one, with any false, but is not reported. A
    // class other than audio counts as something even without text.
    current_->media_ = Media{any,
                             info->media_class,
                             text_or_empty(info->title),
                             text_or_empty(info->artist),
                             text_or_empty(info->album),
                             text_or_empty(info->album_art_uri),
                             text_or_empty(info->genre)};
    if (any) current_->report_media(current_->target_udn_, *info);
}

void AppSession::on_position(void *user, int status, const char *position, const char *duration) {
    if (!current_ || !current_->accept(user, status) || status != 0) return;
    // A reply is as current as a report of the poll; it counts as one.
    Reports &r = current_->reports_[current_->target_udn_];
    r.position = text_or_empty(position);
    ++r.position_seq;
    // Before its pipeline runs a renderer answers a duration of 0:00:00; the
    // duration it evented (CurrentTrackDuration) is the better one then.
    if (duration && (parse_upnp_time_ms(duration).value_or(0) > 0 || r.duration.empty())) {
        r.duration = duration;
        ++r.duration_seq;
    }
}

// ---- a renderer's events ------------------------------------------------

AppSession::Reports *AppSession::reports_of(rendercli_app_renderer *renderer) {
    // Call this once per report, as each call raises the activity count. It creates the record if
    // needed; the pointer stays good when others are added, because a std::map does not move its
    // elements.
    if (!renderer) return nullptr;
    Reports &r = reports_[rendercli_app_udn(renderer)];
    ++r.activity_seq;
    return &r;
}

void AppSession::on_state_event(void *, rendercli_app_renderer *renderer,
                                rendercli_app_transport_state state) {
    if (current_) current_->note_state(renderer, state);
}

void AppSession::note_state(rendercli_app_renderer *renderer, rendercli_app_transport_state state) {
    Reports *r = reports_of(renderer);
    if (!r) return;
    r->state = state;
    const char *text = rendercli_app_state_text(renderer);
    // The renderer's own wording is preferred, with the library's name for the state as the
    // fallback.
    r->state_text = text ? text : rendercli_app_state_name(state);
    ++r->state_seq;
    // If the third report is PLAYING and the fourth is another state, state_seq is 4 and
    // playing_seq stays 3, so a wait can tell that playback began even though the state has moved
    // on.
    if (state == RENDERCLI_APP_STATE_PLAYING) r->playing_seq = r->state_seq;
    const char *udn = rendercli_app_udn(renderer);
    emit(udn, state_text(udn, r->state_text.c_str()), "state", {{"value", r->state_text}});
}

void AppSession::on_position_event(void *, rendercli_app_renderer *renderer, const char *position) {
    if (current_)
        current_->note_time(renderer, &Reports::position, &Reports::position_seq, "position",
                            position_text, position);
}

void AppSession::on_duration_event(void *, rendercli_app_renderer *renderer, const char *duration) {
    if (current_)
        current_->note_time(renderer, &Reports::duration, &Reports::duration_seq, "duration",
                            duration_text, duration);
}

// The member pointers choose which text and counter to update, so position and duration share this
// code. A null value is stored as empty and still counted, while the event carries it as absent.
void AppSession::note_time(rendercli_app_renderer *renderer, std::string Reports::*text,
                           unsigned Reports::*seq, const char *kind,
                           std::string (*line)(const char *, const char *), const char *value) {
    Reports *r = reports_of(renderer);
    if (!r) return;
    r->*text = text_or_empty(value);
    ++(r->*seq);
    const char *udn = rendercli_app_udn(renderer);
    emit(udn, line(udn, value), kind, {{"value", text_or_none(value)}});
}

void AppSession::on_media_event(void *, rendercli_app_renderer *renderer,
                                const rendercli_app_media_info *info) {
    // reports_of is called for its count and its null check. media_ is left alone, so media()
    // keeps giving the latest query's record.
    if (current_ && info && current_->reports_of(renderer))
        current_->report_media(rendercli_app_udn(renderer), *info);
}

void AppSession::report_media(const std::string &udn, const rendercli_app_media_info &m) {
    emit(udn,
         media_text(udn.c_str(), m.media_class, m.title, m.artist, m.album, m.album_art_uri,
                    m.genre),
         "media",
         {{"title", text_or_none(m.title)},
          {"artist", text_or_none(m.artist)},
          {"album", text_or_none(m.album)},
          {"art", text_or_none(m.album_art_uri)},
          {"genre", text_or_none(m.genre)}},
         {{"class", m.media_class}});
}

void AppSession::on_sink_event(void *, rendercli_app_renderer *renderer, const char *audio,
                               const char *image, const char *video) {
    if (!current_ || !current_->reports_of(renderer)) return;
    const char *udn = rendercli_app_udn(renderer);
    // The report goes out even when the renderer is not in the list; only the stored types are
    // skipped.
    if (RendererInfo *info = current_->find_info(udn)) {
        info->have_sink = true;
        info->audio_types = text_or_empty(audio);
        info->image_types = text_or_empty(image);
        info->video_types = text_or_empty(video);
    }
    current_->emit(udn, sink_text(udn, audio, image, video), "sink",
                   {{"audio", text_or_none(audio)},
                    {"image", text_or_none(image)},
                    {"video", text_or_none(video)}});
}

void AppSession::on_other_event(void *, rendercli_app_renderer *renderer, const char *service_id,
                                const char *variable, const char *value) {
    if (!current_ || !current_->reports_of(renderer)) return;
    const char *udn = rendercli_app_udn(renderer);
    current_->emit(udn, event_text(udn, service_id, variable, value), "event",
                   {{"service", text_or_none(service_id)},
                    {"variable", text_or_none(variable)},
                    {"value", text_or_none(value)}});
}

void AppSession::on_volume_event(void *, rendercli_app_renderer *renderer, int volume) {
    if (current_) current_->evented(renderer, Value::Volume, volume);
}

void AppSession::on_mute_event(void *, rendercli_app_renderer *renderer, bool muted) {
    if (current_) current_->evented(renderer, Value::Mute, muted ? 1 : 0);
}

void AppSession::evented(rendercli_app_renderer *renderer, Value which, int value) {
    if (!reports_of(renderer)) return;
    // Keyed by kind as well as renderer, so a mute event cannot answer a volume query. The count
    // rises even when the value repeats, because send compares counts: a second 25 is still fresh
    // news.
    Evented &e = evented_[{rendercli_app_udn(renderer), which}];
    e.value = value;
    ++e.count;
    report_value(rendercli_app_udn(renderer), which, value);
}

void AppSession::report_value(const std::string &udn, Value which, int value) {
    // Whatever is not Volume is worded as mute, so callers must not pass None.
    const bool volume = which == Value::Volume;
    emit(udn, render_value_text(udn.c_str(), volume ? "VOLUME" : "MUTE", value),
         volume ? "volume" : "mute", {}, {{"value", value}});
}

}  // namespace renderctl
