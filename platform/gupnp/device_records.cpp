/*
 * Device records: one per renderer UDN, whatever the number of interfaces
 * it is seen on. A record is created when a control point reports a device
 * proxy (its description is read by then), introspects every service (the
 * SCPDs), and only then is announced to the core's found handler. It is
 * lost on byebye, on max-age expiry, when its interface goes away, or when
 * the same UDN shows up with another location.
 *
 * The record's memory is the device handle the core holds. It stays valid
 * while actions submitted on it are in flight, so a lost renderer's
 * actions still complete (with a failure) on a live handle.
 */
#include <cstring>
#include <map>
#include <memory>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

// How long a loss reported by GUPnP waits for the renderer to come back.
constexpr guint kLossGraceMs = 1500;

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

std::string text_or_empty(char *owned) {
    std::string out = owned ? owned : "";
    g_free(owned);
    return out;
}

device_record *find_by_udn(const char *udn) {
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

// Drops the GUPnP objects of a record; the handle itself stays.
void release_objects(device_record *dev) {
    end_reachability_check(dev);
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
        unref_later(s.proxy);
        s.proxy = nullptr;
        s.actions.clear();
    }
    dev->services.clear();
    for (auto &a : dev->alternates) unref_later(a.proxy);
    dev->alternates.clear();
    unref_later(dev->proxy);
    dev->proxy = nullptr;
    dev->control_point = nullptr;
    if (dev->cancel) {
        g_cancellable_cancel(dev->cancel);
        g_clear_object(&dev->cancel);
    }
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

struct scpd_request {
    device_record *dev;
    size_t index;
    unsigned generation;
};

// The actions of an SCPD and their out-arguments, all an action needs.
std::string action_table(GUPnPServiceIntrospection *intro) {
    std::string out;
    std::vector<const char *> outs;
    for (const GList *l = gupnp_service_introspection_list_actions(intro); l; l = l->next) {
        const auto *info = static_cast<const GUPnPServiceActionInfo *>(l->data);
        if (!info) continue;
        outs.clear();
        for (const GList *a = info->arguments; a; a = a->next) {
            const auto *arg = static_cast<const GUPnPServiceActionArgInfo *>(a->data);
            if (arg && arg->direction == GUPNP_SERVICE_ACTION_ARG_DIRECTION_OUT)
                outs.push_back(arg->name);
        }
        upnp_description::add_action(&out, info->name, outs);
    }
    out.shrink_to_fit();
    return out;
}

// The allowed range of the Volume state variable, when the SCPD gives a
// numeric one within a ui2; otherwise both stay -1.
void volume_range(GUPnPServiceIntrospection *intro, int &minimum, int &maximum) {
    const GUPnPServiceStateVariableInfo *var =
        gupnp_service_introspection_get_state_variable(intro, "Volume");
    if (!var || !var->is_numeric) return;
    GValue low = G_VALUE_INIT, high = G_VALUE_INIT;
    g_value_init(&low, G_TYPE_INT64);
    g_value_init(&high, G_TYPE_INT64);
    if (G_IS_VALUE(&var->minimum) && G_IS_VALUE(&var->maximum) &&
        g_value_transform(&var->minimum, &low) && g_value_transform(&var->maximum, &high)) {
        const gint64 lo = g_value_get_int64(&low), hi = g_value_get_int64(&high);
        if (lo >= 0 && lo <= hi && hi <= 65535 && hi > 0) {
            minimum = int(lo);
            maximum = int(hi);
        }
    }
    g_value_unset(&low);
    g_value_unset(&high);
}

void introspected(GObject *source, GAsyncResult *res, gpointer data) {
    auto *req = static_cast<scpd_request *>(data);
    device_record *dev = req->dev;
    GError *error = nullptr;
    GUPnPServiceIntrospection *intro =
        gupnp_service_info_introspect_finish(GUPNP_SERVICE_INFO(source), res, &error);
    g_clear_error(&error);
    // A record lost meanwhile (or started afresh) no longer wants it.
    if (!dev->introspecting || req->generation != dev->generation ||
        req->index >= dev->services.size()) {
        if (intro) g_object_unref(intro);
    } else {
        // A service whose SCPD cannot be read stays listed but offers no
        // action.
        if (intro) {
            service_slot &slot = dev->services[req->index];
            slot.actions = action_table(intro);
            if (slot.type.find(":service:RenderingControl:") != std::string::npos)
                volume_range(intro, dev->volume_min, dev->volume_max);
            g_object_unref(intro);
        }
        if (--dev->scpd_pending == 0 && stack().running) announce(dev);
    }
    delete req;
    device_unref(dev);
}

device_record *new_record(const char *udn) {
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

void start_record(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy) {
    GUPnPDeviceInfo *info = GUPNP_DEVICE_INFO(proxy);
    device_record *dev = new_record(gupnp_device_info_get_udn(info));
    forget_unreachable(dev->udn);
    dev->refs++;  // the stack's list
    dev->generation++;
    dev->introspecting = true;
    dev->location = gupnp_device_info_get_location(info);
    const char *type = gupnp_device_info_get_device_type(info);
    dev->device_type = type ? type : "";
    dev->friendly_name = text_or_empty(gupnp_device_info_get_friendly_name(info));
    dev->manufacturer = text_or_empty(gupnp_device_info_get_manufacturer(info));
    dev->model_name = text_or_empty(gupnp_device_info_get_model_name(info));
    dev->model_number = text_or_empty(gupnp_device_info_get_model_number(info));
    dev->presentation_url = text_or_empty(gupnp_device_info_get_presentation_url(info));
    GUPnPContext *ctx = gupnp_device_info_get_context(info);
    const char *ip = ctx ? gssdp_client_get_host_ip(GSSDP_CLIENT(ctx)) : nullptr;
    const char *iface = ctx ? gssdp_client_get_interface(GSSDP_CLIENT(ctx)) : nullptr;
    dev->local_address = ip ? ip : "";
    dev->interface_name = iface ? iface : "";
    dev->proxy = GUPNP_DEVICE_PROXY(g_object_ref(proxy));
    dev->control_point = cp;
    dev->cancel = g_cancellable_new();
    stack().devices.push_back(dev);

    GList *list = gupnp_device_info_list_services(info);
    for (GList *l = list; l; l = l->next) {
        auto *sinfo = GUPNP_SERVICE_INFO(l->data);
        dev->services.emplace_back();
        service_slot &s = dev->services.back();
        s.owner = dev;
        const char *type = gupnp_service_info_get_service_type(sinfo);
        s.id = text_or_empty(gupnp_service_info_get_id(sinfo));
        s.type = type ? type : "";
        s.proxy = GUPNP_SERVICE_PROXY(l->data);  // the list's reference
    }
    g_list_free(list);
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
    for (size_t i = 0; i < dev->services.size(); i++) {
        device_ref(dev);
        gupnp_service_info_introspect_async(GUPNP_SERVICE_INFO(dev->services[i].proxy), dev->cancel,
                                            introspected,
                                            new scpd_request{dev, i, dev->generation});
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
// caller to keep or release.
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
    if (dev->cancel) g_cancellable_cancel(dev->cancel);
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
        const char *loc = gupnp_device_info_get_location(GUPNP_DEVICE_INFO(o.proxy));
        bool same_endpoint = loc && location == loc;
        if (!stack().running || (next == successors::other_location && same_endpoint)) {
            g_object_unref(o.proxy);  // the same dead endpoint, seen elsewhere
            continue;
        }
        left.push_back(o);
    }
    if (!left.empty() && !find_by_udn(udn.c_str())) {
        start_record(left.front().control_point, left.front().proxy);
        g_object_unref(left.front().proxy);
        left.erase(left.begin());
        if (device_record *next_dev = find_by_udn(udn.c_str())) {
            for (auto &o : left) next_dev->alternates.push_back(o);
            left.clear();
        }
    }
    for (auto &o : left) g_object_unref(o.proxy);
    return {};
}

void lose(device_record *dev, bool report) { lose(dev, report, successors::other_location); }

// Whether the host of `location` lies on the network of the control
// point's context. Multicast reaches every socket bound to the SSDP port,
// so a context can hear renderers of other networks (the loopback context
// hears them all); a subscription from there would give the renderer a
// callback address it cannot reach.
bool on_network(GUPnPControlPoint *cp, const char *location) {
    GUPnPContext *ctx = nullptr;
    for (auto &e : stack().control_points)
        if (e.control_point == cp) ctx = e.gupnp_context;
    GUri *uri = ctx ? g_uri_parse(location, G_URI_FLAGS_NONE, nullptr) : nullptr;
    const char *host = uri ? g_uri_get_host(uri) : nullptr;
    GInetAddress *addr = host ? g_inet_address_new_from_string(host) : nullptr;
    GInetAddressMask *mask = addr ? gssdp_client_get_address_mask(GSSDP_CLIENT(ctx)) : nullptr;
    bool on = mask && g_inet_address_mask_matches(mask, addr);
    if (mask) g_object_unref(mask);
    if (addr) g_object_unref(addr);
    if (uri) g_uri_unref(uri);
    return on;
}

bool better_network_exists(GUPnPControlPoint *cp, const char *location) {
    if (on_network(cp, location)) return false;
    for (auto &e : stack().control_points)
        if (e.control_point != cp && on_network(e.control_point, location)) return true;
    return false;
}

gboolean loss_confirmed(gpointer data) {
    auto *dev = static_cast<device_record *>(data);
    dev->loss_timer = 0;
    lose(dev, true);
    return G_SOURCE_REMOVE;
}

}  // namespace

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
// beside its :2 one). GSSDP sees one resource whose location keeps changing
// and reports it gone and back each time; GUPnP follows suit. Such an alias
// (same UDN, another device type) is the renderer we already have, so it
// changes nothing. The same device type at a new location is a renderer
// that moved, and that is a loss followed by a new renderer. A loss is only
// taken as such once the renderer has not come back for a moment.
void device_proxy_seen(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy) {
    GUPnPDeviceInfo *info = GUPNP_DEVICE_INFO(proxy);
    const char *udn = gupnp_device_info_get_udn(info);
    const char *location = gupnp_device_info_get_location(info);
    const char *type = gupnp_device_info_get_device_type(info);
    if (!udn || !*udn || !location || !*location) return;
    // Announced as a renderer, described as something else.
    if (!is_renderer_type(type)) return;
    device_record *dev = find_by_udn(udn);
    if (dev) {
        if (dev->control_point != cp) {
            if (better_network_exists(cp, location)) return;
            for (auto &a : dev->alternates)
                if (a.control_point == cp) return;
            dev->alternates.push_back({cp, GUPNP_DEVICE_PROXY(g_object_ref(proxy))});
            return;
        }
        bool alias = dev->device_type != (type ? type : "");
        if (dev->location == location || alias) {
            if (dev->loss_timer) remove_source(dev->loss_timer);
            dev->loss_timer = 0;
            return;
        }
        // The same renderer moved: the old one is gone. Sightings of the new
        // place stay with the new record.
        std::string old_location = dev->location;
        std::vector<device_record::sighting> others = lose(dev, true, successors::none);
        start_record(cp, proxy);
        device_record *now = find_by_udn(udn);
        for (auto &o : others) {
            const char *loc = gupnp_device_info_get_location(GUPNP_DEVICE_INFO(o.proxy));
            if (now && loc && old_location != loc && o.control_point != cp)
                now->alternates.push_back(o);
            else
                g_object_unref(o.proxy);
        }
        return;
    }
    // Heard from another network: the context on the renderer's own
    // network reports it too, and that is the one to use.
    if (better_network_exists(cp, location)) return;
    start_record(cp, proxy);
}

void device_proxy_gone(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy) {
    const char *udn = gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy));
    if (!udn) return;
    device_record *dev = find_by_udn(udn);
    if (!dev) {
        // GSSDP let go of a renderer found unreachable: its next
        // announcement is a new one, seen the usual way.
        forget_unreachable(udn);
        return;
    }
    if (dev->control_point == cp) {
        if (!dev->loss_timer) dev->loss_timer = add_timeout_ms(kLossGraceMs, loss_confirmed, dev);
        return;
    }
    auto &alts = dev->alternates;
    for (auto it = alts.begin(); it != alts.end(); ++it) {
        if (it->control_point == cp) {
            g_object_unref(it->proxy);
            alts.erase(it);
            return;
        }
    }
}

void control_point_gone(GUPnPControlPoint *cp) {
    std::vector<device_record *> hit;
    for (device_record *d : stack().devices) {
        if (d->control_point == cp) {
            hit.push_back(d);
            continue;
        }
        auto &alts = d->alternates;
        for (auto it = alts.begin(); it != alts.end();) {
            if (it->control_point == cp) {
                g_object_unref(it->proxy);
                it = alts.erase(it);
            } else {
                ++it;
            }
        }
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
        for (auto &o : lose(d, false, successors::none)) g_object_unref(o.proxy);
    }
}

namespace {

service_slot *listing(device_record *dev, const char *type, const char *action,
                      const char **out_args) {
    for (auto &s : dev->services) {
        if (!s.proxy || (type && s.type != type)) continue;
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
