/*
 * Reading UPnP device descriptions, as the library does itself before the
 * stack sees a renderer: the document (bytes after its root element
 * ignored), the children of its elements, the MediaRenderer devices of its
 * device tree, and whether their service URLs stay on the description's
 * host; and the table of a service's actions taken from its SCPD. Plain
 * libxml2 and GLib's URI parser: no stack in here, so the fuzz
 * build compiles it as it stands.
 */
#ifndef UPNP_DESCRIPTION_H
#define UPNP_DESCRIPTION_H

#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <vector>

namespace upnp_description {

// The largest description read; real ones are a few kilobytes.
constexpr size_t kDescriptionMax = 256 * 1024;

// The document in `data`, or null when it is not well-formed XML. Bytes
// after the root element's end (some renderers send a stray NUL, a second
// line ending or other debris there) are ignored; everything up to it must
// be well formed. Network access is off. The caller frees the document.
xmlDoc *read_document(const char *data, size_t size, const char *url);

bool is_renderer_type(const char *type);
// The text of the first child element named `name`, without the white
// space around it; empty when there is none.
std::string child_text(xmlNode *node, const char *name);
xmlNode *child_element(xmlNode *node, const char *name);
// The first MediaRenderer device in the tree (root or embedded).
xmlNode *find_renderer(xmlNode *device);

// Whether URLBase and every SCPD, control and event URL of the renderer's
// services are http:// on the host of `location`, the description's own
// URL (any port): otherwise a device could have us fetch from, post to and
// subscribe at a host of its choosing.
bool urls_on_host(xmlNode *root, xmlNode *renderer, const char *location);
// Whether `url`, resolved against `base`, is http:// on `host`.
bool http_on_host(const char *base, const std::string &url, const char *host);

// The UDNs of every MediaRenderer of the document's device tree (root and
// embedded) whose URLs stay on the location's host; those that have a UDN
// but leave the host go to `refused` when it is given.
std::vector<std::string> renderers_in(xmlDoc *doc, const char *location,
                                      std::vector<std::string> *refused);

// Media servers (server_description.cpp). What a description says of
// one: texts as the document holds them (unescaped), each at most
// kServerTextMax bytes; URLs absolute.
constexpr size_t kServerTextMax = 1024;
struct server_fields {
    std::string udn, device_type;
    std::string friendly_name, manufacturer, model_name, model_number;
    std::string icon_url;                                // the best icon on the host, or ""
    std::string directory_type, control_url, event_url;  // its ContentDirectory
};
bool is_server_type(const char *type);
// The MediaServer device of this UDN in the tree (root or embedded), when
// URLBase and its ContentDirectory's control and event URLs are http:// on
// the host of `location`; false otherwise, *out untouched.
bool read_server(xmlDoc *doc, const char *location, const std::string &udn, server_fields *out);

// A service's actions as its SCPD lists them (action_table.cpp): appends
// one action and its out-arguments to `table`; nameless actions and
// arguments are left out.
void add_action(std::string *table, const char *name, const std::vector<const char *> &out_args);
// The out-arguments of `action` in `table`, each NUL-terminated, the last
// followed by an empty one; null when the table does not list it.
const char *find_action(const std::string &table, const char *action);

}  // namespace upnp_description

#endif
