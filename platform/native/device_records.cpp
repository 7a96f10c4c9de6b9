/*
 * Device records: one per renderer UDN, whatever the number of interfaces
 * it is seen on. A record is created from a description the announcement
 * gate has read and checked, reads the SCPD of every service (each bounded
 * in size and time, as a description is), and only then is announced to
 * the core's found handler. It is lost on byebye, on max-age expiry, when
 * its interface goes away, or when the same UDN shows up with another
 * location.
 *
 * The record's memory is the device handle the core holds. It stays valid
 * while actions submitted on it are in flight, so a lost renderer's
 * actions still complete (with a failure) on a live handle.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include <arpa/inet.h>

#include "http_url.h"

#include "gupnp_adapter.h"

namespace gupnp_adapter {

// One SCPD being read for a record.
struct scpd_read {
    device_record *dev;
    size_t index;
    unsigned generation;
    soap_post *post = nullptr;
};

namespace {

// How long a loss (byebye, max-age) waits for the renderer to come back.
constexpr unsigned kLossGraceMs = 1500;
// An SCPD's whole read, slow senders included.
constexpr unsigned kScpdDeadlineMs = 10000;
// How often max-ages are looked at.
constexpr unsigned kExpiryCheckMs = 1000;
// Other locations one renderer is known by (one description per device
// version, say).
constexpr size_t kAliasesMax = 4;
unsigned g_expiry_watch = 0;

// Handles kept across a stop, by UDN (see device_record::retained).
struct retired_table {
    std::map<std::string, device_record *> by_udn;
    ~retired_table() {
        for (auto &kv : by_udn)
            if (kv.second->refs == 0) delete kv.second;
    }
};
retired_table &retired() {
    static retired_table table;
    return table;
}

device_record *find_by_udn(const std::string &udn) {
    for (device_record *d : stack().devices)
        if (d->udn == udn) return d;
    return nullptr;
}

void unlist(device_record *dev) {
    auto &v = stack().devices;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (*it == dev) {
            v.erase(it);
            return;
        }
    }
}

void end_scpd_reads(device_record *dev);

// Drops what a record holds of its renderer; the handle itself stays.
void release_objects(device_record *dev) {
    end_reachability_check(dev);
    end_scpd_reads(dev);
    dev->base.services = nullptr;
    for (auto &s : dev->services) {
        if (s.resubscribe_source) remove_source(s.resubscribe_source);
        s.resubscribe_source = 0;
        if (s.initial_event_watch) remove_source(s.initial_event_watch);
        s.initial_event_watch = 0;
        // Nothing of the subscription may point at the slot once it goes
        // (unsubscribe_services has normally ended it already).
        subscription_cancel(&s);
        subscription_ended(&s);
        s.actions.clear();
    }
    dev->services.clear();
    dev->alternates.clear();
    dev->aliases.clear();
    dev->net = nullptr;
}

void announce(device_record *dev) {
    stack_state &st = stack();
    dev->introspecting = false;
    dev->listed = true;
    std::string name = escape_once(dev->friendly_name.c_str());
    auto opt = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    upnpapi_gupnp_device_info info{};
    info.manufacturer = opt(dev->manufacturer);
    info.model_name = opt(dev->model_name);
    info.model_number = opt(dev->model_number);
    info.presentation_url = opt(dev->presentation_url);
    info.local_address = opt(dev->local_address);
    info.interface_name = opt(dev->interface_name);
    info.volume_min = dev->volume_min;
    info.volume_max = dev->volume_max;
    UpnpapiCliDeviceDesc desc{};
    desc.passthrough = &info;
    desc.udn = dev->udn.c_str();
    desc.friendly_name = dev->friendly_name.empty() ? nullptr : name.c_str();
    desc.location = dev->location.c_str();
    desc.accepted = 1;

    device_ref(dev);  // the handler may stop the stack under us
    if (st.found) st.found(&dev->base, &desc);
    if (st.running && dev->listed) subscribe_services(dev);
    device_unref(dev);
}

void scpd_done(void *cookie, int failed, int status, std::string &body) {
    auto *req = static_cast<scpd_read *>(cookie);
    device_record *dev = req->dev;
    auto &reads = dev->scpd_reads;
    reads.erase(std::remove(reads.begin(), reads.end(), req), reads.end());
    soap_post_abandon(req->post);
    // A record lost meanwhile (or started afresh) no longer wants it.
    if (dev->introspecting && req->generation == dev->generation &&
        req->index < dev->services.size()) {
        // A service whose SCPD cannot be read stays listed but offers no
        // action.
        service_slot &slot = dev->services[req->index];
        const bool rendering = slot.type.find(":service:RenderingControl:") != std::string::npos;
        scpd_facts facts;
        if (!failed && status == 200 && read_scpd(body, slot.scpd_url.c_str(), rendering, &facts)) {
            slot.actions = std::move(facts.actions);
            if (rendering) {
                dev->volume_min = facts.volume_min;
                dev->volume_max = facts.volume_max;
            }
        }
        if (--dev->scpd_pending == 0 && stack().running) announce(dev);
    }
    delete req;
    device_unref(dev);
}

// Gives up the SCPD reads of a record; their references go with them.
void end_scpd_reads(device_record *dev) {
    std::vector<scpd_read *> reads = std::move(dev->scpd_reads);
    dev->scpd_reads.clear();
    for (scpd_read *r : reads) {
        soap_post_abandon(r->post);
        delete r;
        device_unref(dev);
    }
}

device_record *new_record(const std::string &udn) {
    auto &table = retired().by_udn;
    auto it = table.find(udn);
    if (it != table.end()) {
        device_record *dev = it->second;
        table.erase(it);
        dev->retained = false;
        return dev;
    }
    auto *dev = new device_record;
    dev->udn = udn;
    return dev;
}

int64_t expiry(unsigned max_age) {
    return max_age ? monotonic_us() + int64_t(max_age) * kUsPerSecond : 0;
}

void watch_expiry();

void start_record(network *net, const described_device &d, int64_t expires_us) {
    device_record *dev = new_record(d.udn);
    forget_unreachable(dev->udn);
    dev->refs++;  // the stack's list
    dev->generation++;
    dev->introspecting = true;
    dev->location = d.location;
    dev->device_type = d.device_type;
    dev->friendly_name = d.friendly_name;
    dev->manufacturer = d.manufacturer;
    dev->model_name = d.model_name;
    dev->model_number = d.model_number;
    dev->presentation_url = d.presentation_url;
    dev->local_address = net->address;
    dev->interface_name = net->interface_name;
    dev->net = net;
    dev->expires_us = expires_us;
    dev->aliases.clear();
    stack().devices.push_back(dev);
    if (expires_us) watch_expiry();

    for (const described_service &ds : d.services) {
        dev->services.emplace_back();
        service_slot &s = dev->services.back();
        s.owner = dev;
        s.id = ds.id;
        s.type = ds.type;
        s.scpd_url = ds.scpd_url;
        s.control_url = ds.control_url;
        s.event_url = ds.event_url;
    }
    // Link the handle's service list now that the slots no longer move.
    UpnpapiCliServiceEntry **link = &dev->base.services;
    for (auto &s : dev->services) {
        s.info.service_id = s.id.c_str();
        s.info.service_type = s.type.c_str();
        s.entry.info = &s.info;
        s.entry.next = nullptr;
        *link = &s.entry;
        link = &s.entry.next;
    }
    dev->scpd_pending = int(dev->services.size());
    dev->volume_min = dev->volume_max = -1;
    if (dev->scpd_pending == 0) {
        announce(dev);
        return;
    }
    // Every read is started before any can complete (completions come from
    // the loop), so the count cannot reach zero early.
    for (size_t i = 0; i < dev->services.size(); i++) {
        auto *req = new scpd_read{dev, i, dev->generation};
        device_ref(dev);
        dev->scpd_reads.push_back(req);
        req->post = http_read_start(dev->services[i].scpd_url.c_str(), std::string(),
                                    kDescriptionMax, kScpdDeadlineMs, scpd_done, req);
    }
}

// What becomes of the other sightings of a lost record's UDN.
enum class successors {
    none,            // the caller starts the successor itself
    other_location,  // the renderer is gone from this endpoint; another may hold
    any,             // only our interface went away; any other sighting holds
};

// Takes a record out of service: unsubscribes, cancels what is in flight,
// reports the loss when it was announced and `report` is set, and brings
// in another sighting of the same UDN as the `next` rule allows. Returns
// the sightings left over (with `successors::none`, all of them) for the
// caller to keep or drop.
std::vector<device_record::sighting> lose(device_record *dev, bool report, successors next) {
    if (dev->loss_timer) remove_source(dev->loss_timer);
    dev->loss_timer = 0;
    bool was_listed = dev->listed;
    dev->listed = false;
    dev->introspecting = false;
    unlist(dev);
    std::vector<device_record::sighting> others = std::move(dev->alternates);
    dev->alternates.clear();
    std::string location = dev->location;
    std::string udn = dev->udn;
    unsubscribe_services(dev);
    device_ref(dev);
    stack_state &st = stack();
    if (was_listed && report && st.lost) st.lost(&dev->base, nullptr);
    cancel_calls(dev);
    release_objects(dev);
    dev->refs--;        // the stack's list; the guard keeps the count up
    device_unref(dev);  // the guard
    if (next == successors::none) return others;

    std::vector<device_record::sighting> left;
    for (auto &o : others) {
        bool same_endpoint = location == o.desc.location;
        if (!stack().running || (next == successors::other_location && same_endpoint))
            continue;  // the same dead endpoint, seen elsewhere
        left.push_back(std::move(o));
    }
    if (!left.empty() && !find_by_udn(udn)) {
        device_record::sighting first = std::move(left.front());
        left.erase(left.begin());
        start_record(first.net, first.desc, first.expires_us);
        if (device_record *next_dev = find_by_udn(udn))
            for (auto &o : left) next_dev->alternates.push_back(std::move(o));
    }
    return {};
}

void lose(device_record *dev, bool report) { lose(dev, report, successors::other_location); }

// Whether the host of `location` lies on the network. Multicast reaches
// every socket bound to the SSDP port, so a network can hear renderers of
// other networks (the loopback one hears them all); a subscription from
// there would give the renderer a callback address it cannot reach.
bool on_network(const network *net, const std::string &location) {
    rc_http::url_parts parts;
    in_addr host{};
    if (!net || !net->netmask_be ||
        rc_http::split_http_url(location, &parts) != rc_http::url_error::none ||
        inet_pton(AF_INET, parts.host.c_str(), &host) != 1)
        return false;
    return (host.s_addr & net->netmask_be) == (net->address_be & net->netmask_be);
}

bool better_network_exists(const network *net, const std::string &location) {
    if (on_network(net, location)) return false;
    for (network *n : stack().networks)
        if (n != net && on_network(n, location)) return true;
    return false;
}

int loss_confirmed(void *data) {
    auto *dev = static_cast<device_record *>(data);
    dev->loss_timer = 0;
    lose(dev, true);
    return kSourceRemove;
}

// Max-ages run out: a sighting elsewhere just goes, the current one is a
// loss (after the grace every loss waits).
int check_expiry(void *) {
    const int64_t now = monotonic_us();
    bool any = false;
    for (device_record *d : stack().devices) {
        auto &alts = d->alternates;
        alts.erase(std::remove_if(alts.begin(), alts.end(),
                                  [now](const device_record::sighting &o) {
                                      return o.expires_us && o.expires_us <= now;
                                  }),
                   alts.end());
        for (auto &o : alts) any = any || o.expires_us;
        if (!d->expires_us) continue;
        any = true;
        if (d->expires_us <= now && !d->loss_timer)
            d->loss_timer = add_timeout_ms(kLossGraceMs, loss_confirmed, d);
    }
    if (any) return kSourceContinue;
    g_expiry_watch = 0;
    return kSourceRemove;
}

void watch_expiry() {
    if (!g_expiry_watch) g_expiry_watch = add_timeout_ms(kExpiryCheckMs, check_expiry, nullptr);
}

void refresh(device_record *dev, unsigned max_age) {
    if (dev->loss_timer) remove_source(dev->loss_timer);
    dev->loss_timer = 0;
    dev->expires_us = expiry(max_age);
    if (dev->expires_us) watch_expiry();
}

}  // namespace

bool network_holds(const network *net, const std::string &url) { return on_network(net, url); }

void device_ref(device_record *dev) { dev->refs++; }

void device_unref(device_record *dev) {
    if (--dev->refs > 0) return;
    release_objects(dev);
    if (dev->retained) return;  // kept in the retired table
    delete dev;
}

device_record *device_from_handle(void *handle) {
    if (!handle) return nullptr;
    for (device_record *d : stack().devices)
        if (&d->base == handle) return d->listed ? d : nullptr;
    return nullptr;
}

// A renderer of a later device version can publish the same UDN under two
// descriptions, one per version (Rygel serves a MediaRenderer:1 description
// beside its :2 one), announcing both in turn. Such an alias (same UDN,
// another device type) is the renderer we already have, so it changes
// nothing. The same device type at a new location is a renderer that
// moved, and that is a loss followed by a new renderer. A loss is only
// taken as such once the renderer has not come back for a moment.
void device_described(network *net, const described_device &desc, unsigned max_age) {
    if (!net || desc.udn.empty() || desc.location.empty()) return;
    // Announced as a renderer, described as something else.
    if (!is_renderer_type(desc.device_type.c_str())) return;
    device_record *dev = find_by_udn(desc.udn);
    if (dev) {
        if (dev->net != net) {
            if (better_network_exists(net, desc.location)) return;
            for (auto &a : dev->alternates) {
                if (a.net == net) {
                    a.desc = desc;
                    a.expires_us = expiry(max_age);
                    return;
                }
            }
            dev->alternates.push_back({net, desc, expiry(max_age)});
            if (max_age) watch_expiry();
            return;
        }
        const bool alias = dev->device_type != desc.device_type;
        if (dev->location == desc.location || alias) {
            if (alias && dev->aliases.size() < kAliasesMax &&
                std::find(dev->aliases.begin(), dev->aliases.end(), desc.location) ==
                    dev->aliases.end())
                dev->aliases.push_back(desc.location);
            refresh(dev, max_age);
            return;
        }
        // The same renderer moved: the old one is gone. Sightings of the new
        // place stay with the new record.
        std::string old_location = dev->location;
        std::vector<device_record::sighting> others = lose(dev, true, successors::none);
        start_record(net, desc, expiry(max_age));
        device_record *now = find_by_udn(desc.udn);
        for (auto &o : others)
            if (now && old_location != o.desc.location && o.net != net)
                now->alternates.push_back(std::move(o));
        return;
    }
    // Heard from another network: the one of the renderer's own network
    // reports it too, and that is the one to use.
    if (better_network_exists(net, desc.location)) return;
    start_record(net, desc, expiry(max_age));
}

bool device_refreshed(network *net, const std::string &udn, const std::string &location,
                      unsigned max_age) {
    device_record *dev = find_by_udn(udn);
    if (!dev) return false;
    if (dev->net == net) {
        if (dev->location != location &&
            std::find(dev->aliases.begin(), dev->aliases.end(), location) == dev->aliases.end())
            return false;
        refresh(dev, max_age);
        return true;
    }
    for (auto &a : dev->alternates) {
        if (a.net == net && a.desc.location == location) {
            a.expires_us = expiry(max_age);
            return true;
        }
    }
    return false;
}

void device_gone(network *net, const std::string &udn) {
    device_record *dev = find_by_udn(udn);
    if (!dev) {
        // A renderer found unreachable said goodbye: its next announcement
        // is a new one, seen the usual way.
        forget_unreachable(udn);
        return;
    }
    if (dev->net == net) {
        if (!dev->loss_timer) dev->loss_timer = add_timeout_ms(kLossGraceMs, loss_confirmed, dev);
        return;
    }
    auto &alts = dev->alternates;
    for (auto it = alts.begin(); it != alts.end(); ++it) {
        if (it->net == net) {
            alts.erase(it);
            return;
        }
    }
}

void network_gone(network *net) {
    std::vector<device_record *> hit;
    for (device_record *d : stack().devices) {
        if (d->net == net) {
            hit.push_back(d);
            continue;
        }
        auto &alts = d->alternates;
        alts.erase(std::remove_if(alts.begin(), alts.end(),
                                  [net](const device_record::sighting &o) { return o.net == net; }),
                   alts.end());
    }
    for (device_record *d : hit) lose(d, true, successors::any);
}

void device_unreachable(device_record *dev) {
    if (!dev->listed || !stack().running) return;
    remember_unreachable(dev->udn, dev->location);
    lose(dev, true);
}

void release_all_devices() {
    std::vector<device_record *> all = stack().devices;
    for (device_record *d : all) {
        if (d->listed) {
            // The core keeps its record of this renderer: keep the handle.
            d->retained = true;
            auto &table = retired().by_udn;
            auto it = table.find(d->udn);
            if (it != table.end() && it->second != d) {
                device_record *old = it->second;
                old->retained = false;
                if (old->refs == 0) delete old;
            }
            table[d->udn] = d;
        }
        lose(d, false, successors::none);
    }
    remove_source(g_expiry_watch);
    g_expiry_watch = 0;
}

namespace {

service_slot *listing(device_record *dev, const char *type, const char *action,
                      const char **out_args) {
    for (auto &s : dev->services) {
        if (type && s.type != type) continue;
        if (const char *found = upnp_description::find_action(s.actions, action)) {
            *out_args = found;
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

service_slot *service_offering(device_record *dev, const char *action, const char **out_args) {
    return listing(dev, nullptr, action, out_args);
}

service_slot *service_of_type(device_record *dev, const char *type, const char *action,
                              const char **out_args) {
    return listing(dev, type, action, out_args);
}

}  // namespace gupnp_adapter
