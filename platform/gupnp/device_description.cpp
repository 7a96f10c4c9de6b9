/*
 * A renderer's record as its description tells it: the device element of
 * the announced UDN (the root device or an embedded one), its names, and
 * its services with their SCPD, control and event URLs resolved against
 * URLBase, or against the description's own location when there is none
 * (as upnp_description::urls_on_host takes them). Only a device element
 * whose URLs all stay on the location's host makes a record: a made-up
 * tree may hold the announced UDN twice, once with URLs elsewhere.
 */
#include <glib.h>

#include <string>
#include <vector>

#include "description_records.h"

namespace gupnp_adapter {

namespace {

using upnp_description::child_element;
using upnp_description::child_text;

// `url` resolved against `base`; empty for an empty or unreadable one.
std::string resolved(const std::string &base, const std::string &url) {
    if (url.empty()) return std::string();
    char *text = g_uri_resolve_relative(base.c_str(), url.c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The renderer element of `udn` in the tree under `device` whose URLs stay
// on the host, walked without recursion (the parser's depth limit bounds
// the tree, not the stack).
xmlNode *device_of(xmlNode *root, xmlNode *device, const std::string &udn, const char *location) {
    std::vector<xmlNode *> todo{device};
    while (!todo.empty()) {
        xmlNode *d = todo.back();
        todo.pop_back();
        if (!d) continue;
        if (child_text(d, "UDN") == udn &&
            upnp_description::is_renderer_type(child_text(d, "deviceType").c_str()) &&
            upnp_description::urls_on_host(root, d, location))
            return d;
        xmlNode *list = child_element(d, "deviceList");
        for (xmlNode *c = list ? list->children : nullptr; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) todo.push_back(c);
    }
    return nullptr;
}

}  // namespace

bool describe_renderer(xmlDoc *doc, const char *location, const std::string &udn,
                       described_device *out) {
    xmlNode *root = doc ? xmlDocGetRootElement(doc) : nullptr;
    xmlNode *dev = root && location && !udn.empty()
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
    xmlNode *list = child_element(dev, "serviceList");
    for (xmlNode *s = list ? list->children : nullptr; s; s = s->next) {
        if (s->type != XML_ELEMENT_NODE) continue;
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
