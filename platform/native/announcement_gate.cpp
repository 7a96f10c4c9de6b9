/*
 * The announcement gate: what a network hears over SSDP makes a device
 * record only once the description it points at has been read and checked.
 *
 * A device may announce thousands of made-up UDNs a second, so nothing is
 * taken on trust. Every announcement and search answer of the device type
 * searched for that the SSDP client hears is looked at here:
 *
 *  - its LOCATION must be http:// on the very address it came from
 *    (loopback only from loopback; a renderer on this machine may name
 *    another of its addresses), or it is dropped;
 *  - a location read recently decides at once: the message counts when
 *    the description there has a MediaRenderer with the announced UDN
 *    whose URLBase and service URLs are all http:// on the location's
 *    host, and is dropped otherwise. One that counts renews the max-age of
 *    the renderer's record, or makes the record from the description read
 *    (kept with the verdict) when there is none on that network;
 *  - anything else is held back and queued for reading: a bounded queue,
 *    one entry per location and per UDN (the newest message wins), a few
 *    entries per sending host, a few reads at a time (and fewer per host),
 *    each a GET of the adapter's own (soap_post.cpp) with a deadline for
 *    the whole read, no redirect (a 3xx is no description) and a size
 *    limit. When it is full, the oldest entry of the busiest host
 *    goes. Once a description checks out the held message makes the
 *    record. No more than kRenderersPerHost renderers of one address are
 *    let in. Once messages had to be dropped, or renderers refused for that
 *    cap, a search goes out when the flood is over.
 *
 * A byebye ends only what was let in, and only when it comes from the
 * address that announced that UDN: any other LAN device could otherwise
 * drop a renderer at will.
 *
 * Each description is read once: the records are made from the read the
 * verdict came from.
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
#include <time.h>

#include "gupnp_adapter.h"
#include "http_url.h"
#include "server_records.h"
#include "ssdp_message.h"

namespace gupnp_adapter {

namespace {

constexpr size_t kPendingMax = 32;
constexpr size_t kPendingPerHost = 8;
constexpr size_t kReadsMax = 4;
constexpr size_t kReadsPerHost = 2;
constexpr unsigned kReadDeadlineMs = 4000;  // the whole read, slow senders included
constexpr size_t kVerdictsMax = 256;
// UDNs let in, with the address each was announced from; the oldest goes
// when full (a byebye for it is then ignored, and max-age ends it).
constexpr size_t kAnnouncersMax = 1024;
// A device hosts a renderer or two (a multi-zone server a few dozen); more
// than this from one address are made up, and no more of them are let in.
constexpr size_t kRenderersPerHost = 64;
constexpr int64_t kGoodForUs = int64_t(1800) * kUsPerSecond;
constexpr int64_t kBadForUs = int64_t(30) * kUsPerSecond;
// After messages had to be dropped, a search once none were for this long:
// the announcements of real renderers may have been among them (or lost
// in the kernel's full socket buffers), and their answers are not.
constexpr unsigned kCalmMs = 1000;

// One message held back until the description it names is read.
struct held {
    network *net = nullptr;  // not owned: its ungating drops the message
    std::string from_ip;
    unsigned max_age = 0;
    std::string location, udn;
};

struct read_job {
    held msg;
    soap_post *read = nullptr;
};

// What a location was found to hold: the UDNs of its MediaRenderers
// (none: unreadable, or not a renderer) and their records, and until when
// that stands.
struct verdict {
    std::vector<std::string> renderers;
    std::vector<described_device> described;  // one per renderer
    std::string host;                         // the address it was announced from
    int64_t until = 0;
};

// Where a UDN that was let in was announced from: one address, or a few
// when the renderer is heard on more than one interface.
struct announcer {
    std::vector<std::string> from;  // newest last
    int64_t seen = 0;
};
constexpr size_t kAddressesPerUdn = 4;

struct gated_client {
    network *net;  // not owned
};

std::deque<held> g_pending;
std::vector<read_job *> g_reads;
std::map<std::string, verdict> g_verdicts;      // by location
std::map<std::string, announcer> g_announcers;  // by UDN
std::vector<gated_client> g_gated;
int64_t g_last_drop = 0;  // when an entry was last dropped for want of room
unsigned g_calm_watch = 0;

void release(held &h) { h.net = nullptr; }

bool is_gated(const network *net) {
    for (auto &g : g_gated)
        if (g.net == net) return true;
    return false;
}

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// An IPv4 literal, in network byte order; false for anything else.
bool ipv4(const std::string &text, uint32_t *out) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *out = a.s_addr;
    return true;
}

bool loopback(uint32_t be) { return (ntohl(be) >> 24) == 127; }

// Whether `be` is an address of this machine, read again at most once a
// second.
bool own_address(uint32_t be) {
    static std::vector<uint32_t> own;
    static int64_t read_at = -1;
    const int64_t now = now_ms();
    if (read_at < 0 || now - read_at > 1000) {
        read_at = now;
        own.clear();
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs *i = list; i; i = i->ifa_next) {
                if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
                own.push_back(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
            }
            freeifaddrs(list);
        }
    }
    return std::find(own.begin(), own.end(), be) != own.end();
}

// The same sender: one address, or two of this machine's (loopback
// excepted). A renderer on this very machine may answer from another of
// its addresses (the kernel picks the source address of local traffic).
bool same_host(uint32_t a, uint32_t b) {
    return a == b || (!loopback(a) && !loopback(b) && own_address(a) && own_address(b));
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
    a.seen = monotonic_us();
}

// Whether a byebye for `udn` from `from_ip` counts: only for a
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
              std::vector<std::string> renderers, std::vector<described_device> described) {
    // Past the cap the host is flooding: as with messages dropped for want
    // of room, a search goes out once it is over (its announcements may
    // have crowded out others' in the kernel's socket buffers, which the
    // gate never sees).
    if (renderers_of(host) + renderers.size() > kRenderersPerHost) {
        if (!renderers.empty()) dropped();
        renderers.clear();
        described.clear();
    }
    int64_t now = monotonic_us();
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
    v.described = std::move(described);
}

// A verdict standing for this location, or null.
verdict *standing(const std::string &location) {
    auto it = g_verdicts.find(location);
    if (it == g_verdicts.end()) return nullptr;
    if (it->second.until <= monotonic_us()) {
        g_verdicts.erase(it);
        return nullptr;
    }
    return &it->second;
}

bool holds(const verdict &v, const std::string &udn) {
    return std::find(v.renderers.begin(), v.renderers.end(), udn) != v.renderers.end();
}

const described_device *record_of(const verdict &v, const std::string &udn) {
    for (const auto &d : v.described)
        if (d.udn == udn) return &d;
    return nullptr;
}

size_t reads_for(const std::string &host) {
    size_t n = 0;
    for (read_job *j : g_reads) n += j->msg.from_ip == host;
    return n;
}

void pump();

// A message that counts: the renderer's record is renewed, or made from
// the description when its network has none (unless the UDN waits for a
// check of its reachability).
void admit(const held &h, const verdict &v) {
    if (!stack().running || !is_gated(h.net)) return;
    let_in(h.udn, h.from_ip.c_str());
    if (announcement_passed(h.net, h.udn, h.location.c_str(), h.max_age)) return;
    if (device_refreshed(h.net, h.udn, h.location, h.max_age)) return;
    if (const described_device *d = record_of(v, h.udn)) {
        const described_device copy = *d;  // the handlers may stop the stack
        device_described(h.net, copy, h.max_age);
    }
}

std::vector<std::string> renderers_read(const std::string &body, const std::string &location,
                                        std::vector<described_device> *described) {
    if (body.empty()) return {};
    const rcxml::Document doc = read_document(body.data(), body.size());
    std::vector<std::string> refused;
    std::vector<std::string> out = renderers_in(doc, location.c_str(), &refused);
    for (const auto &udn : refused)
        debug_message("rendercli: dropped %s of %s: its service URLs leave the host", udn.c_str(),
                      location.c_str());
    std::vector<std::string> kept;
    for (const auto &udn : out) {
        described_device d;
        if (describe_renderer(doc, location.c_str(), udn, &d)) {
            kept.push_back(udn);
            described->push_back(std::move(d));
        }
    }
    return kept;
}

// Ends a read: its verdict is kept (unless it was called off) and a held
// message that checks out is let through.
void finish(read_job *j, bool cancelled, const std::string &body) {
    g_reads.erase(std::remove(g_reads.begin(), g_reads.end(), j), g_reads.end());
    soap_post_abandon(j->read);
    held msg = j->msg;
    j->msg = held{};
    bool running = stack().running && !cancelled;
    if (running) {
        std::vector<described_device> described;
        std::vector<std::string> renderers = renderers_read(body, msg.location, &described);
        remember(msg.location, msg.from_ip, std::move(renderers), std::move(described));
    }
    delete j;
    verdict *v = running ? standing(msg.location) : nullptr;
    if (v && holds(*v, msg.udn)) admit(msg, *v);  // may stop the stack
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

int check_calm(void *) {
    if (monotonic_us() - g_last_drop < int64_t(kCalmMs) * 1000) return kSourceContinue;
    g_calm_watch = 0;
    search_now();
    return kSourceRemove;
}

void dropped() {
    g_last_drop = monotonic_us();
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

void drop_pending(const network *net) {
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        if (!net || it->net == net) {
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
        if (!net || j->msg.net == net) off.push_back(j);
    for (read_job *j : off) finish(j, true, std::string());
}

}  // namespace

// http:// on the address the message came from, or on another address of
// this machine when it came from one (loopback only from itself).
bool location_from_sender(const std::string &location, const std::string &from_ip) {
    rc_http::url_parts parts;
    uint32_t named = 0, sender = 0;
    return rc_http::split_http_url(location, &parts) == rc_http::url_error::none &&
           ipv4(parts.host, &named) && ipv4(from_ip, &sender) && same_host(named, sender);
}

bool same_sender(const std::string &a, const std::string &b) {
    if (a == b) return true;
    uint32_t first = 0, second = 0;
    return ipv4(a, &first) && ipv4(b, &second) && same_host(first, second);
}

void gate_sighting(network *net, const ssdp::Sighting &s) {
    if (!stack().running || !is_gated(net) || s.udn.empty()) return;
    char from[INET_ADDRSTRLEN] = "";
    if (!inet_ntop(AF_INET, &s.from.sin_addr, from, sizeof from)) return;
    const std::string udn(s.udn);
    if (s.kind == ssdp::Heard::kByebye) {
        if (byebye_taken(udn, from)) device_gone(net, udn);
        return;
    }
    const std::string location(s.location);
    if (location.empty() || !location_from_sender(location, from)) return;
    held msg;
    msg.net = net;
    msg.from_ip = from;
    msg.max_age = s.max_age;
    msg.location = location;
    msg.udn = udn;
    if (verdict *v = standing(location)) {
        if (holds(*v, udn)) admit(msg, *v);
        return;
    }
    enqueue(msg);
}

void gate_announcements(network *net) {
    if (!is_gated(net)) g_gated.push_back({net});
}

void ungate_announcements(network *net) {
    for (auto it = g_gated.begin(); it != g_gated.end(); ++it) {
        if (it->net == net) {
            g_gated.erase(it);
            break;
        }
    }
    drop_pending(net);
}

void clear_announcement_gate() {
    g_gated.clear();
    drop_pending(nullptr);
    g_verdicts.clear();
    g_announcers.clear();
    remove_source(g_calm_watch);
    g_calm_watch = 0;
}

void redescribe(network *net, const std::string &udn, const std::string &location,
                unsigned max_age) {
    if (!stack().running || !is_gated(net)) return;
    verdict *v = standing(location);
    const described_device *d = v ? record_of(*v, udn) : nullptr;
    if (!d) return;  // its next announcement has it read again
    const described_device copy = *d;
    device_described(net, copy, max_age);
}

}  // namespace gupnp_adapter
