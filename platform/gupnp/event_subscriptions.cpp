/*
 * Which subscription a NOTIFY belongs to, and whether it may be delivered.
 *
 * Each evented service keeps the SID its renderer gave it and the number
 * of events taken since. The SIDs are learnt on the context's session:
 * a SUBSCRIBE is tied to its service when it is queued (a new one from
 * inside subscribe(), a renewal by the SID it carries), and its answer
 * gives the SID, unchanged or new. An UNSUBSCRIBE, a failed SUBSCRIBE or
 * a lost subscription ends the SID. The path of the callback URL sent
 * with the SUBSCRIBE is the only path its NOTIFYs are taken at. While any
 * SUBSCRIBE is unanswered, a NOTIFY with a SID not known yet waits for
 * the answers (notify_connections.cpp).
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

namespace gupnp_adapter {

namespace {

std::unordered_map<std::string, service_slot *> g_by_sid;
std::unordered_map<guint, service_slot *> g_by_ticket;
guint g_last_ticket = 0;
unsigned g_answers_pending = 0;         // SUBSCRIBEs of ours not yet finished
service_slot *g_subscribing = nullptr;  // inside subscription_starting()

GQuark ticket_quark() {
    static const GQuark q = g_quark_from_static_string("rendercli-subscribe-ticket");
    return q;
}

service_slot *slot_for_ticket(guint ticket) {
    auto it = g_by_ticket.find(ticket);
    return it == g_by_ticket.end() ? nullptr : it->second;
}

void drop_sid(service_slot *slot) {
    auto it = g_by_sid.find(slot->event_sid);
    if (it != g_by_sid.end() && it->second == slot) g_by_sid.erase(it);
    slot->event_sid.clear();
}

// The path of a Callback field's first URL ("<http://host:port/path>").
std::string callback_path(const char *callback) {
    if (!callback) return std::string();
    std::string_view text(callback);
    const size_t open = text.find('<');
    const size_t close = text.find('>', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::string();
    const std::string url(text.substr(open + 1, close - open - 1));
    GUri *uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string path = uri && *g_uri_get_path(uri) ? g_uri_get_path(uri) : "/";
    if (uri) g_uri_unref(uri);
    return path;
}

void on_subscribe_answer(SoupMessage *msg, gpointer) {
    service_slot *slot =
        slot_for_ticket(GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(msg), ticket_quark())));
    if (!slot) return;
    const char *sid = soup_message_headers_get_one(soup_message_get_response_headers(msg), "SID");
    if (!sid || !*sid || !SOUP_STATUS_IS_SUCCESSFUL(soup_message_get_status(msg))) {
        drop_sid(slot);
        return;
    }
    const bool learnt = slot->event_sid != sid;
    const bool renewal =
        soup_message_headers_get_one(soup_message_get_request_headers(msg), "SID") != nullptr;
    if (slot->event_sid != sid) {
        drop_sid(slot);
        slot->event_sid = sid;
        g_by_sid[slot->event_sid] = slot;
    }
    if (!renewal) slot->event_seq = 0;
    if (learnt) retry_parked_notifies();
}

void on_subscribe_finished(SoupMessage *, gpointer) {
    if (g_answers_pending) g_answers_pending--;
    if (!g_answers_pending) retry_parked_notifies();
}

void on_request_queued(SoupSession *, SoupMessage *msg, gpointer) {
    const char *method = soup_message_get_method(msg);
    SoupMessageHeaders *request = soup_message_get_request_headers(msg);
    const char *sid = soup_message_headers_get_one(request, "SID");
    if (!strcmp(method, "SUBSCRIBE")) {
        service_slot *slot = sid ? subscription_for(sid) : g_subscribing;
        if (!slot) return;
        if (!sid)
            slot->event_path = callback_path(soup_message_headers_get_one(request, "Callback"));
        g_object_set_qdata(G_OBJECT(msg), ticket_quark(), GUINT_TO_POINTER(slot->event_ticket));
        g_signal_connect(msg, "got-headers", G_CALLBACK(on_subscribe_answer), nullptr);
        g_signal_connect(msg, "finished", G_CALLBACK(on_subscribe_finished), nullptr);
        g_answers_pending++;
    } else if (!strcmp(method, "UNSUBSCRIBE") && sid) {
        if (service_slot *slot = subscription_for(sid)) {
            drop_sid(slot);
            slot->event_seq = 0;
        }
    }
}

}  // namespace

void watch_subscriptions(SoupSession *session) {
    if (session)
        g_signal_connect(session, "request-queued", G_CALLBACK(on_request_queued), nullptr);
}

void subscription_starting(service_slot *slot, void (*start)(service_slot *)) {
    if (!slot->event_ticket) {
        slot->event_ticket = ++g_last_ticket ? g_last_ticket : ++g_last_ticket;
        g_by_ticket[slot->event_ticket] = slot;
    }
    service_slot *outer = g_subscribing;
    g_subscribing = slot;
    start(slot);
    g_subscribing = outer;
}

void subscription_lost(service_slot *slot) { drop_sid(slot); }

void subscription_ended(service_slot *slot) {
    drop_sid(slot);
    if (slot->event_ticket) g_by_ticket.erase(slot->event_ticket);
    slot->event_ticket = 0;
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
    slot->event_seq = 0;
    g_by_sid[slot->event_sid] = slot;
}

bool event_in_sequence(service_slot *slot, guint32 seq) {
    if (seq > slot->event_seq) {
        // This subscription is over for us: its later events are refused.
        drop_sid(slot);
        resubscribe_after_gap(slot);
        return false;
    }
    slot->event_seq = slot->event_seq < G_MAXUINT32 ? slot->event_seq + 1 : 1;
    return true;
}

}  // namespace gupnp_adapter
