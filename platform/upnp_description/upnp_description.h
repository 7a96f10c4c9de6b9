/*
 * Reading UPnP device descriptions, as the library does itself before the
 * stack sees a renderer: the document (bytes after its root element
 * ignored), the children of its elements, the MediaRenderer devices of its
 * device tree, and whether their service URLs stay on the description's
 * host; and the table of a service's actions taken from its SCPD. On the
 * library's XML tree (platform/xml/) and the HTTP module's URL splitter:
 * no stack in here, so every build, the fuzz and cross builds included,
 * compiles it as it stands.
 */
#ifndef UPNP_DESCRIPTION_H
#define UPNP_DESCRIPTION_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "xml_tree.h"

namespace upnp_description {

// The largest description read; real ones are a few kilobytes.
constexpr size_t kDescriptionMax = 256 * 1024;

// How far a description's tree may go: its bytes, and room for embedded
// devices many levels down (real ones nest two or three).
rcxml::Limits description_limits();

// The document in `data`; its root() is null when it is not well-formed
// XML or passes a bound. Bytes after the root element's end (some
// renderers send a stray NUL, a second line ending or other debris there)
// are ignored; everything up to it must be well formed. No DTD is read.
rcxml::Document read_document(const char *data, size_t size);

bool is_renderer_type(const char *type);
// The text of the first child element named `name`, without the white
// space around it; empty when there is none.
std::string child_text(const rcxml::Node *node, const char *name);
const rcxml::Node *child_element(const rcxml::Node *node, const char *name);
// The first MediaRenderer device in the tree (root or embedded).
const rcxml::Node *find_renderer(const rcxml::Node *device);

// Whether URLBase and every SCPD, control and event URL of the renderer's
// services are http:// on the host of `location`, the description's own
// URL (any port): otherwise a device could have us fetch from, post to and
// subscribe at a host of its choosing.
bool urls_on_host(const rcxml::Node *root, const rcxml::Node *renderer, const char *location);
// Whether `url`, resolved against `base`, is http:// on `host`.
// `base` must be an http URL the HTTP client can read; a URL with a byte
// outside printable ASCII or a broken %-escape passes nowhere.
bool http_on_host(const char *base, const std::string &url, const char *host);
// `url` resolved against the absolute `base` (RFC 3986, 5.2) into `out`;
// false for a base that is not absolute or either text not plain (see
// above).
bool resolve_url(std::string_view base, std::string_view url, std::string *out);

// The UDNs of every MediaRenderer of the document's device tree (root and
// embedded) whose URLs stay on the location's host; those that have a UDN
// but leave the host go to `refused` when it is given.
std::vector<std::string> renderers_in(const rcxml::Document &doc, const char *location,
                                      std::vector<std::string> *refused);

// An SCPD is read as a description is (read_document, the same bounds).
// The table of its actions (scpd_actions.cpp): each action of actionList
// by its name, with the names of its arguments whose direction is "out",
// in their order (add_action's rules apply).
std::string scpd_action_table(const rcxml::Node *root);
// The stateVariable of serviceStateTable whose name is `name`; null if none.
const rcxml::Node *state_variable(const rcxml::Node *root, const char *name);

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
bool read_server(const rcxml::Document &doc, const char *location, const std::string &udn,
                 server_fields *out);

// A service's actions as its SCPD lists them (action_table.cpp): appends
// one action and its out-arguments to `table`; nameless actions and
// arguments are left out.
void add_action(std::string *table, const char *name, const std::vector<const char *> &out_args);
// The out-arguments of `action` in `table`, each NUL-terminated, the last
// followed by an empty one; null when the table does not list it.
const char *find_action(const std::string &table, const char *action);

}  // namespace upnp_description

#endif
