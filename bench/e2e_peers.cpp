/*
 * The three GetVolume paths of the end-to-end benchmark (see e2e_peers.h).
 */
#include "e2e_peers.h"

#include <libsoup/soup.h>

#include <cstring>

#include "interop_harness.h"
#include "rendercli.h"
#include "upnpapi_gupnp.h"

namespace rcbench {

using interop::run_until;

// ---- through the library -------------------------------------------------

namespace {

// Asks a renderer for its volume in three ways and, in the first two, also plays a URI, turning
// asynchronous calls into blocking ones by running the main loop until a flag is set or time runs
// out. The library's callbacks write into the single g_lib, which library_peer clears before a
// request, waits on and then reads, so its requests must not overlap. gupnp_peer keeps its proxies
// in the object and one gupnp_call per action. raw_peer only parses a target and passes it to the
// raw SOAP functions.
struct library_state {
    std::string found_udn, found_interface, found_address;
    bool found = false;
    int found_count = 0;
    long volume_reports = 0;  // VOLUME values, whatever brought them
    std::string want_udn;
    bool replied = false;
    int volume = -1;
    bool failed = false;
    bool stopped = false;
    bool playing = false;
    int responses = 0, failures = 0;  // of the transport commands
};
library_state g_lib;

void on_found(const char *udn, void *passthrough, const char *, const char *) {
    if (!udn) return;
    // Counted ahead of the filters, so found_count covers other renderers and repeats as well. The
    // details kept below are those of the first match alone; an empty want_udn matches any
    // renderer.
    ++g_lib.found_count;
    if (g_lib.found) return;
    if (!g_lib.want_udn.empty() && g_lib.want_udn != udn) return;
    g_lib.found = true;
    g_lib.found_udn = udn;
    const auto *info = static_cast<const upnpapi_gupnp_device_info *>(passthrough);
    if (info && info->interface_name) g_lib.found_interface = info->interface_name;
    if (info && info->local_address) g_lib.found_address = info->local_address;
}

void on_value(const char *, const char *what, int value) {
    if (std::strcmp(what, "VOLUME") != 0) return;
    // Nothing here tells a reply from an event: any VOLUME value counts as a report and sets
    // replied.
    ++g_lib.volume_reports;
    g_lib.volume = value;
    g_lib.replied = true;
}

void on_response(int operation, int, void *, const char *, int) {
    // A negative operation is a failure and a positive one a success. For GET_VOLUME only the
    // failure matters here, since the value itself arrives through on_value(). Each answered
    // transport command raises exactly one of the two counters, so their sum is the number of
    // answers.
    if (operation == -RENDERCLI_OP_GET_VOLUME) g_lib.failed = true;
    if (operation == RENDERCLI_OP_SET_URL || operation == RENDERCLI_OP_PLAY ||
        operation == RENDERCLI_OP_STOP)
        ++g_lib.responses;
    if (operation == -RENDERCLI_OP_SET_URL || operation == -RENDERCLI_OP_PLAY ||
        operation == -RENDERCLI_OP_STOP)
        ++g_lib.failures;
}

// The library reports transport states only to an application that also
// takes durations.
void on_duration(const char *, const char *) {}

void on_state(const char *, const char *state) {
    if (state && std::strcmp(state, "PLAYING") == 0) g_lib.playing = true;
}

int on_stopped(void *, int) {
    g_lib.stopped = true;
    return 0;
}

const rendercli_callbacks kCallbacks = {on_found, nullptr, nullptr,  on_state, on_duration,
                                        nullptr,  nullptr, on_value, nullptr,  on_response};
// Only its address is used, as the owner under which requests are submitted and deleted.
int g_owner;

}  // namespace

bool library_peer::start() { return rendercli_init(&kCallbacks) == 0; }

bool library_peer::wait_found(const std::string &want, int timeout_ms) {
    // Set before the loop runs, because on_found() compares against it while run_until() waits.
    g_lib.want_udn = want;
    if (!run_until([] { return g_lib.found; }, timeout_ms)) return false;
    udn = g_lib.found_udn;
    interface_name = g_lib.found_interface;
    local_address = g_lib.found_address;
    return true;
}

bool library_peer::get_volume(int timeout_ms, int *volume) {
    // Cleared before submitting, so that a value reported earlier cannot pass for this answer.
    g_lib.replied = g_lib.failed = false;
    if (rendercli_get_volume(&g_owner, udn.c_str(), "0", 1) != 0) return false;
    // The result is ignored because the flags say more: no reply, whether through failure or
    // timeout, takes the branch below, and *volume is then left untouched.
    run_until([] { return g_lib.replied || g_lib.failed; }, timeout_ms);
    if (!g_lib.replied) {
        rendercli_delete_request(&g_owner);  // a late reply completes nothing
        return false;
    }
    *volume = g_lib.volume;
    return true;
}

bool library_peer::play(const std::string &uri, int timeout_ms) {
    g_lib.playing = false;
    g_lib.responses = g_lib.failures = 0;
    // One request per owner at a time: each step waits for its outcome.
    auto answered = [timeout_ms](int count) {
        // The count is cumulative since the reset in play(): 1 after the URI is answered, 2 after
        // Play. A failure also ends the wait, but makes the result false and so stops the chain.
        return run_until([count] { return g_lib.responses + g_lib.failures >= count; },
                         timeout_ms) &&
               g_lib.failures == 0;
    };
    // The steps run strictly in order and the first that fails skips the rest. Since playing is
    // cleared only at the top, a PLAYING that is reported before the answer to Play is not lost.
    bool ok =
        rendercli_set_url(&g_owner, udn.c_str(), "0", uri.c_str(), "1", "0", "Bench tone", nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, "http-get:*:audio/x-wav:*",
                          nullptr, nullptr, RENDERCLI_CLASS_AUDIO, 1) == 0 &&
        answered(1) && rendercli_start_playing(&g_owner, udn.c_str(), "0", 2) == 0 && answered(2) &&
        run_until([] { return g_lib.playing; }, timeout_ms);
    // Stop is sent even after a failed start, so the wait is relative to the answers so far. If
    // the URI was refused, before is 1 and the second answer ends the wait, whether it is a
    // success or a failure.
    const int before = g_lib.responses + g_lib.failures;
    if (rendercli_stop_playing(&g_owner, udn.c_str(), "0", 3) == 0)
        run_until([before] { return g_lib.responses + g_lib.failures > before; }, 2000);
    return ok;
}

int library_peer::found_count() const { return g_lib.found_count; }

long library_peer::volume_reports() const { return g_lib.volume_reports; }

void library_peer::stop(int timeout_ms) {
    if (!rendercli_running) return;
    g_lib.stopped = false;
    // Shutdown finishes later, through on_stopped(), so the loop has to keep running until the
    // flag is set or the time is up.
    rendercli_deinit(on_stopped);
    run_until([] { return g_lib.stopped; }, timeout_ms);
}

// ---- through GUPnP directly ----------------------------------------------

namespace {

constexpr const char *kRenderingControl = "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr const char *kAVTransport = "urn:schemas-upnp-org:service:AVTransport:1";

struct gupnp_call {
    bool done = false;
    bool ok = false;
    unsigned volume = 0;
};

void on_call_done(GObject *source, GAsyncResult *result, gpointer data) {
    auto *call = static_cast<gupnp_call *>(data);
    GError *error = nullptr;
    if (gupnp_service_proxy_call_action_finish(GUPNP_SERVICE_PROXY(source), result, &error))
        call->ok = true;
    g_clear_error(&error);
    // Set on failure and cancellation too, since call() waits for done and reads ok afterwards.
    // The output values stay in the action for the caller to fetch.
    call->done = true;
}

}  // namespace

void gupnp_peer::on_device(GUPnPControlPoint *, GUPnPDeviceProxy *device, gpointer data) {
    auto *self = static_cast<gupnp_peer *>(data);
    // The first complete match is kept. Later announcements must not overwrite the proxies, whose
    // references the destructor releases.
    if (self->proxy_) return;
    const char *udn = gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(device));
    if (!udn || self->udn_ != udn) return;
    GUPnPServiceInfo *service =
        gupnp_device_info_get_service(GUPNP_DEVICE_INFO(device), kRenderingControl);
    // Nothing has been stored yet, so a later announcement can still match. AVTransport is
    // optional by contrast: without it only play() fails.
    if (!service) return;
    self->proxy_ = GUPNP_SERVICE_PROXY(service);
    GUPnPServiceInfo *transport =
        gupnp_device_info_get_service(GUPNP_DEVICE_INFO(device), kAVTransport);
    if (transport) self->transport_ = GUPNP_SERVICE_PROXY(transport);
    const char *location = gupnp_device_info_get_location(GUPNP_DEVICE_INFO(device));
    self->location = location ? location : "";
    // The control URL is a newly allocated string and is freed here; the location and service type
    // belong to their info objects and are only copied.
    char *url = gupnp_service_info_get_control_url(service);
    self->control_url = url ? url : "";
    g_free(url);
    const char *type = gupnp_service_info_get_service_type(service);
    self->service_type = type ? type : "";
}

bool gupnp_peer::start(const std::string &iface, const std::string &udn, int timeout_ms,
                       std::string *error) {
    // on_device() compares against this, so it is set before browsing starts. For the same reason
    // the signal is connected before the browser is made active.
    udn_ = udn;
    GError *err = nullptr;
    context_ = gupnp_context_new_full(iface.c_str(), nullptr, 0, GSSDP_UDA_VERSION_1_0, &err);
    if (!context_) {
        *error = std::string("no GUPnP context on ") + iface + ": " + (err ? err->message : "?");
        g_clear_error(&err);
        return false;
    }
    // As the adapter does: no proxy resolver between us and the renderer.
    // With GLib's default one every request first asks it, which costs a
    // round through a worker thread; the comparison is of the same work.
    GProxyResolver *direct = g_simple_proxy_resolver_new(nullptr, nullptr);
    soup_session_set_proxy_resolver(gupnp_context_get_session(context_), direct);
    g_object_unref(direct);
    control_point_ =
        gupnp_control_point_new(context_, "urn:schemas-upnp-org:device:MediaRenderer:1");
    g_signal_connect(control_point_, "device-proxy-available", G_CALLBACK(on_device), this);
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(control_point_), TRUE);
    if (!run_until([this] { return proxy_ != nullptr; }, timeout_ms)) {
        *error = "GUPnP found no RenderingControl of " + udn;
        return false;
    }
    return true;
}

bool gupnp_peer::call(GUPnPServiceProxy *proxy, GUPnPServiceProxyAction *action, int timeout_ms) {
    // On the heap: a call that neither completes nor cancels in time is
    // left to its callback rather than freed under it; the proxy holds its
    // own reference to the action while the call runs.
    auto *call = new gupnp_call;
    GCancellable *cancel = g_cancellable_new();
    gupnp_service_proxy_call_action_async(proxy, action, cancel, on_call_done, call);
    if (!run_until([call] { return call->done; }, timeout_ms)) {
        // A cancelled call still ends in on_call_done(), with an error that leaves ok false, after
        // which the record can be freed. The extra second means a call may take up to timeout_ms +
        // 1000 in all.
        g_cancellable_cancel(cancel);
        run_until([call] { return call->done; }, 1000);
    }
    g_object_unref(cancel);
    // The record is kept here because the callback may still write to it.
    if (!call->done) return false;
    const bool ok = call->ok;
    delete call;
    return ok;
}

bool gupnp_peer::get_volume(int timeout_ms, int *volume) {
    GUPnPServiceProxyAction *action = gupnp_service_proxy_action_new(
        "GetVolume", "InstanceID", G_TYPE_UINT, 0u, "Channel", G_TYPE_STRING, "Master", nullptr);
    unsigned value = 0;
    GError *error = nullptr;
    // The values are read only after a completed call, and from the action itself, which is why
    // call() leaves releasing it to its caller. On failure value is still 0 and *volume becomes 0.
    const bool ok = call(proxy_, action, timeout_ms) &&
                    gupnp_service_proxy_action_get_result(action, &error, "CurrentVolume",
                                                          G_TYPE_UINT, &value, nullptr);
    g_clear_error(&error);
    gupnp_service_proxy_action_unref(action);
    *volume = static_cast<int>(value);
    return ok;
}

bool gupnp_peer::play(const std::string &uri, int timeout_ms) {
    if (!transport_) return false;
    // The polling deadline counts from here, so the time spent on SetAVTransportURI and Play is
    // part of it. The clock is in microseconds: 5000 ms becomes 5,000,000.
    const long long t0 = g_get_monotonic_time();
    auto step = [&](GUPnPServiceProxyAction *action) {
        const bool ok = call(transport_, action, timeout_ms);
        gupnp_service_proxy_action_unref(action);
        return ok;
    };
    bool ok = step(gupnp_service_proxy_action_new(
                  "SetAVTransportURI", "InstanceID", G_TYPE_UINT, 0u, "CurrentURI", G_TYPE_STRING,
                  uri.c_str(), "CurrentURIMetaData", G_TYPE_STRING, "", nullptr)) &&
              step(gupnp_service_proxy_action_new("Play", "InstanceID", G_TYPE_UINT, 0u, "Speed",
                                                  G_TYPE_STRING, "1", nullptr));
    bool playing = false;
    // Polls without a pause, each request following the answer to the last. Any state other than
    // PLAYING asks again, while a failed request ends the loop. The deadline is checked only
    // between polls, so the last one may run past it.
    while (ok && !playing && g_get_monotonic_time() - t0 < timeout_ms * 1000LL) {
        GUPnPServiceProxyAction *action = gupnp_service_proxy_action_new(
            "GetTransportInfo", "InstanceID", G_TYPE_UINT, 0u, nullptr);
        char *state = nullptr;
        GError *error = nullptr;
        ok = call(transport_, action, timeout_ms) &&
             gupnp_service_proxy_action_get_result(action, &error, "CurrentTransportState",
                                                   G_TYPE_STRING, &state, nullptr);
        // state stays null when the request failed, which counts as not playing.
        playing = state && std::strcmp(state, "PLAYING") == 0;
        g_free(state);
        g_clear_error(&error);
        gupnp_service_proxy_action_unref(action);
    }
    // Sent whatever happened above; its outcome does not change the result.
    step(gupnp_service_proxy_action_new("Stop", "InstanceID", G_TYPE_UINT, 0u, nullptr));
    return playing;
}

gupnp_peer::~gupnp_peer() {
    // Each member starts out null, so a start() that gave up half way is released correctly too.
    if (proxy_) g_object_unref(proxy_);
    if (transport_) g_object_unref(transport_);
    if (control_point_) g_object_unref(control_point_);
    if (context_) g_object_unref(context_);
}

// ---- raw SOAP ------------------------------------------------------------

bool raw_peer::start(const std::string &url, const std::string &type) {
    // Only parses and stores the target; no request is sent yet.
    return raw_soap_parse_url(url.c_str(), type.c_str(), &target_) == 0;
}

bool raw_peer::get_volume(int timeout_ms, int *volume) {
    return raw_soap_get_volume(&target_, timeout_ms, volume, nullptr) == 0;
}

bool raw_peer::server_closes(int timeout_ms) {
    int volume = 0, closed = 0;
    // Needs both a valid volume reply and the close. Passing &closed is what asks for the close to
    // be observed; get_volume() passes null there.
    return raw_soap_get_volume(&target_, timeout_ms, &volume, &closed) == 0 && closed;
}

}  // namespace rcbench
