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

bool named(const xmlNode *node, const char *name) {
    return node->type == XML_ELEMENT_NODE &&
           !strcmp(reinterpret_cast<const char *>(node->name), name);
}

}  // namespace

bool is_renderer_type(const char *type) {
    return type && std::string_view(type).substr(0, kRendererPrefix.size()) == kRendererPrefix;
}

std::string child_text(xmlNode *node, const char *name) {
    xmlNode *c = child_element(node, name);
    if (!c) return std::string();
    xmlChar *t = xmlNodeGetContent(c);
    std::string out = t ? reinterpret_cast<const char *>(t) : "";
    xmlFree(t);
    // Descriptions often pad element text with white space.
    size_t b = out.find_first_not_of(" \t\r\n");
    size_t e = out.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

xmlNode *child_element(xmlNode *node, const char *name) {
    for (xmlNode *c = node ? node->children : nullptr; c; c = c->next)
        if (named(c, name)) return c;
    return nullptr;
}

xmlNode *find_renderer(xmlNode *device) {
    // The parser's depth limit bounds the recursion.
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

std::vector<std::string> renderers_in(xmlDoc *doc, const char *location,
                                      std::vector<std::string> *refused) {
    std::vector<std::string> out;
    xmlNode *root = doc ? xmlDocGetRootElement(doc) : nullptr;
    std::vector<xmlNode *> todo{child_element(root, "device")};
    while (!todo.empty()) {
        xmlNode *device = todo.back();
        todo.pop_back();
        if (!device) continue;
        if (is_renderer_type(child_text(device, "deviceType").c_str())) {
            std::string udn = child_text(device, "UDN");
            if (!udn.empty() && urls_on_host(root, device, location))
                out.push_back(udn);
            else if (!udn.empty() && refused)
                refused->push_back(udn);
        }
        xmlNode *list = child_element(device, "deviceList");
        for (xmlNode *c = list ? list->children : nullptr; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) todo.push_back(c);
    }
    return out;
}

}  // namespace upnp_description
