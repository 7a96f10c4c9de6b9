/*
 * A renderer's record as its description tells it: the device element of
 * the announced UDN (the root device or an embedded one), its names, and
 * its services with their SCPD, control and event URLs resolved against
 * URLBase, or against the description's own location when there is none
 * (as upnp_description::urls_on_host takes them). Only a device element
 * whose URLs all stay on the location's host makes a record: a made-up
 * tree may hold the announced UDN twice, once with URLs elsewhere.
 */
#include <string>
#include <vector>

#include "description_records.h"

namespace gupnp_adapter {

namespace {

using upnp_description::child_element;
using upnp_description::child_text;

// `url` resolved against `base`; empty for an empty or unreadable one.
std::string resolved(const std::string &base, const std::string &url) {
    std::string out;
    if (url.empty() || !upnp_description::resolve_url(base, url, &out)) return std::string();
    return out;
}

// The renderer element of `udn` in the tree under `device` whose URLs stay
// on the host, walked without recursion (the parser's depth limit bounds
// the tree, not the stack).
const rcxml::Node *device_of(const rcxml::Node *root, const rcxml::Node *device,
                             const std::string &udn, const char *location) {
    std::vector<const rcxml::Node *> todo{device};
    while (!todo.empty()) {
        const rcxml::Node *d = todo.back();
        todo.pop_back();
        if (!d) continue;
        if (child_text(d, "UDN") == udn &&
            upnp_description::is_renderer_type(child_text(d, "deviceType").c_str()) &&
            upnp_description::urls_on_host(root, d, location))
            return d;
        const rcxml::Node *list = child_element(d, "deviceList");
        for (const rcxml::Node *c = list ? list->first_child : nullptr; c; c = c->next)
            todo.push_back(c);
    }
    return nullptr;
}

}  // namespace

bool describe_renderer(const rcxml::Document &doc, const char *location, const std::string &udn,
                       described_device *out) {
    const rcxml::Node *root = doc.root();
    const rcxml::Node *dev = root && location && !udn.empty()
                                 ? device_of(root, child_element(root, "device"), udn, location)
                                 : nullptr;
    if (!dev) return false;
    described_device d;
    d.udn = udn;
    d.location = location;
    d.device_type = child_text(dev, "deviceType");
    std::string base = child_text(root, "URLBase");
    if (base.empty()) base = location;
    d.friendly_name = child_text(dev, "friendlyName");
    d.manufacturer = child_text(dev, "manufacturer");
    d.model_name = child_text(dev, "modelName");
    d.model_number = child_text(dev, "modelNumber");
    d.presentation_url = resolved(base, child_text(dev, "presentationURL"));
    const rcxml::Node *list = child_element(dev, "serviceList");
    for (const rcxml::Node *s = list ? list->first_child : nullptr; s; s = s->next) {
        described_service svc;
        svc.type = child_text(s, "serviceType");
        svc.id = child_text(s, "serviceId");
        svc.scpd_url = resolved(base, child_text(s, "SCPDURL"));
        svc.control_url = resolved(base, child_text(s, "controlURL"));
        svc.event_url = resolved(base, child_text(s, "eventSubURL"));
        if (svc.type.empty()) continue;  // nothing could ever be routed to it
        d.services.push_back(std::move(svc));
    }
    *out = std::move(d);
    return true;
}

}  // namespace gupnp_adapter
