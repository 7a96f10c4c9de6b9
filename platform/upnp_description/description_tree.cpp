/*
 * The device tree of a description: element children and their text, and
 * the MediaRenderer devices in it.
 */
#include <cstring>
#include <string>
#include <string_view>

#include "upnp_description.h"

namespace upnp_description {

namespace {

constexpr std::string_view kRendererPrefix = "urn:schemas-upnp-org:device:MediaRenderer:";

}  // namespace

bool is_renderer_type(const char *type) {
    return type && std::string_view(type).substr(0, kRendererPrefix.size()) == kRendererPrefix;
}

std::string child_text(const rcxml::Node *node, const char *name) {
    const rcxml::Node *c = child_element(node, name);
    if (!c) return std::string();
    const std::string out = rcxml::content(c);
    // Descriptions often pad element text with white space.
    size_t b = out.find_first_not_of(" \t\r\n");
    size_t e = out.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

const rcxml::Node *child_element(const rcxml::Node *node, const char *name) {
    return name ? rcxml::child(node, name) : nullptr;
}

const rcxml::Node *find_renderer(const rcxml::Node *device) {
    // The tree's depth bound bounds the recursion.
    if (!device) return nullptr;
    std::string type = child_text(device, "deviceType");
    if (is_renderer_type(type.c_str())) return device;
    const rcxml::Node *list = child_element(device, "deviceList");
    for (const rcxml::Node *c = list ? list->first_child : nullptr; c; c = c->next)
        if (const rcxml::Node *hit = find_renderer(c)) return hit;
    return nullptr;
}

std::vector<std::string> renderers_in(const rcxml::Document &doc, const char *location,
                                      std::vector<std::string> *refused) {
    std::vector<std::string> out;
    const rcxml::Node *root = doc.root();
    std::vector<const rcxml::Node *> todo{child_element(root, "device")};
    while (!todo.empty()) {
        const rcxml::Node *device = todo.back();
        todo.pop_back();
        if (!device) continue;
        if (is_renderer_type(child_text(device, "deviceType").c_str())) {
            std::string udn = child_text(device, "UDN");
            if (!udn.empty() && urls_on_host(root, device, location))
                out.push_back(udn);
            else if (!udn.empty() && refused)
                refused->push_back(udn);
        }
        const rcxml::Node *list = child_element(device, "deviceList");
        for (const rcxml::Node *c = list ? list->first_child : nullptr; c; c = c->next)
            todo.push_back(c);
    }
    return out;
}

}  // namespace upnp_description
