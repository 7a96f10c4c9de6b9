/*
 * How renderctl shows a media server's objects and servers: the line of
 * `browse` and `search` for one item or container, its JSON form, the
 * `servers --json` document, and the choice of the res a queue hands to a
 * renderer. Everything a server sent reaches the terminal through
 * terminal_text and JSON through the JSON writers, so no title or URI can
 * carry a control character out. Nothing here touches the network.
 */
#ifndef RENDERCTL_SERVER_OBJECTS_H
#define RENDERCTL_SERVER_OBJECTS_H

#include <string>
#include <vector>

#include "renderer_info.h"
#include "rendercli_servers.h"

namespace renderctl {

// A server as renderctl keeps it: the renderer record's fields (UDN, name,
// location, manufacturer, model) serve selection and listing alike.
struct ServerInfo {
    RendererInfo record;  // udn, name, location, manufacturer, model
    std::string model_number;
    std::string icon_url;
};

// One line for the terminal: "ID  TITLE  (container, N children)" or
// "ID  TITLE  ARTIST - ALBUM  DURATION  MIME". Every text made safe.
std::string object_line(const rendercli_object &object);

// One JSON object on one line: id, parent, title, class, container, and
// creator, artist, album, genre, track, date, art, child_count, restricted
// and res (an array of uri, protocol_info, mime, size, duration, bitrate,
// sample_frequency, channels, resolution). Absent values are null.
std::string object_json(const rendercli_object &object);

// One line: {"servers": [{"index", "name", "udn", "location", "manufacturer",
// "model", "model_number", "icon"}, ...]}, in listing order.
std::string servers_to_json(const std::vector<ServerInfo> &servers);

// The res a queue sends for an item: the first served over HTTP whose
// MIME type the renderer lists for its kind (aliases and "kind/*" count),
// else, as a fallback, the first served over HTTP at all. -1 when the item
// has none; `reason` says how it was chosen.
int choose_res(const rendercli_object &object, const RendererInfo &renderer, std::string &reason);

// 0 audio, 1 image, 2 video from a upnp:class ("object.item.audioItem...")
// or, failing that, the MIME type of a protocol info; -1 for neither.
int media_class_of_object(const rendercli_object &object, const rendercli_res *res);

}  // namespace renderctl

#endif
