/*
 * Confirming that a renderer is gone. An action that got no HTTP reply at
 * all (the connection refused, reset or cut short, or nothing within the
 * action timeout) hints at a renderer that went away without a byebye,
 * which SSDP alone tells only when its max-age runs out, a minute or more
 * later, while every command to it fails at once. So the description at
 * its location is read once, with a short deadline: when that gets no
 * HTTP reply either (and we could have opened a connection at all), the
 * renderer is lost, by the very path a byebye takes
 * (device_records.cpp), so the core and both interfaces see it as one. A
 * reply of any kind, an error status included, shows the renderer is
 * there, and it stays. A SOAP fault or an HTTP error to the action itself
 * proves as much and starts no read.
 *
 * This lives in the adapter rather than in the application layer: only
 * here is "no reply at all" told apart from an HTTP error status (both
 * reach the core as UPNPAPI_GUPNP_E_TRANSPORT), and only here can the loss
 * go through the stack's own lost handler, for both interfaces alike.
 *
 * A renderer that hung and recovered keeps announcing itself as before.
 * So the UDN is remembered: an announcement of it that the gate lets
 * through starts a read of the description again (and makes no record),
 * and once that is answered the renderer is taken up as one found anew,
 * from the description the gate holds.
 *
 * Bounded: a read only ever follows one of our own actions failing, or an
 * announcement of a UDN lost this way (then at most once per
 * kRecheckGapUs); one read per renderer at a time, each with its deadline;
 * at most kLostMax UDNs remembered, each for kLostForUs.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

// One description read: for a listed renderer (`dev`), or for a UDN lost
// this way whose announcement came again (`dev` null).
struct reach_probe {
    device_record *dev = nullptr;
    std::string udn;
    network *net = nullptr;  // where the announcement came; compared only
    unsigned max_age = 0;    // the announcement's
    soap_post *post = nullptr;
    unsigned timer = 0;
};

namespace {

// The read's deadline. A renderer serves its description from memory; one
// that cannot do so within this is not in a state to take commands.
constexpr unsigned kProbeMs = 3000;
constexpr int64_t kRecheckGapUs = 2 * kUsPerSecond;
constexpr size_t kLostMax = 64;
constexpr int64_t kLostForUs = int64_t(3600) * kUsPerSecond;

struct lost_udn {
    std::string location;
    int64_t since = 0;
    int64_t checked = 0;  // when its last read began
    reach_probe *probe = nullptr;
};
std::map<std::string, lost_udn> g_lost;

void end_probe(reach_probe *p) {
    if (p->timer) remove_source(p->timer);
    p->timer = 0;
    soap_post_abandon(p->post);
    p->post = nullptr;
    delete p;
}

// The network an announcement came in on, if it still runs.
network *still_running(network *net) {
    for (network *n : stack().networks)
        if (n == net) return n;
    return nullptr;
}

void forget(std::map<std::string, lost_udn>::iterator it) {
    if (it->second.probe) end_probe(it->second.probe);
    g_lost.erase(it);
}

// A renderer lost this way answered again: it is taken up as if it had
// just been announced.
void back_again(const std::string &udn, network *net, unsigned max_age) {
    auto it = g_lost.find(udn);
    if (it == g_lost.end()) return;
    const std::string location = it->second.location;
    g_lost.erase(it);
    net = still_running(net);
    if (!net || !stack().running) return;
    redescribe(net, udn, location, max_age);
}

// Whether we can open a socket at all. A read that failed because this
// process ran out of descriptors (or the kernel of buffers) says nothing
// of the renderer.
bool sockets_available() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The outcome of a read: `answered` when any HTTP reply came.
void probe_over(reach_probe *p, bool answered) {
    device_record *dev = p->dev;
    const std::string udn = p->udn;
    network *net = p->net;
    const unsigned max_age = p->max_age;
    if (dev) {
        dev->probe = nullptr;
    } else {
        auto it = g_lost.find(udn);
        if (it != g_lost.end() && it->second.probe == p) it->second.probe = nullptr;
    }
    end_probe(p);
    if (dev && !answered && sockets_available())
        device_unreachable(dev);
    else if (!dev && answered)
        back_again(udn, net, max_age);
}

void probe_replied(void *cookie, int failed, int, std::string &) {
    probe_over(static_cast<reach_probe *>(cookie), !failed);
}

int probe_overdue(void *data) {
    auto *p = static_cast<reach_probe *>(data);
    p->timer = 0;
    probe_over(p, false);
    return kSourceRemove;
}

reach_probe *start_probe(const std::string &location, device_record *dev, const std::string &udn,
                         network *net, unsigned max_age) {
    auto *p = new reach_probe;
    p->dev = dev;
    p->udn = udn;
    p->net = net;
    p->max_age = max_age;
    p->timer = add_timeout_ms(kProbeMs, probe_overdue, p);
    p->post = http_exchange_start(location.c_str(), "GET", "Accept: text/xml\r\n", std::string(),
                                  probe_replied, p);
    return p;
}

}  // namespace

void action_unanswered(device_record *dev) {
    if (!dev || !dev->listed || dev->probe || !stack().running || dev->location.empty()) return;
    dev->probe = start_probe(dev->location, dev, dev->udn, nullptr, 0);
}

void end_reachability_check(device_record *dev) {
    if (!dev->probe) return;
    reach_probe *p = dev->probe;
    dev->probe = nullptr;
    end_probe(p);
}

void remember_unreachable(const std::string &udn, const std::string &location) {
    auto it = g_lost.find(udn);
    if (it != g_lost.end()) forget(it);
    const int64_t now = monotonic_us();
    for (auto i = g_lost.begin(); i != g_lost.end();) {
        auto here = i++;
        if (now - here->second.since > kLostForUs) forget(here);
    }
    if (g_lost.size() >= kLostMax) {
        auto oldest = g_lost.begin();
        for (auto i = g_lost.begin(); i != g_lost.end(); ++i)
            if (i->second.since < oldest->second.since) oldest = i;
        forget(oldest);
    }
    lost_udn entry;
    entry.location = location;
    entry.since = now;
    g_lost[udn] = entry;
}

void forget_unreachable(const std::string &udn) {
    auto it = g_lost.find(udn);
    if (it != g_lost.end()) forget(it);
}

bool announcement_passed(network *net, const std::string &udn, const char *location,
                         unsigned max_age) {
    if (g_lost.empty()) return false;
    auto it = g_lost.find(udn);
    if (it == g_lost.end() || !location || it->second.location != location) return false;
    lost_udn &entry = it->second;
    const int64_t now = monotonic_us();
    if (entry.probe || (entry.checked && now - entry.checked < kRecheckGapUs)) return true;
    entry.checked = now;
    entry.probe = start_probe(entry.location, nullptr, udn, net, max_age);
    return true;
}

void clear_reachability() {
    while (!g_lost.empty()) forget(g_lost.begin());
}

}  // namespace gupnp_adapter
