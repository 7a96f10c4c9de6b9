/*
 * The announcement gate: what a context hears over SSDP reaches its
 * control point only once the description it points at has been read and
 * checked by us.
 *
 * Left to itself, GUPnP reads the description of every new USN at once, on
 * the context's session (the one its actions use), and GSSDP keeps every
 * USN it ever heard for its max-age. A device that announces thousands of
 * made-up UDNs a second thus fills the session's queue (libsoup walks it
 * on every step, so the loop spins for minutes and actions time out) and
 * GSSDP's table. So every announcement and search answer of the device
 * type searched for is looked at first, on the client's "message-received",
 * ahead of the control point's own handler:
 *
 *  - its LOCATION must be http:// on the very address it came from
 *    (loopback only from loopback; a renderer on this machine may name
 *    another of its addresses), or it is dropped;
 *  - a location read recently decides at once: the message goes on when
 *    the description there has a MediaRenderer with the announced UDN
 *    whose URLBase and service URLs are all http:// on the location's
 *    host, and is dropped otherwise;
 *  - anything else is held back and queued for reading: a bounded queue,
 *    one entry per location and per UDN (the newest message wins), a few
 *    entries per sending host, a few reads at a time (and fewer per host),
 *    each a GET of the adapter's own (soap_post.cpp) with a deadline for
 *    the whole read, no redirect (a 3xx is no description) and a size
 *    limit. When it is full, the oldest entry of the busiest host
 *    goes. Once a description checks out the held message is handed to
 *    the client again, and the control point (and GSSDP) take it as if it
 *    had just come. No more than kRenderersPerHost renderers of one
 *    address are let in. Once messages had to be dropped, or renderers
 *    refused for that cap, a search goes out when the flood is over.
 *
 * A byebye forgets only what was let in, and only when it comes from the
 * address that announced that UDN: any other LAN device could otherwise
 * drop a renderer at will (GSSDP takes a byebye from anyone).
 *
 * So GSSDP and GUPnP only ever see renderers whose description we read,
 * and the control point's own description fetches (the second read of a
 * checked description, served from the renderer's cache in practice) are
 * as few as there are such renderers.
 */
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "gupnp_adapter.h"
#include "server_records.h"
#include "ssdp_message.h"

namespace gupnp_adapter {

namespace {

constexpr size_t kPendingMax = 32;
constexpr size_t kPendingPerHost = 8;
constexpr size_t kReadsMax = 4;
constexpr size_t kReadsPerHost = 2;
constexpr guint kReadDeadlineMs = 4000;  // the whole read, slow senders included
constexpr size_t kVerdictsMax = 256;
// UDNs let in, with the address each was announced from; the oldest goes
// when full (a byebye for it is then ignored, and max-age ends it).
constexpr size_t kAnnouncersMax = 1024;
// A device hosts a renderer or two (a multi-zone server a few dozen); more
// than this from one address are made up, and no more of them are let in.
constexpr size_t kRenderersPerHost = 64;
constexpr gint64 kGoodForUs = G_GINT64_CONSTANT(1800) * G_USEC_PER_SEC;
constexpr gint64 kBadForUs = G_GINT64_CONSTANT(30) * G_USEC_PER_SEC;
// After messages had to be dropped, a search once none were for this long:
// the announcements of real renderers may have been among them (or lost
// in the kernel's full socket buffers), and their answers are not.
constexpr guint kCalmMs = 1000;

// GSSDP's message types on "message-received".
constexpr int kSearchRequest = 0;
constexpr int kSearchAnswer = 1;

// One message held back until the description it names is read.
struct held {
    GSSDPClient *client = nullptr;  // owned reference
    std::string from_ip;
    guint from_port = 0;
    int type = 0;
    SoupMessageHeaders *headers = nullptr;  // owned reference
    std::string location, udn;
};

struct read_job {
    held msg;
    soap_post *read = nullptr;
};

// What a location was found to hold: the UDNs of its MediaRenderers
// (none: unreadable, or not a renderer), and until when that stands.
struct verdict {
    std::vector<std::string> renderers;
    std::string host;  // the address it was announced from
    gint64 until = 0;
};

// Where a UDN that was let in was announced from: one address, or a few
// when the renderer is heard on more than one interface.
struct announcer {
    std::vector<std::string> from;  // newest last
    gint64 seen = 0;
};
constexpr size_t kAddressesPerUdn = 4;

struct gated_client {
    GSSDPClient *client;  // not owned: the context entry holds it
    gulong handler;
};

std::deque<held> g_pending;
std::vector<read_job *> g_reads;
std::map<std::string, verdict> g_verdicts;      // by location
std::map<std::string, announcer> g_announcers;  // by UDN
std::vector<gated_client> g_gated;
gint64 g_last_drop = 0;  // when an entry was last dropped for want of room
guint g_calm_watch = 0;

void release(held &h) {
    if (h.headers) soup_message_headers_unref(h.headers);
    if (h.client) g_object_unref(h.client);
    h.headers = nullptr;
    h.client = nullptr;
}

bool is_gated(GSSDPClient *client) {
    for (auto &g : g_gated)
        if (g.client == client) return true;
    return false;
}

std::string udn_of(const char *usn) {
    std::string_view udn = ssdp::split_usn(usn).udn;
    return std::string(udn.data(), udn.size());
}

// The searched device type without its version: announcements of any
// version of it are the control point's.
bool searched_type(const char *target) {
    return target && ssdp::same_type_any_version(target, stack().device_type);
}

// The addresses of this machine, read again at most once a second.
bool own_address(GInetAddress *address) {
    static std::vector<std::string> own;
    static gint64 read_at = 0;
    gint64 now = g_get_monotonic_time();
    if (!read_at || now - read_at > G_USEC_PER_SEC) {
        read_at = now;
        own.clear();
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs *i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
                char text[INET_ADDRSTRLEN];
                auto *in = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
                if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) own.emplace_back(text);
            }
            freeifaddrs(list);
        }
    }
    char *text = g_inet_address_to_string(address);
    bool hit = std::find(own.begin(), own.end(), text) != own.end();
    g_free(text);
    return hit;
}

// http:// on the address the message came from. A renderer on this very
// machine may answer from another of its addresses (the kernel picks the
// source address of local traffic), so any two addresses of this machine
// match too, loopback excepted: a loopback location only from itself.
bool location_from_sender(const char *location, const char *from_ip) {
    GUri *uri = g_uri_parse(location, G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    bool ok = false;
    const char *scheme = g_uri_get_scheme(uri);
    const char *host = g_uri_get_host(uri);
    GInetAddress *named = host ? g_inet_address_new_from_string(host) : nullptr;
    GInetAddress *sender = g_inet_address_new_from_string(from_ip);
    if (scheme && !g_ascii_strcasecmp(scheme, "http") && named && sender) {
        ok = g_inet_address_equal(named, sender) ||
             (!g_inet_address_get_is_loopback(named) && !g_inet_address_get_is_loopback(sender) &&
              own_address(named) && own_address(sender));
    }
    if (named) g_object_unref(named);
    if (sender) g_object_unref(sender);
    g_uri_unref(uri);
    return ok;
}

// The same sender: one address, or two of this machine's (loopback
// excepted), as for a location.
bool same_sender(const std::string &a, const std::string &b) {
    if (a == b) return true;
    GInetAddress *first = g_inet_address_new_from_string(a.c_str());
    GInetAddress *second = g_inet_address_new_from_string(b.c_str());
    bool same = first && second && !g_inet_address_get_is_loopback(first) &&
                !g_inet_address_get_is_loopback(second) && own_address(first) &&
                own_address(second);
    if (first) g_object_unref(first);
    if (second) g_object_unref(second);
    return same;
}

void let_in(const std::string &udn, const char *from_ip) {
    if (g_announcers.size() >= kAnnouncersMax && !g_announcers.count(udn)) {
        auto oldest = g_announcers.begin();
        for (auto it = g_announcers.begin(); it != g_announcers.end(); ++it)
            if (it->second.seen < oldest->second.seen) oldest = it;
        g_announcers.erase(oldest);
    }
    announcer &a = g_announcers[udn];
    a.from.erase(std::remove(a.from.begin(), a.from.end(), from_ip), a.from.end());
    if (a.from.size() >= kAddressesPerUdn) a.from.erase(a.from.begin());
    a.from.emplace_back(from_ip);
    a.seen = g_get_monotonic_time();
}

// Whether a byebye for `udn` from `from_ip` may reach GSSDP: only for a
// UDN that was let in, from where it was announced. That address is
// forgotten.
bool byebye_taken(const std::string &udn, const char *from_ip) {
    auto it = g_announcers.find(udn);
    if (it == g_announcers.end() || !from_ip) return false;
    auto &from = it->second.from;
    auto hit = std::find_if(from.begin(), from.end(),
                            [from_ip](const std::string &a) { return same_sender(a, from_ip); });
    if (hit == from.end()) return false;
    from.erase(hit);
    if (from.empty()) g_announcers.erase(it);
    return true;
}

size_t renderers_of(const std::string &host) {
    size_t n = 0;
    for (auto &kv : g_verdicts)
        if (kv.second.host == host) n += kv.second.renderers.size();
    return n;
}

void dropped();

void remember(const std::string &location, const std::string &host,
              std::vector<std::string> renderers) {
    // Past the cap the host is flooding: as with messages dropped for want
    // of room, a search goes out once it is over (its announcements may
    // have crowded out others' in the kernel's socket buffers, which the
    // gate never sees).
    if (renderers_of(host) + renderers.size() > kRenderersPerHost) {
        if (!renderers.empty()) dropped();
        renderers.clear();
    }
    gint64 now = g_get_monotonic_time();
    if (g_verdicts.size() >= kVerdictsMax && !g_verdicts.count(location)) {
        auto oldest = g_verdicts.begin();
        for (auto it = g_verdicts.begin(); it != g_verdicts.end(); ++it)
            if (it->second.until < oldest->second.until) oldest = it;
        g_verdicts.erase(oldest);
    }
    verdict &v = g_verdicts[location];
    v.until = now + (renderers.empty() ? kBadForUs : kGoodForUs);
    v.host = host;
    v.renderers = std::move(renderers);
}

// A verdict standing for this location, or null.
verdict *standing(const std::string &location) {
    auto it = g_verdicts.find(location);
    if (it == g_verdicts.end()) return nullptr;
    if (it->second.until <= g_get_monotonic_time()) {
        g_verdicts.erase(it);
        return nullptr;
    }
    return &it->second;
}

bool holds(const verdict &v, const std::string &udn) {
    return std::find(v.renderers.begin(), v.renderers.end(), udn) != v.renderers.end();
}

size_t reads_for(const std::string &host) {
    size_t n = 0;
    for (read_job *j : g_reads) n += j->msg.from_ip == host;
    return n;
}

void pump();

// Hands a checked message to the client again; the gate lets it through
// this time, and the control point takes it as new.
void replay(held &h) {
    if (stack().running && is_gated(h.client))
        g_signal_emit_by_name(h.client, "message-received", h.from_ip.c_str(), h.from_port, h.type,
                              h.headers);
}

std::vector<std::string> renderers_read(const std::string &body, const std::string &location) {
    if (body.empty()) return {};
    xmlDoc *doc = read_document(body.data(), body.size(), location.c_str());
    std::vector<std::string> refused;
    std::vector<std::string> out = renderers_in(doc, location.c_str(), &refused);
    for (const auto &udn : refused)
        g_debug("rendercli: dropped %s of %s: its service URLs leave the host", udn.c_str(),
                location.c_str());
    if (doc) xmlFreeDoc(doc);
    return out;
}

// Ends a read: its verdict is kept (unless it was called off) and a held
// message that checks out is let through.
void finish(read_job *j, bool cancelled, const std::string &body) {
    g_reads.erase(std::remove(g_reads.begin(), g_reads.end(), j), g_reads.end());
    soap_post_abandon(j->read);
    held msg = j->msg;
    j->msg = held{};
    bool running = stack().running && !cancelled;
    if (running) remember(msg.location, msg.from_ip, renderers_read(body, msg.location));
    delete j;
    verdict *v = running ? standing(msg.location) : nullptr;
    if (v && holds(*v, msg.udn)) replay(msg);  // may stop the stack
    release(msg);
    pump();
}

// A description is a 200 with its document; anything else (a failure, a
// redirect, an error, one past the size limit) leaves it unreadable.
void read_done(void *cookie, int failed, int status, std::string &body) {
    const std::string none;
    finish(static_cast<read_job *>(cookie), false, !failed && status == 200 ? body : none);
}

void start_read(held msg) {
    auto *j = new read_job;
    j->msg = msg;
    g_reads.push_back(j);
    j->read = http_read_start(msg.location.c_str(), std::string(), kDescriptionMax, kReadDeadlineMs,
                              read_done, j);
}

// Starts reads while there is room, oldest entry first among the hosts
// that have room of their own.
void pump() {
    while (stack().running && g_reads.size() < kReadsMax) {
        auto next = std::find_if(g_pending.begin(), g_pending.end(), [](const held &h) {
            return reads_for(h.from_ip) < kReadsPerHost;
        });
        if (next == g_pending.end()) return;
        held msg = *next;
        g_pending.erase(next);
        start_read(msg);
    }
}

gboolean check_calm(gpointer) {
    if (g_get_monotonic_time() - g_last_drop < gint64(kCalmMs) * 1000) return G_SOURCE_CONTINUE;
    g_calm_watch = 0;
    search_now();
    return G_SOURCE_REMOVE;
}

void dropped() {
    g_last_drop = g_get_monotonic_time();
    if (!g_calm_watch) g_calm_watch = add_timeout_ms(kCalmMs, check_calm, nullptr);
}

// Drops the oldest pending entry of the host with the most entries.
void drop_one() {
    dropped();
    std::map<std::string, size_t> per_host;
    for (auto &h : g_pending) per_host[h.from_ip]++;
    auto busiest = std::max_element(per_host.begin(), per_host.end(),
                                    [](auto &a, auto &b) { return a.second < b.second; });
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
        if (it->from_ip == busiest->first) {
            release(*it);
            g_pending.erase(it);
            return;
        }
    }
}

void enqueue(held msg) {
    for (read_job *j : g_reads) {
        if (j->msg.location == msg.location) {  // its verdict comes soon
            release(msg);
            return;
        }
    }
    // One entry per location and per UDN: the newest message replaces it.
    for (auto &h : g_pending) {
        if (h.location == msg.location || h.udn == msg.udn) {
            release(h);
            h = msg;
            return;
        }
    }
    size_t from_host = 0;
    for (auto &h : g_pending) from_host += h.from_ip == msg.from_ip;
    if (from_host >= kPendingPerHost) {
        dropped();
        for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
            if (it->from_ip == msg.from_ip) {
                release(*it);
                g_pending.erase(it);
                break;
            }
        }
    }
    if (g_pending.size() >= kPendingMax) drop_one();
    g_pending.push_back(msg);
    pump();
}

void on_message(GSSDPClient *client, const char *from_ip, guint from_port, int type,
                SoupMessageHeaders *headers, gpointer) {
    if (type == kSearchRequest || !headers) return;
    // Media servers take a way of their own (server_search.cpp).
    if (server_announcement(client, from_ip, type, headers)) return;
    const char *target = soup_message_headers_get_one(headers, type == kSearchAnswer ? "ST" : "NT");
    if (!searched_type(target)) return;  // not the control point's business
    const char *nts = soup_message_headers_get_one(headers, "NTS");
    const char *usn = soup_message_headers_get_one(headers, "USN");
    std::string udn = usn ? udn_of(usn) : std::string();
    if (nts && ssdp::nts(nts) == ssdp::Nts::kByebye) {
        if (!stack().running || !byebye_taken(udn, from_ip))
            g_signal_stop_emission_by_name(client, "message-received");
        return;
    }
    const char *location = soup_message_headers_get_one(headers, "Location");
    bool sound = stack().running && !udn.empty() && location && from_ip &&
                 location_from_sender(location, from_ip);
    verdict *v = sound ? standing(location) : nullptr;
    // Known good: GSSDP and the control point take it as usual.
    if (v && holds(*v, udn)) {
        announcement_passed(client, udn, location);
        let_in(udn, from_ip);
        return;
    }
    g_signal_stop_emission_by_name(client, "message-received");
    if (!sound || v) return;
    held msg;
    msg.client = GSSDP_CLIENT(g_object_ref(client));
    msg.from_ip = from_ip;
    msg.from_port = from_port;
    msg.type = type;
    msg.headers = soup_message_headers_ref(headers);
    msg.location = location;
    msg.udn = udn;
    enqueue(msg);
}

void drop_pending(GSSDPClient *client) {
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        if (!client || it->client == client) {
            release(*it);
            it = g_pending.erase(it);
        } else {
            ++it;
        }
    }
    // Called off: each read ends now, without a verdict (finish() changes
    // g_reads, so the ones to end are picked first).
    std::vector<read_job *> off;
    for (read_job *j : g_reads)
        if (!client || j->msg.client == client) off.push_back(j);
    for (read_job *j : off) finish(j, true, std::string());
}

void on_request_queued(SoupSession *, SoupMessage *msg, gpointer) {
    if (!strcmp(soup_message_get_method(msg), "GET"))
        soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
}

}  // namespace

void gate_announcements(GUPnPContext *context) {
    GSSDPClient *client = GSSDP_CLIENT(context);
    if (is_gated(client)) return;
    gulong id = g_signal_connect(client, "message-received", G_CALLBACK(on_message), nullptr);
    g_gated.push_back({client, id});
}

void ungate_announcements(GUPnPContext *context) {
    GSSDPClient *client = GSSDP_CLIENT(context);
    for (auto it = g_gated.begin(); it != g_gated.end(); ++it) {
        if (it->client == client) {
            g_signal_handler_disconnect(client, it->handler);
            g_gated.erase(it);
            break;
        }
    }
    drop_pending(client);
}

void clear_announcement_gate() {
    for (auto &g : g_gated) g_signal_handler_disconnect(g.client, g.handler);
    g_gated.clear();
    drop_pending(nullptr);
    g_verdicts.clear();
    g_announcers.clear();
    remove_source(g_calm_watch);
    g_calm_watch = 0;
}

void guard_session(SoupSession *session) {
    if (session)
        g_signal_connect(session, "request-queued", G_CALLBACK(on_request_queued), nullptr);
}

}  // namespace gupnp_adapter
