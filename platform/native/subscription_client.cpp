/*
 * SUBSCRIBE, its renewals and UNSUBSCRIBE for every evented service, sent
 * by the adapter itself on soap_post.cpp's non-blocking sockets.
 *
 * GUPnP's service proxy keeps a timer of its own for every subscription,
 * three per renderer, and every turn of the main loop walks all of them.
 * Here every renewal and every request's deadline waits on one source,
 * whose ready time is the earliest of them, whatever the number of
 * renderers.
 *
 * A new subscription sends Callback and NT; a renewal sends the SID it
 * renews. The answer must be a 2xx with a SID (printable, up to kSidMax
 * bytes: it is sent back in later requests' headers); the TIMEOUT it grants
 * ("Second-N") is taken within kSubscriptionMinSeconds and
 * kSubscriptionMaxSeconds (none, "infinite" or an unreadable one counts
 * as what was asked), and the renewal goes out at half of it. Anything
 * else, no answer within kSubscriptionRequestMs included, ends the
 * subscription, and eventing.cpp's loss path takes over. The answer is
 * read within soap_post.cpp's bounds.
 *
 * An UNSUBSCRIBE is sent for a subscription that has a SID and is given
 * up (a loss, a resubscription, the stop). Nothing waits for its answer;
 * it is dropped after kUnsubscribeRequestMs all the same.
 */
#include <map>
#include <set>
#include <string>
#include <utility>

#include <strings.h>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr size_t kSidMax = 256;

// An UNSUBSCRIBE in flight: nobody's but the timer's.
struct farewell {
    soap_post *post = nullptr;
};

// What is due, earliest first: subscriptions and farewells. Never
// destroyed: an UNSUBSCRIBE may still be in flight when the process ends.
auto &g_due = *new std::set<std::pair<int64_t, service_slot *>>;
auto &g_farewells = *new std::multimap<int64_t, farewell *>;
// The one timeout of the library's loop, armed for the earliest step.
const rcloop::Loop *g_timer_loop = nullptr;
rcloop::Timeout *g_timer = nullptr;
int on_due(void *);

void timer_fired(rcloop::Timeout *, void *) { on_due(nullptr); }

// Arms the one timeout for the earliest step due (monotonic
// microseconds, the clock the loop's milliseconds count); it is made
// (again) on the library's loop when needed, and let go when nothing is
// due, so that nothing holds the loop.
void rearm() {
    int64_t next = -1;
    if (!g_due.empty()) next = g_due.begin()->first;
    if (!g_farewells.empty() && (next < 0 || g_farewells.begin()->first < next))
        next = g_farewells.begin()->first;
    const rcloop::Loop *loop = next < 0 ? nullptr : rcloop::stack_loop();
    if (g_timer && (g_timer_loop != loop || next < 0)) {
        g_timer_loop->timeout_free(g_timer);
        g_timer = nullptr;
        g_timer_loop = nullptr;
    }
    if (!loop) return;
    const int64_t due_ms = (next + 999) / 1000;
    if (!g_timer) {
        g_timer = loop->timeout_new(loop->impl, due_ms, timer_fired, nullptr);
        g_timer_loop = g_timer ? loop : nullptr;
        return;
    }
    loop->timeout_update(g_timer, due_ms);
}

void set_due(service_slot *slot, int64_t at) {
    if (slot->sub_due_us) g_due.erase({slot->sub_due_us, slot});
    slot->sub_due_us = at;
    if (at) g_due.insert({at, slot});
    rearm();
}

int64_t after_ms(uint64_t ms) { return monotonic_us() + int64_t(ms) * 1000; }

void end_request(service_slot *slot) {
    if (!slot->sub_request) return;
    soap_post_abandon(slot->sub_request);
    slot->sub_request = nullptr;
    subscription_request_over();
}

void farewell_done(void *cookie, int, int, std::string &) {
    auto *f = static_cast<farewell *>(cookie);
    for (auto it = g_farewells.begin(); it != g_farewells.end(); ++it)
        if (it->second == f) {
            g_farewells.erase(it);
            break;
        }
    soap_post_abandon(f->post);
    delete f;
    rearm();
}

void send_unsubscribe(const service_slot *slot) {
    if (slot->sub_sid.empty() || slot->sub_url.empty()) return;
    auto *f = new farewell;
    f->post =
        http_exchange_start(slot->sub_url.c_str(), "UNSUBSCRIBE", "SID: " + slot->sub_sid + "\r\n",
                            std::string(), farewell_done, f);
    g_farewells.insert({after_ms(kUnsubscribeRequestMs), f});
    rearm();
}

// A SID goes back in the renewals' and the UNSUBSCRIBE's header: only
// printable characters, no spaces, and of a bounded length.
bool usable_sid(const std::string &sid) {
    if (sid.empty() || sid.size() > kSidMax) return false;
    for (unsigned char c : sid)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

void answer_done(void *cookie, int failed, int status, std::string &) {
    auto *slot = static_cast<service_slot *>(cookie);
    const bool renewal = !slot->sub_sid.empty();
    std::string sid = failed ? std::string() : reply_field(slot->sub_request, "SID");
    if (!usable_sid(sid)) sid.clear();
    const unsigned granted =
        granted_seconds(reply_field(slot->sub_request, "TIMEOUT"), slot->sub_timeout);
    set_due(slot, 0);
    if (failed || status < 200 || status > 299 || sid.empty()) {
        end_request(slot);
        slot->sub_sid.clear();
        subscription_lost(slot);
        subscription_failed(slot);
        return;
    }
    // The SID is known before the request counts as over: a NOTIFY that
    // waits for it is judged again on either.
    slot->sub_sid = sid;
    subscription_answered(slot, sid.c_str(), renewal);
    end_request(slot);
    set_due(slot, after_ms(uint64_t(granted) * 1000 / 2));
}

void send_subscribe(service_slot *slot) {
    std::string fields;
    if (!slot->sub_agent.empty()) fields += "User-Agent: " + slot->sub_agent + "\r\n";
    if (slot->sub_sid.empty())
        fields += "Callback: <" + slot->sub_callback + ">\r\nNT: upnp:event\r\n";
    else
        fields += "SID: " + slot->sub_sid + "\r\n";
    fields += "TIMEOUT: Second-" + std::to_string(slot->sub_timeout) + "\r\n";
    subscription_request_begun();
    slot->sub_request = http_exchange_start(slot->sub_url.c_str(), "SUBSCRIBE", fields,
                                            std::string(), answer_done, slot);
    set_due(slot, after_ms(kSubscriptionRequestMs));
}

int on_due(void *) {
    const int64_t now = monotonic_us();
    while (!g_farewells.empty() && g_farewells.begin()->first <= now) {
        farewell *f = g_farewells.begin()->second;
        g_farewells.erase(g_farewells.begin());
        soap_post_abandon(f->post);
        delete f;
    }
    // One step per slot; a step may end or add others, so the set is read
    // afresh each time.
    while (!g_due.empty() && g_due.begin()->first <= now) {
        service_slot *slot = g_due.begin()->second;
        set_due(slot, 0);
        std::string none;
        if (slot->sub_request)
            answer_done(slot, 1, 0, none);  // no answer in time
        else if (!slot->sub_sid.empty())
            send_subscribe(slot);
    }
    rearm();
    return kSourceContinue;
}

}  // namespace

unsigned granted_seconds(const std::string &field, unsigned asked) {
    constexpr char kPrefix[] = "Second-";
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;
    uint64_t seconds = asked;
    if (field.size() > kPrefixLength && strncasecmp(field.c_str(), kPrefix, kPrefixLength) == 0) {
        uint64_t v = 0;
        bool digits = true;
        for (size_t i = kPrefixLength; i < field.size() && digits; ++i) {
            const int d = digit_value(field[i]);
            if (d < 0)
                digits = false;
            else if (v <= kSubscriptionMaxSeconds)
                v = v * 10 + uint64_t(d);
        }
        if (digits) seconds = v;
    }
    if (seconds < kSubscriptionMinSeconds) seconds = kSubscriptionMinSeconds;
    if (seconds > kSubscriptionMaxSeconds) seconds = kSubscriptionMaxSeconds;
    return unsigned(seconds);
}

void subscription_send(service_slot *slot) {
    subscription_cancel(slot);
    send_subscribe(slot);
}

void subscription_cancel(service_slot *slot) {
    end_request(slot);
    set_due(slot, 0);
    send_unsubscribe(slot);
    slot->sub_sid.clear();
}

}  // namespace gupnp_adapter
