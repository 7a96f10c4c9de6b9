/*
 * The actions of a simulated renderer: one handler per action name, each
 * changing the renderer's state as a plain renderer would, replying, and
 * eventing what changed. A garble fault swaps the text out-values for
 * the garbled texts of sim_text.h, by the role each value plays.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_renderer_impl.h"

namespace rcsim {

namespace {

// Text out-values, garbled when the invocation carries a garble fault.
class Out {
public:
    // The fault is kept only when it asks for garbling. With no fault, or with another reply kind,
    // garble_ stays empty and text() sends the true values; plain() sends them in either case.
    Out(GUPnPServiceAction *action, const std::optional<Fault> &fault) : action_(action) {
        if (fault && fault->reply == Reply::kGarble) garble_ = fault;
    }
    void text(const char *name, TextRole role, const std::string &value) {
        const std::string sent =
            garble_ ? garbled_text(garble_->garble, role, garble_->size) : value;
        // Out-values must be set before the handler's return call, which sends the reply and gives
        // up the action. The nullptr ends the argument list.
        gupnp_service_action_set(action_, name, G_TYPE_STRING, sent.c_str(), nullptr);
    }
    void plain(const char *name, const std::string &value) {
        gupnp_service_action_set(action_, name, G_TYPE_STRING, value.c_str(), nullptr);
    }

private:
    GUPnPServiceAction *action_;
    std::optional<Fault> garble_;
};

using Handler = void (*)(Renderer::Impl &, GUPnPServiceAction *, Out &);

// Handlers call this after their reply, so it takes the renderer and not the action, which is no
// longer theirs by then.
void set_state(Renderer::Impl &r, const char *state) {
    r.transport_state = state;
    r.notify_transport();
}

// AVTransport ------------------------------------------------------------

void set_uri(Renderer::Impl &r, GUPnPServiceAction *a, Out &) {
    // A new URI ends playback whatever the state was. An empty one is accepted too, and makes a
    // later Play fail with 701.
    r.uri = action_arg(a, "CurrentURI");
    r.metadata = action_arg(a, "CurrentURIMetaData");
    r.clock.stop();
    // A duration attribute in the metadata sets the track length.
    const auto at = r.metadata.find("duration=\"");
    // The search text is 10 characters long, so at + 10 is where the value begins. A duration of
    // "0:03:20" parses to 200 seconds. Metadata without the attribute leaves the previous track's
    // length in force.
    if (at != std::string::npos) {
        const auto end = r.metadata.find('"', at + 10);
        const int64_t seconds = TransportClock::parse(r.metadata.substr(at + 10, end - at - 10));
        // parse gives -1 for unreadable text; that and a zero length are passed over, so the clock
        // keeps a length above 0.
        if (seconds > 0) r.clock.set_duration(seconds);
    }
    gupnp_service_action_return_success(a);
    set_state(r, "STOPPED");
}

void play(Renderer::Impl &r, GUPnPServiceAction *a, Out &) {
    // Nothing can play without a URI. Past this check, a Play while already playing succeeds: the
    // clock ignores it, so the position runs on, and the state is notified again.
    if (r.uri.empty()) {
        reply_error(a, 701);
        return;
    }
    r.clock.play();
    gupnp_service_action_return_success(a);
    set_state(r, "PLAYING");
}

void pause_playback(Renderer::Impl &r, GUPnPServiceAction *a, Out &) {
    // Pause is accepted from PLAYING alone; a second Pause finds PAUSED_PLAYBACK and gets 701.
    if (r.transport_state != "PLAYING") {
        reply_error(a, 701);
        return;
    }
    r.clock.pause();
    gupnp_service_action_return_success(a);
    set_state(r, "PAUSED_PLAYBACK");
}

void stop(Renderer::Impl &r, GUPnPServiceAction *a, Out &) {
    r.clock.stop();
    gupnp_service_action_return_success(a);
    // Without a URI the action still succeeds, but the state stays as it was and is not notified.
    if (!r.uri.empty()) set_state(r, "STOPPED");
}

void seek(Renderer::Impl &r, GUPnPServiceAction *a, Out &) {
    const std::string unit = action_arg(a, "Unit");
    const int64_t target = TransportClock::parse(action_arg(a, "Target"));
    // The unit is judged before the target, so a bad unit gives 710 even when the target is bad as
    // well. Both accepted units lead to the same position, as there is one track.
    if (unit != "REL_TIME" && unit != "ABS_TIME") {
        reply_error(a, 710);
        return;
    }
    // An unreadable target arrives as -1 and is refused here too. The end itself is allowed: on a
    // 180-second track 0:03:00 is taken and 0:03:01 gets 711.
    if (target < 0 || target > r.clock.duration_seconds()) {
        reply_error(a, 711);
        return;
    }
    r.clock.seek(target);
    gupnp_service_action_return_success(a);
}

void next_or_previous(Renderer::Impl &, GUPnPServiceAction *a, Out &) { reply_error(a, 711); }

void get_media_info(Renderer::Impl &r, GUPnPServiceAction *a, Out &out) {
    const std::string duration = TransportClock::format(r.clock.duration_seconds());
    out.plain("NrTracks", r.uri.empty() ? "0" : "1");
    out.plain("MediaDuration", duration);
    out.plain("CurrentURI", r.uri);
    out.text("CurrentURIMetaData", TextRole::kMetadata, r.metadata);
    out.plain("NextURI", "");
    out.plain("NextURIMetaData", "");
    out.plain("PlayMedium", "NETWORK");
    out.plain("RecordMedium", "NOT_IMPLEMENTED");
    out.plain("WriteStatus", "NOT_IMPLEMENTED");
    gupnp_service_action_return_success(a);
}

void get_transport_info(Renderer::Impl &r, GUPnPServiceAction *a, Out &out) {
    out.text("CurrentTransportState", TextRole::kStateValue, r.transport_state);
    out.plain("CurrentTransportStatus", "OK");
    out.plain("CurrentSpeed", "1");
    gupnp_service_action_return_success(a);
}

void get_position_info(Renderer::Impl &r, GUPnPServiceAction *a, Out &out) {
    // Read once, so RelTime and AbsTime agree even if a second passes in between. Under a garble
    // fault RelTime is spoiled while AbsTime keeps the true position.
    const std::string position = TransportClock::format(r.clock.position_seconds());
    out.plain("Track", r.uri.empty() ? "0" : "1");
    out.text("TrackDuration", TextRole::kTimeValue,
             TransportClock::format(r.clock.duration_seconds()));
    out.text("TrackMetaData", TextRole::kMetadata, r.metadata);
    out.plain("TrackURI", r.uri);
    out.text("RelTime", TextRole::kTimeValue, position);
    out.plain("AbsTime", position);
    out.plain("RelCount", "2147483647");
    out.plain("AbsCount", "2147483647");
    gupnp_service_action_return_success(a);
}

void get_device_capabilities(Renderer::Impl &, GUPnPServiceAction *a, Out &out) {
    out.plain("PlayMedia", "NETWORK");
    out.plain("RecMedia", "NOT_IMPLEMENTED");
    out.plain("RecQualityModes", "NOT_IMPLEMENTED");
    gupnp_service_action_return_success(a);
}

void get_transport_settings(Renderer::Impl &, GUPnPServiceAction *a, Out &out) {
    out.plain("PlayMode", "NORMAL");
    out.plain("RecQualityMode", "NOT_IMPLEMENTED");
    gupnp_service_action_return_success(a);
}

void get_transport_actions(Renderer::Impl &r, GUPnPServiceAction *a, Out &out) {
    out.plain("Actions", r.transport_state == "PLAYING" ? "Pause,Stop,Seek" : "Play,Stop,Seek");
    gupnp_service_action_return_success(a);
}

// RenderingControl -------------------------------------------------------

bool master_channel(GUPnPServiceAction *a) {
    // A false return means the 402 reply has already gone out and the action with it, so the
    // caller must return at once. A missing Channel reads as an empty string and is refused.
    if (action_arg(a, "Channel") == "Master") return true;
    reply_error(a, 402);
    return false;
}

void get_volume(Renderer::Impl &r, GUPnPServiceAction *a, Out &out) {
    if (!master_channel(a)) return;
    out.text("CurrentVolume", TextRole::kNumberValue, std::to_string(r.volume));
    gupnp_service_action_return_success(a);
}

void set_volume(Renderer::Impl &r, GUPnPServiceAction *a, Out &) {
    if (!master_channel(a)) return;
    const std::string text = action_arg(a, "DesiredVolume");
    char *end = nullptr;
    const long volume = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it can't use, so 12a leaves end on the a and is refused.
    // Empty text would pass as 0, hence its own check. Numbers too big for a long come back as
    // LONG_MAX and fail the upper bound.
    if (text.empty() || *end != '\0' || volume < 0 || volume > 100) {
        reply_error(a, 402);
        return;
    }
    r.volume = static_cast<unsigned>(volume);
    gupnp_service_action_return_success(a);
    r.notify_volume();
}

void get_mute(Renderer::Impl &r, GUPnPServiceAction *a, Out &out) {
    if (!master_channel(a)) return;
    out.text("CurrentMute", TextRole::kNumberValue, r.mute ? "1" : "0");
    gupnp_service_action_return_success(a);
}

void set_mute(Renderer::Impl &r, GUPnPServiceAction *a, Out &) {
    if (!master_channel(a)) return;
    const std::string text = action_arg(a, "DesiredMute");
    // Four spellings are taken; other text gets 402 and leaves the mute as it was.
    if (text == "1" || text == "true")
        r.mute = true;
    else if (text == "0" || text == "false")
        r.mute = false;
    else {
        reply_error(a, 402);
        return;
    }
    gupnp_service_action_return_success(a);
    r.notify_volume();
}

void list_presets(Renderer::Impl &, GUPnPServiceAction *a, Out &out) {
    out.plain("CurrentPresetNameList", "FactoryDefaults");
    gupnp_service_action_return_success(a);
}

void select_preset(Renderer::Impl &r, GUPnPServiceAction *a, Out &) {
    // The preset name is not read; volume 20 and mute off are set for whatever name was sent.
    r.volume = 20;
    r.mute = false;
    gupnp_service_action_return_success(a);
    r.notify_volume();
}

// ConnectionManager ------------------------------------------------------

void get_protocol_info(Renderer::Impl &r, GUPnPServiceAction *a, Out &out) {
    out.plain("Source", "");
    out.text("Sink", TextRole::kProtocolInfo, r.sink_info);
    gupnp_service_action_return_success(a);
}

void get_connection_ids(Renderer::Impl &, GUPnPServiceAction *a, Out &out) {
    out.plain("ConnectionIDs", "0");
    gupnp_service_action_return_success(a);
}

void get_connection_info(Renderer::Impl &, GUPnPServiceAction *a, Out &out) {
    out.plain("RcsID", "0");
    out.plain("AVTransportID", "0");
    out.plain("ProtocolInfo", "");
    out.plain("PeerConnectionManager", "");
    out.plain("PeerConnectionID", "-1");
    out.plain("Direction", "Input");
    out.plain("Status", "OK");
    gupnp_service_action_return_success(a);
}

struct ActionEntry {
    Service service;
    const char *name;
    Handler handler;
};

constexpr Service kAvt = Service::kAVTransport;
constexpr Service kRcs = Service::kRenderingControl;
constexpr Service kCm = Service::kConnectionManager;

// perform_action looks up by name alone and takes the first match, so a name must stand here once
// across all three services. The service column serves action_names.
constexpr ActionEntry kActions[] = {
    {kAvt, "SetAVTransportURI", set_uri},
    {kAvt, "Play", play},
    {kAvt, "Pause", pause_playback},
    {kAvt, "Stop", stop},
    {kAvt, "Seek", seek},
    {kAvt, "Next", next_or_previous},
    {kAvt, "Previous", next_or_previous},
    {kAvt, "GetMediaInfo", get_media_info},
    {kAvt, "GetTransportInfo", get_transport_info},
    {kAvt, "GetPositionInfo", get_position_info},
    {kAvt, "GetDeviceCapabilities", get_device_capabilities},
    {kAvt, "GetTransportSettings", get_transport_settings},
    {kAvt, "GetCurrentTransportActions", get_transport_actions},
    {kRcs, "GetVolume", get_volume},
    {kRcs, "SetVolume", set_volume},
    {kRcs, "GetMute", get_mute},
    {kRcs, "SetMute", set_mute},
    {kRcs, "ListPresets", list_presets},
    {kRcs, "SelectPreset", select_preset},
    {kCm, "GetProtocolInfo", get_protocol_info},
    {kCm, "GetCurrentConnectionIDs", get_connection_ids},
    {kCm, "GetCurrentConnectionInfo", get_connection_info},
};

}  // namespace

std::string action_arg(GUPnPServiceAction *action, const char *name) {
    char *value = nullptr;
    // The library hands over a newly allocated string, freed below once it is copied. A pointer
    // that is still null becomes an empty string, so callers can't tell a missing argument from an
    // empty one.
    gupnp_service_action_get(action, name, G_TYPE_STRING, &value, nullptr);
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

void reply_error(GUPnPServiceAction *action, int upnp_error) {
    // This gives up the action just as a successful return does, so callers must leave without
    // touching it again.
    gupnp_service_action_return_error(action, static_cast<guint>(upnp_error), "Simulated failure");
}

void reply_raw_and_close(GUPnPServiceAction *action, const std::string &bytes) {
    SoupServerMessage *message = gupnp_service_action_get_message(action);
    // Once the connection is taken from libsoup, the library can't write a response of its own:
    // the client sees these bytes and then the close. Empty bytes give a close with no reply at
    // all.
    GIOStream *stream = soup_server_message_steal_connection(message);
    if (stream) {
        if (!bytes.empty())
            g_output_stream_write_all(g_io_stream_get_output_stream(stream), bytes.data(),
                                      bytes.size(), nullptr, nullptr, nullptr);
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
    g_object_unref(message);
    // The action's own release: it drops the message, context and request.
    g_boxed_free(GUPNP_TYPE_SERVICE_ACTION, action);
}

void reply_endless_trailer(GUPnPServiceAction *action) {
    SoupServerMessage *message = gupnp_service_action_get_message(action);
    // The socket's own descriptor, duplicated: the stolen stream is
    // libsoup's wrapper, and closing it leaves the duplicate open.
    GSocket *socket = soup_server_message_get_socket(message);
    const int fd = socket ? dup(g_socket_get_fd(socket)) : -1;
    GIOStream *stream = soup_server_message_steal_connection(message);
    if (stream) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
    g_object_unref(message);
    g_boxed_free(GUPNP_TYPE_SERVICE_ACTION, action);
    if (fd < 0) return;
    // The descriptor was non-blocking for the loop; the thread blocks, a
    // second at a time, so that its deadline holds against a peer that
    // neither reads nor closes.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const timeval second{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    std::thread([fd] {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                                 "Transfer-Encoding: chunked\r\nExt:\r\n\r\n5\r\n<x/>\n\r\n0\r\n";
        std::string lines;
        while (lines.size() < 64 * 1024) lines += "0\r\n";
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::seconds(kEndlessTrailerSeconds);
        bool ok = send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
        while (ok && std::chrono::steady_clock::now() < until) {
            const ssize_t n = send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
            ok = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
        }
        close(fd);
    }).detach();
}

std::vector<const char *> action_names(Service service) {
    std::vector<const char *> names;
    for (const auto &entry : kActions)
        if (entry.service == service) names.push_back(entry.name);
    return names;
}

void perform_action(Renderer::Impl &impl, GUPnPServiceAction *action,
                    const std::optional<Fault> &fault) {
    const char *name = gupnp_service_action_get_name(action);
    // The fault matters here only for garbling; other reply kinds do not change what the handler
    // does.
    Out out(action, fault);
    for (const auto &entry : kActions) {
        if (std::strcmp(entry.name, name) == 0) {
            entry.handler(impl, action, out);
            return;
        }
    }
    reply_error(action, 401);
}

}  // namespace rcsim
