/*
 * Media servers: the watch of UpnpapiCliWatchServers, the records behind
 * server handles, and how a server comes and goes.
 *
 * An announcement or search answer of a MediaServer (server_search.cpp
 * takes it from the SSDP client) must name an http:// LOCATION on the very address
 * it came from (any two addresses of this machine count as one, loopback
 * excepted: a server here may speak from either). Its description is then read by the adapter itself, as
 * the announcement gate reads renderers': a bounded queue (one entry per
 * UDN and per location, the newest message winning, a few per sending
 * host), a few reads at a time, each a GET with a deadline for the whole
 * read, a size limit and no redirect. A description that names no
 * MediaServer of the announced UDN with its ContentDirectory on the host
 * is remembered as such for a while, and its announcements are dropped
 * unread meanwhile. At most kServersMax servers are listed, and
 * kServersPerHost of one address.
 *
 * A listed UDN stays with the address that announced it: another host's
 * announcements of it are ignored while it is listed. It is lost by a
 * byebye from that address (from anyone else it is ignored) unless it
 * announces itself again within 1.5 s, by the end of its announcement's
 * max-age unless renewed, by the loss of the interface it was heard on,
 * or, when an action on it got no HTTP reply at all, by its description
 * going unanswered too. The lost handler runs from the loop, as found
 * does. At a stop every server is lost, reported from the loop after the
 * stop call has returned.
 */
#include <algorithm>
#include <deque>
#include <map>
#include <string>

#include "server_records.h"

namespace gupnp_adapter {

namespace {

constexpr size_t kServersMax = 64;
constexpr size_t kServersPerHost = 8;
constexpr size_t kPendingMax = 16;
constexpr size_t kPendingPerHost = 4;
constexpr size_t kReadsMax = 2;
constexpr unsigned kReadDeadlineMs = 4000;
constexpr unsigned kProbeMs = 3000;
constexpr size_t kRefusedMax = 64;
constexpr int64_t kRefusedForUs = int64_t(30) * 1000000;
// The max-age an announcement is taken for: none given counts as the
// usual 1800 s; a few seconds more absorb a late renewal.
constexpr unsigned kMaxAgeDefault = 1800;
constexpr unsigned kMaxAgeMin = 5;
constexpr unsigned kMaxAgeMax = 86400;
constexpr unsigned kMaxAgeGrace = 5;
// A byebye is taken after this long, unless the server announces itself
// again meanwhile: one that restarts says byebye and alive at once (Rygel
// does), and keeps its handle then, as renderers do.
constexpr unsigned kByebyeGraceMs = 1500;

struct watch_state {
    UpnpapiCliServerFound found = nullptr;
    UpnpapiCliServerLost lost = nullptr;
    UpnpapiCliServerEvent event = nullptr;
    void *cookie = nullptr;
    unsigned generation = 0;  // bumped by every watch call
};

struct read_job {
    server_heard msg;
    soap_post *read = nullptr;
};

// A lost server reported from the loop (at a stop).
struct lost_report {
    server_record *rec;
    unsigned generation;
};

watch_state g_watch;
std::vector<server_record *> g_servers;  // listed
std::deque<server_heard> g_pending;
std::vector<read_job *> g_reads;
std::map<std::string, int64_t> g_refused;  // location -> until when

void pump();

server_record *listed_udn(const std::string &udn) {
    for (server_record *r : g_servers)
        if (r->desc.udn == udn) return r;
    return nullptr;
}

size_t servers_of(const std::string &host) {
    size_t n = 0;
    for (server_record *r : g_servers) n += r->from_ip == host;
    return n;
}

bool refused_now(const std::string &location) {
    auto it = g_refused.find(location);
    if (it == g_refused.end()) return false;
    if (it->second > monotonic_us()) return true;
    g_refused.erase(it);
    return false;
}

void refuse(const std::string &location) {
    if (g_refused.size() >= kRefusedMax && !g_refused.count(location)) {
        auto oldest = std::min_element(g_refused.begin(), g_refused.end(),
                                       [](auto &a, auto &b) { return a.second < b.second; });
        g_refused.erase(oldest);
    }
    g_refused[location] = monotonic_us() + kRefusedForUs;
}

int on_expired(void *data);

void arm_expiry(server_record *rec, unsigned max_age) {
    unsigned seconds = max_age ? max_age : kMaxAgeDefault;
    seconds = std::min(std::max(seconds, kMaxAgeMin), kMaxAgeMax) + kMaxAgeGrace;
    if (rec->expiry) remove_source(rec->expiry);
    rec->expiry = add_timeout_ms(seconds * 1000, on_expired, rec);
}

// Takes the record out of service: unlisted, unsubscribed, its timers
// and probe gone. Its actions in flight go on.
void unlist(server_record *rec) {
    rec->listed = false;
    rec->events.listed = false;
    g_servers.erase(std::remove(g_servers.begin(), g_servers.end(), rec), g_servers.end());
    if (rec->expiry) remove_source(rec->expiry);
    rec->expiry = 0;
    unsubscribe_server(rec);
    // The probe's reference goes with it; the caller still holds the
    // listed one, so the record outlives this.
    if (rec->probe) {
        soap_post_abandon(rec->probe);
        rec->probe = nullptr;
        server_unref(rec);
    }
}

// Lost now, from one of the loop's sources: the lost handler hears of it.
void lose(server_record *rec) {
    if (!rec->listed) return;
    unlist(rec);
    if (g_watch.lost) g_watch.lost(g_watch.cookie, rec);
    server_unref(rec);
}

int on_expired(void *data) {
    auto *rec = static_cast<server_record *>(data);
    rec->expiry = 0;
    lose(rec);
    return kSourceRemove;
}

int report_lost(void *data) {
    auto *r = static_cast<lost_report *>(data);
    if (r->generation == g_watch.generation && g_watch.lost) g_watch.lost(g_watch.cookie, r->rec);
    server_unref(r->rec);
    delete r;
    return kSourceRemove;
}

// Every record dropped; `report` has the lost handler hear of each from
// the loop (a stop), otherwise nobody does (the watch changed).
void drop_all(bool report) {
    std::vector<server_record *> all = g_servers;
    for (server_record *rec : all) {
        unlist(rec);
        if (report)
            add_idle(report_lost, new lost_report{rec, g_watch.generation});
        else
            server_unref(rec);
    }
    g_pending.clear();
    std::vector<read_job *> reads = g_reads;
    g_reads.clear();
    for (read_job *j : reads) {
        soap_post_abandon(j->read);
        delete j;
    }
}

void list_server(const server_heard &msg, upnp_description::server_fields fields) {
    if (server_record *old = listed_udn(fields.udn)) {
        if (!same_sender(old->from_ip, msg.from_ip)) return;  // another host's UDN
        lose(old);                                            // moved to a new location
    }
    if (!g_watch.found || g_servers.size() >= kServersMax ||
        servers_of(msg.from_ip) >= kServersPerHost)
        return;
    auto *rec = new server_record;
    rec->refs = 1;
    rec->listed = true;
    rec->desc = std::move(fields);
    rec->location = msg.location;
    rec->from_ip = msg.from_ip;
    rec->interface = msg.interface;
    rec->callback_host = msg.callback_host;
    rec->callback_port = msg.callback_port;
    rec->user_agent = msg.user_agent;
    rec->events.listed = true;
    g_servers.push_back(rec);
    arm_expiry(rec, msg.max_age);
    subscribe_server(rec);

    const auto &d = rec->desc;
    auto text = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    UpnpapiCliServerDesc desc{};
    desc.udn = d.udn.c_str();
    desc.friendly_name = text(d.friendly_name);
    desc.manufacturer = text(d.manufacturer);
    desc.model_name = text(d.model_name);
    desc.model_number = text(d.model_number);
    desc.icon_url = text(d.icon_url);
    desc.location = rec->location.c_str();
    desc.device_type = d.device_type.c_str();
    server_ref(rec);  // the handler may stop the stack or the watch
    g_watch.found(g_watch.cookie, rec, &desc);
    server_unref(rec);
}

void read_done(void *cookie, int failed, int status, std::string &body) {
    auto *j = static_cast<read_job *>(cookie);
    g_reads.erase(std::remove(g_reads.begin(), g_reads.end(), j), g_reads.end());
    soap_post_abandon(j->read);
    const server_heard msg = j->msg;
    delete j;
    upnp_description::server_fields fields;
    bool ok = false;
    if (!failed && status == 200 && !body.empty()) {
        const rcxml::Document doc = read_document(body.data(), body.size());
        ok = upnp_description::read_server(doc, msg.location.c_str(), msg.udn, &fields);
    }
    if (!ok) {
        debug_message("rendercli: %s names no media server %s on its host", msg.location.c_str(),
                      msg.udn.c_str());
        refuse(msg.location);
    } else if (stack().running && servers_watched()) {
        list_server(msg, std::move(fields));
    }
    pump();
}

size_t reads_for(const std::string &host) {
    size_t n = 0;
    for (read_job *j : g_reads) n += j->msg.from_ip == host;
    return n;
}

void pump() {
    while (stack().running && servers_watched() && g_reads.size() < kReadsMax) {
        auto next = std::find_if(g_pending.begin(), g_pending.end(),
                                 [](const server_heard &h) { return reads_for(h.from_ip) == 0; });
        if (next == g_pending.end()) return;
        auto *j = new read_job;
        j->msg = *next;
        g_pending.erase(next);
        g_reads.push_back(j);
        j->read = http_read_start(j->msg.location.c_str(), std::string(), kDescriptionMax,
                                  kReadDeadlineMs, read_done, j);
    }
}

void enqueue(const server_heard &msg) {
    for (read_job *j : g_reads)
        if (j->msg.location == msg.location && j->msg.udn == msg.udn) return;  // being read
    for (auto &h : g_pending) {
        if (h.location == msg.location || h.udn == msg.udn) {
            h = msg;
            return;
        }
    }
    size_t from_host = 0;
    for (auto &h : g_pending) from_host += h.from_ip == msg.from_ip;
    if (from_host >= kPendingPerHost) {
        auto first = std::find_if(g_pending.begin(), g_pending.end(),
                                  [&](const server_heard &h) { return h.from_ip == msg.from_ip; });
        g_pending.erase(first);
    }
    if (g_pending.size() >= kPendingMax) g_pending.pop_front();
    g_pending.push_back(msg);
    pump();
}

void probe_done(void *cookie, int failed, int, std::string &) {
    auto *rec = static_cast<server_record *>(cookie);
    soap_post_abandon(rec->probe);
    rec->probe = nullptr;
    // Any reply at all shows the server is there.
    if (failed) lose(rec);
    server_unref(rec);
}

}  // namespace

bool servers_watched() { return g_watch.found != nullptr; }

void server_message(const server_heard &msg) {
    if (!stack().running || !servers_watched() || msg.udn.empty()) return;
    if (msg.kind == server_heard::byebye) {
        server_record *rec = listed_udn(msg.udn);
        if (rec && same_sender(rec->from_ip, msg.from_ip)) {
            // Lost when the grace runs out (on_expired), unless an alive
            // re-arms the expiry first.
            if (rec->expiry) remove_source(rec->expiry);
            rec->expiry = add_timeout_ms(kByebyeGraceMs, on_expired, rec);
        }
        return;
    }
    if (msg.location.empty() || msg.from_ip.empty() ||
        !location_from_sender(msg.location, msg.from_ip))
        return;
    server_record *rec = listed_udn(msg.udn);
    // A listed UDN belongs to the address that announced it: another host
    // naming it is ignored (it could take the server over otherwise), and
    // the server itself renews its max-age or moves to a new location.
    if (rec && !same_sender(rec->from_ip, msg.from_ip)) return;
    if (rec && rec->location == msg.location) {
        arm_expiry(rec, msg.max_age);
        return;
    }
    // A host at its bound gets no more descriptions read.
    if (refused_now(msg.location) || (!rec && servers_of(msg.from_ip) >= kServersPerHost)) return;
    enqueue(msg);
}

void servers_interface_gone(const void *interface) {
    std::vector<server_record *> gone;
    for (server_record *r : g_servers)
        if (r->interface == interface) gone.push_back(r);
    for (server_record *r : gone) lose(r);
    for (auto it = g_pending.begin(); it != g_pending.end();)
        it = it->interface == interface ? g_pending.erase(it) : it + 1;
    // Reads of what was heard there are called off: their answers would
    // list a server on an interface that is gone.
    std::vector<read_job *> off;
    for (read_job *j : g_reads)
        if (j->msg.interface == interface) off.push_back(j);
    for (read_job *j : off) {
        g_reads.erase(std::remove(g_reads.begin(), g_reads.end(), j), g_reads.end());
        soap_post_abandon(j->read);
        delete j;
    }
    pump();
}

bool server_subscribed_at(const std::string &peer) {
    for (server_record *r : g_servers)
        for (const service_slot &s : r->events.services)
            if (s.evented && !s.event_peer.empty() && s.event_peer == peer) return true;
    return false;
}

server_record *server_from_handle(void *handle) {
    for (server_record *r : g_servers)
        if (r == handle) return r;
    return nullptr;
}

void server_ref(server_record *rec) { rec->refs++; }

void server_unref(server_record *rec) {
    if (--rec->refs) return;
    unlist(rec);  // already out of service; makes sure
    delete rec;
}

void server_unanswered(server_record *rec) {
    if (!rec->listed || rec->probe || !stack().running) return;
    server_ref(rec);
    rec->probe = http_read_start(rec->location.c_str(), std::string(), kDescriptionMax, kProbeMs,
                                 probe_done, rec);
}

void release_all_servers() {
    drop_all(true);
    g_refused.clear();
    cancel_server_calls();
}

}  // namespace gupnp_adapter

using namespace gupnp_adapter;

extern "C" int UpnpapiCliWatchServers(UpnpapiCliServerFound found, UpnpapiCliServerLost lost,
                                      UpnpapiCliServerEvent event, void *cookie) {
    if (found && !lost) return -1;
    drop_all(false);
    g_watch.found = found;
    g_watch.lost = found ? lost : nullptr;
    g_watch.event = found ? event : nullptr;
    g_watch.cookie = found ? cookie : nullptr;
    g_watch.generation++;
    if (!found) return 0;
    // Found afresh, under new handles, by the answers to a search now.
    if (stack().running) search_now();
    return 0;
}

namespace gupnp_adapter {

UpnpapiCliServerEvent server_event_handler(void **cookie) {
    *cookie = g_watch.cookie;
    return g_watch.event;
}

}  // namespace gupnp_adapter
