/*
 * The running library instance of renderctl: the callback trampolines,
 * bounded main-loop waits and the per-renderer record of what was reported.
 */
#include "control_session.h"

#include <glib-unix.h>
#include <glib.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <csignal>
#include <cstdlib>

#include "callback_text.h"
#include "rendercli.h"
#include "renderer_selection.h"
#include "upnpapi_gupnp.h"

namespace renderctl {

ControlSession *ControlSession::current_ = nullptr;

namespace {

bool g_stack_stopped = false;

constexpr size_t kMaxRenderersSeen = 1024;

int stack_stopped(void *, int)
{
    g_stack_stopped = true;
    return 0;
}

gboolean on_signal(gpointer data)
{
    *static_cast<bool *>(data) = true;
    return G_SOURCE_CONTINUE;
}

gboolean on_deadline(gpointer data)
{
    *static_cast<bool *>(data) = true;
    return G_SOURCE_REMOVE;
}

std::string text_or_empty(const char *s) { return s ? s : ""; }

// The stack works on interfaces that are up with an IPv4 address; with
// none it would search nowhere and find nothing, quietly.
bool any_usable_interface(const std::vector<std::string> &allowed)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return true;  // cannot tell: let the stack try
    bool found = false;
    for (struct ifaddrs *a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        if (allowed.empty()) found = true;
        for (const auto &name : allowed) found = found || name == a->ifa_name;
    }
    freeifaddrs(list);
    return found;
}

std::optional<std::string> text_or_none(const char *s)
{
    if (!s) return std::nullopt;
    return std::string(s);
}

}  // namespace

ControlSession::ControlSession() = default;

ControlSession::~ControlSession() { stop(); }

bool ControlSession::start(const std::vector<std::string> &interfaces, std::string &error)
{
    if (current_) {
        error = "a session is already running";
        return false;
    }
    std::vector<std::string> names = interfaces;
    if (names.empty()) {
        // The adapter reads the variable too; reading it here keeps the
        // choice visible in one place and the parsing the same as --interface.
        const char *env = std::getenv("RENDERCLI_INTERFACE");
        if (env && *env) names = split_type_list(env);
    }
    std::vector<const char *> argv;
    for (const auto &n : names) {
        // The stack would quietly listen nowhere; a typo deserves a word.
        if (if_nametoindex(n.c_str()) == 0) {
            error = "no network interface '" + n + "'";
            return false;
        }
        argv.push_back(n.c_str());
    }
    argv.push_back(nullptr);
    if (!any_usable_interface(names)) {
        error = names.empty() ? "no usable network interface: none is up with an IPv4 address"
                              : "no usable network interface: none of those chosen is up with an IPv4 address";
        return false;
    }
    if (upnpapi_gupnp_set_interfaces(names.empty() ? nullptr : argv.data()) != 0) {
        error = "could not choose the network interfaces";
        return false;
    }

    static const rendercli_callbacks callbacks = {
        on_found, on_lost, on_event, on_trans_state, on_duration,
        on_position, on_media_info, on_render_value, on_sink, on_response,
    };
    current_ = this;
    if (rendercli_init(&callbacks) != 0) {
        current_ = nullptr;
        error = "the UPnP control point did not start (no usable network interface?)";
        return false;
    }
    running_ = true;
    signal_sources_[0] = g_unix_signal_add(SIGINT, on_signal, &interrupted_);
    signal_sources_[1] = g_unix_signal_add(SIGTERM, on_signal, &interrupted_);
    return true;
}

void ControlSession::stop()
{
    if (!running_) return;
    running_ = false;
    g_stack_stopped = false;
    rendercli_deinit(stack_stopped);
    // The stack reports the end of its stop from the loop; give it a moment,
    // even after an interrupt, so that subscriptions are cancelled.
    bool was_interrupted = interrupted_;
    interrupted_ = false;
    run_until([] { return g_stack_stopped; }, 3.0);
    interrupted_ = was_interrupted;
    for (unsigned &id : signal_sources_) {
        if (id) g_source_remove(id);
        id = 0;
    }
    current_ = nullptr;
}

bool ControlSession::run_until(const std::function<bool()> &done, double seconds)
{
    bool expired = false;
    // Callers bound their waits far below a day; the clamp only keeps the
    // conversion defined.
    if (seconds > 86400.0 * 7) seconds = 86400.0 * 7;
    guint ms = seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000.0);
    guint id = g_timeout_add(ms, on_deadline, &expired);
    while (!done() && !expired && !interrupted_) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(id);
    return done();
}

std::vector<RendererInfo> ControlSession::renderers() const
{
    std::vector<RendererInfo> out = renderers_;
    sort_for_listing(out);
    return out;
}

std::vector<RendererInfo> ControlSession::renderers_seen() const
{
    std::vector<RendererInfo> out = seen_;
    sort_for_listing(out);
    return out;
}

const RendererInfo *ControlSession::renderer(const std::string &udn) const
{
    for (const auto &r : renderers_)
        if (r.udn == udn) return &r;
    return nullptr;
}

RendererInfo *ControlSession::find_info(const std::string &udn)
{
    for (auto &r : renderers_)
        if (r.udn == udn) return &r;
    return nullptr;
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
    const int tag = ++tag_;
    response_arrived_ = false;
    unsigned data_base = data_seq ? *data_seq : 0;
    const int rc = submit(this, tag);
    if (rc != 0) {
        o.kind = OutcomeKind::Refused;
        o.error = rc;
        return o;
    }
    RendererState &st = state(udn);
    // A query's value can also arrive by event while its reply is on the
    // way. Only the reply completes the request, and a reply that came after
    // the next command was sent would complete that one in its place (the
    // library matches outcomes to requests by renderer alone). So a value
    // counts only once the request is gone; one that comes first withdraws
    // the request, and the reply, which reports its value even with nothing
    // pending, is still awaited.
    bool withdrawn = false;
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
        o.kind = response_operation_ > 0 ? OutcomeKind::Done : OutcomeKind::Failed;
        return o;
    }
    if ((data_seq && *data_seq != data_base) || withdrawn) {
        // The reply's value, or the evented one when the reply brought none.
        o.kind = OutcomeKind::Done;
        return o;
    }
    o.kind = st.lost ? OutcomeKind::Lost : interrupted_ ? OutcomeKind::Interrupted : OutcomeKind::TimedOut;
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
    if (auto *d = static_cast<const upnpapi_gupnp_device_info *>(passthrough)) {
        info.manufacturer = text_or_empty(d->manufacturer);
        info.model = text_or_empty(d->model_name);
        info.local_address = text_or_empty(d->local_address);
        info.interface_name = text_or_empty(d->interface_name);
    }
    if (RendererInfo *known = s->find_info(udn)) *known = info;
    else s->renderers_.push_back(info);
    bool seen = false;
    for (auto &r : s->seen_)
        if (r.udn == info.udn) {
            r = info;
            seen = true;
        }
    // Renderers that come and go can be many on a hostile network; the
    // record of lost ones is only for a clearer error, so it stops growing.
    if (!seen && s->seen_.size() < kMaxRenderersSeen) s->seen_.push_back(info);
    RendererState &st = s->state(udn);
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
    for (auto it = s->renderers_.begin(); it != s->renderers_.end(); ++it) {
        if (it->udn == udn) {
            s->renderers_.erase(it);
            break;
        }
    }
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
    if (w == "VOLUME") {
        st.volume = value;
        ++st.volume_seq;
    } else if (w == "MUTE") {
        st.mute = value;
        ++st.mute_seq;
    }
    ++st.activity_seq;
    s->print(udn, render_value_text(udn, what, value));
    if (w == "VOLUME" || w == "MUTE") s->emit(w == "VOLUME" ? "volume" : "mute", udn, {}, {{"value", value}});
    else s->emit("value", udn, {{"what", w}}, {{"value", value}});
}

void ControlSession::on_sink(const char *udn, const char *, const char *audio, const char *image, const char *video)
{
    ControlSession *s = current_;
    if (!s || !udn) return;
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
    if (udn) ++s->state(udn).activity_seq;
    if (owner == s && tag == s->tag_) {
        s->response_arrived_ = true;
        s->response_operation_ = operation;
        s->response_error_ = error;
    }
    s->print(udn, response_text(operation, error, udn));
    s->emit("response", udn, {}, {{"operation", operation}, {"error", error}});
}

}  // namespace renderctl
