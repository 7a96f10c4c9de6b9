/*
 * Media servers in a device description: the MediaServer device (root or
 * embedded, any version) with the announced UDN, its names and model,
 * its best icon and its ContentDirectory's control and event URLs.
 *
 * As for renderers, a server is only taken when every URL we would act
 * on stays on the description's host (http://, any port): URLBase, the
 * ContentDirectory's control and event URLs. An icon elsewhere is left
 * out rather than the server refused: the application would fetch it.
 * Texts are cut at kServerTextMax bytes (on a character boundary); the
 * tree's depth and the number of devices and icons walked are bounded.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http_url.h"
#include "upnp_description.h"

namespace upnp_description {

namespace {

constexpr char kServerPrefix[] = "urn:schemas-upnp-org:device:MediaServer:";
constexpr char kDirectoryPrefix[] = "urn:schemas-upnp-org:service:ContentDirectory:";
constexpr int kDepthMax = 8;
constexpr int kDevicesMax = 64;
constexpr int kIconsMax = 32;
constexpr int kServicesMax = 32;

bool begins(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool element_named(const rcxml::Node *node, const char *name) {
    return rcxml::local_name(node) == name;
}

// Cut to at most kServerTextMax bytes without splitting a UTF-8 sequence.
std::string bounded(std::string text) {
    if (text.size() <= kServerTextMax) return text;
    size_t end = kServerTextMax;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// The MediaServer of this UDN at or below `device`.
const rcxml::Node *find_server(const rcxml::Node *device, const std::string &udn, int depth,
                               int *walked) {
    if (!device || depth > kDepthMax || ++*walked > kDevicesMax) return nullptr;
    if (begins(child_text(device, "deviceType"), kServerPrefix) && child_text(device, "UDN") == udn)
        return device;
    const rcxml::Node *list = child_element(device, "deviceList");
    for (const rcxml::Node *c = list ? list->first_child : nullptr; c; c = c->next) {
        if (!element_named(c, "device")) continue;
        if (const rcxml::Node *hit = find_server(c, udn, depth + 1, walked)) return hit;
    }
    return nullptr;
}

// `url` resolved against `base`, when that is http:// on `host`; "" when
// it is not.
std::string on_host(const std::string &base, const std::string &url, const char *host) {
    std::string out;
    if (url.empty() || !http_on_host(base.c_str(), url, host) || !resolve_url(base, url, &out))
        return "";
    return out;
}

// PNG before JPEG before any other type, then the larger. 64 bits on
// every target: a side is up to 65535, so an area needs 32 bits unsigned,
// and the kind sits above it.
int64_t icon_rank(const rcxml::Node *icon) {
    const std::string type = child_text(icon, "mimetype");
    const int64_t kind = type == "image/png" ? 3 : type == "image/jpeg" ? 2 : 1;
    const long width = std::strtol(child_text(icon, "width").c_str(), nullptr, 10);
    const long height = std::strtol(child_text(icon, "height").c_str(), nullptr, 10);
    const int64_t w = width > 0 && width < 65536 ? width : 0;
    const int64_t h = height > 0 && height < 65536 ? height : 0;
    return kind * (int64_t(1) << 32) + w * h;
}

std::string best_icon(const rcxml::Node *server, const std::string &base, const char *host) {
    const rcxml::Node *list = child_element(server, "iconList");
    std::string best;
    int64_t best_rank = -1;
    int seen = 0;
    for (const rcxml::Node *i = list ? list->first_child : nullptr; i && seen < kIconsMax;
         i = i->next) {
        if (!element_named(i, "icon")) continue;
        ++seen;
        const std::string url = on_host(base, child_text(i, "url"), host);
        if (url.empty() || url.size() > kServerTextMax) continue;
        const int64_t rank = icon_rank(i);
        if (rank > best_rank) {
            best_rank = rank;
            best = url;
        }
    }
    return best;
}

}  // namespace

bool is_server_type(const char *type) {
    return type && std::strncmp(type, kServerPrefix, sizeof kServerPrefix - 1) == 0;
}

bool read_server(const rcxml::Document &doc, const char *location, const std::string &udn,
                 server_fields *out) {
    const rcxml::Node *root = doc.root();
    if (!root || !location || udn.empty() || udn.size() > kServerTextMax) return false;
    rc_http::url_parts parts;
    if (rc_http::split_http_url(location, &parts) != rc_http::url_error::none) return false;
    const std::string host = parts.host;
    if (host.empty()) return false;
    int walked = 0;
    const rcxml::Node *server = find_server(child_element(root, "device"), udn, 0, &walked);
    if (!server) return false;

    std::string base = child_text(root, "URLBase");
    if (base.empty())
        base = location;
    else if (!http_on_host(location, base, host.c_str()))
        return false;

    server_fields f;
    const rcxml::Node *list = child_element(server, "serviceList");
    int services = 0;
    for (const rcxml::Node *s = list ? list->first_child : nullptr; s && services < kServicesMax;
         s = s->next) {
        if (!element_named(s, "service")) continue;
        ++services;
        const std::string type = child_text(s, "serviceType");
        if (!begins(type, kDirectoryPrefix)) continue;
        f.control_url = on_host(base, child_text(s, "controlURL"), host.c_str());
        f.event_url = on_host(base, child_text(s, "eventSubURL"), host.c_str());
        f.directory_type = bounded(type);
        break;
    }
    // Without a ContentDirectory on the host there is nothing to browse.
    if (f.control_url.empty() || f.event_url.empty()) return false;
    if (f.control_url.size() > kServerTextMax || f.event_url.size() > kServerTextMax) return false;
    f.udn = udn;
    f.device_type = bounded(child_text(server, "deviceType"));
    f.friendly_name = bounded(child_text(server, "friendlyName"));
    f.manufacturer = bounded(child_text(server, "manufacturer"));
    f.model_name = bounded(child_text(server, "modelName"));
    f.model_number = bounded(child_text(server, "modelNumber"));
    f.icon_url = best_icon(server, base, host.c_str());
    *out = std::move(f);
    return true;
}

}  // namespace upnp_description
