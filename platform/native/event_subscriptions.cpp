/*
 * Which subscription a NOTIFY belongs to, and whether it may be delivered.
 *
 * Each evented service keeps the SID its renderer gave it and the number
 * of events taken since. The SIDs are learnt from the answers to our own
 * SUBSCRIBEs (subscription_client.cpp), unchanged or new. An UNSUBSCRIBE,
 * a failed SUBSCRIBE or a lost subscription ends the SID. The path of the
 * callback URL sent with the SUBSCRIBE is the only path its NOTIFYs are
 * taken at. While any SUBSCRIBE is unanswered, a NOTIFY with a SID not
 * known yet waits for the answers (notify_connections.cpp).
 *
 * Event sequence numbers follow the rule of GUPnP's own service proxy: an
 * event numbered above the count of events taken means some were missed,
 * so the event is dropped, its SID given up and the service subscribed to
 * afresh; any other
 * is delivered and counted (after 2^32 - 1 the count goes on from 1).
 */
#include <cstring>
#include <string>
#include <unordered_map>

#include "gupnp_adapter.h"
#include "http_url.h"

namespace gupnp_adapter {

namespace {

std::unordered_map<std::string, service_slot *> g_by_sid;
unsigned g_answers_pending = 0;  // SUBSCRIBEs of ours not yet finished

void drop_sid(service_slot *slot) {
    auto it = g_by_sid.find(slot->event_sid);
    if (it != g_by_sid.end() && it->second == slot) g_by_sid.erase(it);
    slot->event_sid.clear();
}

// The path of a callback URL.
std::string callback_path(const std::string &url) {
    rc_http::url_parts parts;
    if (rc_http::split_http_url(url, &parts) != rc_http::url_error::none) return "/";
    return parts.target.substr(0, parts.target.find('?'));
}

}  // namespace

void subscription_request_begun() { g_answers_pending++; }

void subscription_request_over() {
    if (g_answers_pending) g_answers_pending--;
    if (!g_answers_pending) retry_parked_notifies();
}

void subscription_answered(service_slot *slot, const char *sid, bool renewal) {
    if (!renewal) slot->event_path = callback_path(slot->sub_callback);
    if (!sid || !*sid) {
        drop_sid(slot);
        return;
    }
    const bool learnt = slot->event_sid != sid;
    if (learnt) {
        drop_sid(slot);
        slot->event_sid = sid;
        g_by_sid[slot->event_sid] = slot;
    }
    if (!renewal) slot->event_seq = 0;
    if (learnt) retry_parked_notifies();
}

void subscription_lost(service_slot *slot) { drop_sid(slot); }

void subscription_ended(service_slot *slot) {
    drop_sid(slot);
    slot->event_seq = 0;
    slot->event_path.clear();
}

bool subscription_answers_pending() { return g_answers_pending > 0; }

service_slot *subscription_for(const char *sid) {
    if (!sid) return nullptr;
    auto it = g_by_sid.find(sid);
    return it == g_by_sid.end() ? nullptr : it->second;
}

void remember_subscription(service_slot *slot, const char *sid, const char *path) {
    drop_sid(slot);
    slot->event_sid = sid;
    slot->event_path = path;
    slot->event_peer = subscription_host(slot->sub_url);
    slot->event_seq = 0;
    g_by_sid[slot->event_sid] = slot;
}

bool event_in_sequence(service_slot *slot, uint32_t seq) {
    if (seq > slot->event_seq) {
        // This subscription is over for us: its later events are refused.
        drop_sid(slot);
        resubscribe_after_gap(slot);
        return false;
    }
    slot->event_seq = slot->event_seq < UINT32_MAX ? slot->event_seq + 1 : 1;
    return true;
}

}  // namespace gupnp_adapter
