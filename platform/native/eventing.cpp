/*
 * Eventing: once a renderer is announced, its AVTransport, RenderingControl
 * and ConnectionManager services (any version) are subscribed to, by the
 * adapter itself (subscription_client.cpp), which renews before the
 * granted timeout; when a subscription is lost anyway
 * (a failed renewal, 412 included) a fresh one is tried after a back-off
 * that doubles up to a minute, for as long as the renderer stays listed.
 *
 * A subscription is answered by an initial NOTIFY with the service's whole
 * state. When none comes in time (a renderer that sent it before we had
 * the subscription's SID, and then dropped the subscriber over the refused
 * delivery), the subscription is made afresh the same way.
 *
 * Every variable of every NOTIFY is handed to the core, in document order,
 * with its text escaped once: the wire form it had in the NOTIFY body.
 * NOTIFYs are read by the event port itself (notify_connections.cpp),
 * which hands them to deliver_event().
 *
 * Some renderers send a ConnectionManager LastChange that wraps the
 * service's own variables (SinkProtocolInfo among them) instead of eventing
 * them one by one. After the LastChange itself, each variable inside it is
 * delivered as if it had been evented alone, with its val attribute as the
 * value (escaped once), so the core sees a "SinkProtocolInfo" event either
 * way.
 *
 * Others never event SinkProtocolInfo at all (Linkplay firmware names every
 * ConnectionManager property LastChange, with plain values). When none has
 * come a few seconds after subscribing, GetProtocolInfo is asked once and
 * its Sink value delivered as a "SinkProtocolInfo" event, in wire form.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gupnp_adapter.h"
#include "server_records.h"

namespace gupnp_adapter {

namespace {

constexpr std::string_view kEventedPrefixes[] = {
    "urn:schemas-upnp-org:service:AVTransport:",
    "urn:schemas-upnp-org:service:RenderingControl:",
    "urn:schemas-upnp-org:service:ConnectionManager:",
};
constexpr std::string_view kConnectionManager = kEventedPrefixes[2];
constexpr unsigned kMaxBackoffSeconds = 60;
constexpr unsigned kInitialEventWaitMs = 3000;
constexpr unsigned kSinkEventWaitMs = 3000;
constexpr char kSinkVariable[] = "SinkProtocolInfo";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool is_evented_type(const std::string &type) {
    for (auto p : kEventedPrefixes)
        if (starts_with(type, p)) return true;
    return false;
}

int initial_event_missing(void *data);

// The Sink out-argument of GetProtocolInfo, delivered as the event.
int on_protocol_info(void *handle, void *, int error, varstruct *results) {
    device_record *dev = device_from_handle(handle);
    stack_state &st = stack();
    if (error != 0 || !dev || !st.running || !st.event) return 0;
    for (const auto &s : dev->services) {
        if (!starts_with(s.type, kConnectionManager)) continue;
        for (const varstruct *r = results; r; r = r->next)
            if (r->name && r->value && std::strcmp(r->name, "Sink") == 0) {
                st.event(&dev->base, s.id.c_str(), kSinkVariable, r->value);
                return 0;
            }
    }
    return 0;
}

int sink_event_missing(void *data) {
    auto *slot = static_cast<service_slot *>(data);
    slot->sink_watch = 0;
    if (slot->sink_seen || slot->sink_asked || !stack().running || !slot->owner->listed)
        return kSourceRemove;
    slot->sink_asked = true;
    UpnpapiCliActionAsync(&slot->owner->base, "GetProtocolInfo", nullptr, on_protocol_info,
                          nullptr);
    return kSourceRemove;
}

void subscribe(service_slot *slot) {
    slot->initial_event_seen = false;
    if (slot->initial_event_watch) remove_source(slot->initial_event_watch);
    slot->initial_event_watch = 0;
    // Media servers often send no initial event (minidlna does not): a
    // missing one proves nothing there, and is not waited for.
    if (!slot->server)
        slot->initial_event_watch =
            add_timeout_ms(kInitialEventWaitMs, initial_event_missing, slot);
    if (starts_with(slot->type, kConnectionManager) && !slot->sink_seen && !slot->sink_asked &&
        !slot->sink_watch)
        slot->sink_watch = add_timeout_ms(kSinkEventWaitMs, sink_event_missing, slot);
    subscription_send(slot);
}

int resubscribe(void *data) {
    auto *slot = static_cast<service_slot *>(data);
    slot->resubscribe_source = 0;
    if (stack().running && slot->owner->listed && slot->evented) subscribe(slot);
    return kSourceRemove;
}

void schedule_resubscribe(service_slot *slot) {
    if (!stack().running || !slot->owner->listed || slot->resubscribe_source) return;
    unsigned b = slot->backoff_seconds;
    slot->backoff_seconds = b == 0 ? 1 : (b * 2 > kMaxBackoffSeconds ? kMaxBackoffSeconds : b * 2);
    slot->resubscribe_source = add_timeout_ms(slot->backoff_seconds * 1000, resubscribe, slot);
}

int initial_event_missing(void *data) {
    auto *slot = static_cast<service_slot *>(data);
    slot->initial_event_watch = 0;
    if (!slot->initial_event_seen) schedule_resubscribe(slot);
    return kSourceRemove;
}

}  // namespace

void subscription_failed(service_slot *slot) {
    // Not a subscription that succeeded: the wait starts again with the next.
    if (slot->sink_watch) remove_source(slot->sink_watch);
    slot->sink_watch = 0;
    schedule_resubscribe(slot);
}

void deliver_event(service_slot *slot, std::vector<named_value> wire) {
    // Read everything first: a handler may stop the stack or lose the
    // renderer, and the slot may not be used after.
    device_record *dev = slot->owner;
    std::string service_id = slot->id;
    const bool unwrap = starts_with(slot->type, kConnectionManager);
    slot->backoff_seconds = 0;
    slot->initial_event_seen = true;
    if (slot->initial_event_watch) remove_source(slot->initial_event_watch);
    slot->initial_event_watch = 0;
    if (slot->server) return deliver_server_event(slot->server, wire);

    if (unwrap) {
        std::vector<named_value> all;
        for (auto &v : wire) {
            std::vector<named_value> inner;
            if (v.name == "LastChange")
                inner = lastchange_variables(unescape_once(v.value.c_str()).c_str());
            all.push_back(std::move(v));
            for (const auto &i : inner) all.push_back({i.name, escape_once(i.value.c_str())});
        }
        wire = std::move(all);
        for (const auto &v : wire)
            if (v.name == kSinkVariable) slot->sink_seen = true;
    }
    device_ref(dev);
    for (const auto &v : wire) {
        stack_state &st = stack();
        if (!st.running || !dev->listed || !st.event) break;
        st.event(&dev->base, service_id.c_str(), v.name.c_str(), v.value.c_str());
    }
    device_unref(dev);
}

void resubscribe_after_gap(service_slot *slot) {
    if (!stack().running || !slot->owner->listed || !slot->evented) return;
    subscribe(slot);
}

// Where a service's SUBSCRIBEs go and what they say: its event URL, and
// a callback path of its own on its context's server.
bool prepare_subscription(service_slot *slot) {
    const network *net = slot->owner->net;
    const bool ok = net && !slot->event_url.empty() && !net->address.empty() && net->port;
    if (ok) {
        static unsigned s_paths = 0;
        slot->sub_url = slot->event_url;
        slot->event_peer = subscription_host(slot->sub_url);
        slot->sub_callback = "http://" + net->address + ":" + std::to_string(net->port) +
                             kEventCallbackPath + "/" + std::to_string(++s_paths);
        slot->sub_timeout = kSubscriptionSeconds;
        slot->sub_agent = user_agent();
    }
    return ok;
}

void subscribe_slot(service_slot *slot) {
    slot->evented = true;
    subscribe(slot);
}

void subscribe_services(device_record *dev) {
    for (auto &s : dev->services) {
        if (!is_evented_type(s.type) || s.evented) continue;
        if (!prepare_subscription(&s)) continue;
        s.evented = true;
        subscribe(&s);
    }
}

void unsubscribe_services(device_record *dev) {
    for (auto &s : dev->services) {
        if (!s.evented) continue;
        s.evented = false;
        if (s.resubscribe_source) remove_source(s.resubscribe_source);
        s.resubscribe_source = 0;
        if (s.initial_event_watch) remove_source(s.initial_event_watch);
        s.initial_event_watch = 0;
        if (s.sink_watch) remove_source(s.sink_watch);
        s.sink_watch = 0;
        s.sink_seen = s.sink_asked = false;
        subscription_cancel(&s);
        subscription_ended(&s);
    }
}

}  // namespace gupnp_adapter
