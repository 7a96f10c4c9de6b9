/*
 * A description's bytes as a document, read with the library's XML tree.
 * Strict XML up to the root element's end, with one allowance: what
 * follows the root is ignored. A home theatre seen in the field sends
 * bytes after `</root>`, and the tree stops reading at the root's end
 * tag, so that debris is never looked at; nothing before it is forgiven.
 */
#include "upnp_description.h"

namespace upnp_description {

rcxml::Limits description_limits() {
    rcxml::Limits limits;
    limits.bytes = kDescriptionMax;
    limits.depth = 64;
    limits.elements = 8192;
    limits.text_bytes = kDescriptionMax;
    limits.attributes = 32;
    return limits;
}

rcxml::Document read_document(const char *data, size_t size) {
    if (!data || size == 0) return rcxml::Document();
    return rcxml::read(std::string_view(data, size), description_limits());
}

}  // namespace upnp_description
