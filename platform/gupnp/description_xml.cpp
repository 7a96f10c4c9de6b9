/*
 * Reading device descriptions: the children of a description's elements,
 * and the MediaRenderer device in a description's device tree. Used where
 * the adapter reads a description itself (announcements it checks before
 * GUPnP sees them, and description URLs given by the application).
 */
#include <cstring>
#include <string>
#include <string_view>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr std::string_view kRendererPrefix = "urn:schemas-upnp-org:device:MediaRenderer:";

}  // namespace

bool is_renderer_type(const char *type) {
    return type && std::string_view(type).substr(0, kRendererPrefix.size()) == kRendererPrefix;
}

std::string child_text(xmlNode *node, const char *name) {
    for (xmlNode *c = node ? node->children : nullptr; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && !strcmp(reinterpret_cast<const char *>(c->name), name)) {
            xmlChar *t = xmlNodeGetContent(c);
            std::string out = t ? reinterpret_cast<const char *>(t) : "";
            xmlFree(t);
            // Descriptions often pad element text with white space.
            size_t b = out.find_first_not_of(" \t\r\n");
            size_t e = out.find_last_not_of(" \t\r\n");
            return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
        }
    }
    return std::string();
}

xmlNode *child_element(xmlNode *node, const char *name) {
    for (xmlNode *c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && !strcmp(reinterpret_cast<const char *>(c->name), name))
            return c;
    return nullptr;
}

xmlNode *find_renderer(xmlNode *device) {
    if (!device) return nullptr;
    std::string type = child_text(device, "deviceType");
    if (is_renderer_type(type.c_str())) return device;
    xmlNode *list = child_element(device, "deviceList");
    for (xmlNode *c = list ? list->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (xmlNode *hit = find_renderer(c)) return hit;
    }
    return nullptr;
}

}  // namespace gupnp_adapter
