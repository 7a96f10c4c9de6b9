/*
 * Reading device descriptions: the children of a description's elements,
 * and the MediaRenderer device in a description's device tree. Used where
 * the adapter reads a description itself (announcements it checks before
 * GUPnP sees them, and description URLs given by the application).
 */
#include <cstring>
#include <string>
#include <string_view>

#include <glib.h>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr std::string_view kRendererPrefix = "urn:schemas-upnp-org:device:MediaRenderer:";

// `url` resolved against `base`, when it is http:// on `host`.
bool http_on_host(const char *base, const std::string &url, const char *host) {
    // Parsed strictly: a URL that reads one way here and another way to
    // libsoup would make the check worthless, so one that is not plainly
    // well formed does not pass.
    GUri *uri = g_uri_parse_relative(nullptr, base, G_URI_FLAGS_NONE, nullptr);
    GUri *resolved =
        uri ? g_uri_parse_relative(uri, url.c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr;
    const char *scheme = resolved ? g_uri_get_scheme(resolved) : nullptr;
    const char *named = resolved ? g_uri_get_host(resolved) : nullptr;
    bool ok =
        scheme && named && !g_ascii_strcasecmp(scheme, "http") && !g_ascii_strcasecmp(named, host);
    if (resolved) g_uri_unref(resolved);
    if (uri) g_uri_unref(uri);
    return ok;
}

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

bool urls_on_host(xmlNode *root, xmlNode *renderer, const char *location) {
    GUri *uri = location ? g_uri_parse(location, G_URI_FLAGS_NONE, nullptr) : nullptr;
    std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    if (uri) g_uri_unref(uri);
    if (host.empty()) return false;
    // Relative URLs are taken against URLBase when there is one, as GUPnP
    // takes them, so URLBase must stay on the host as well.
    std::string base = child_text(root, "URLBase");
    if (base.empty()) {
        base = location;
    } else if (!http_on_host(location, base, host.c_str())) {
        return false;
    }
    xmlNode *list = child_element(renderer, "serviceList");
    for (xmlNode *s = list ? list->children : nullptr; s; s = s->next) {
        if (s->type != XML_ELEMENT_NODE) continue;
        for (const char *field : {"SCPDURL", "controlURL", "eventSubURL"})
            if (!http_on_host(base.c_str(), child_text(s, field), host.c_str())) return false;
    }
    return true;
}

}  // namespace gupnp_adapter
