/*
 * Text crossing between the core and GUPnP. The core speaks XML wire form
 * (entity-escaped values); GUPnP takes and gives plain text and does its
 * own escaping. Also reads the variables out of a LastChange document, and
 * the text of an evented variable whatever form the renderer wrote it in.
 */
#include <cstring>
#include <string>

#include "gupnp_adapter.h"
#include "http_limits.h"
#include "runtime_services.h"
#include "xml_tree.h"

namespace {

// A LastChange comes inside an event's body, and is bounded as that is.
rcxml::Limits lastchange_limits() {
    rcxml::Limits limits;
    limits.bytes = rc_http::limits::event_body_bytes;
    limits.text_bytes = rc_http::limits::event_body_bytes;
    limits.depth = 32;
    limits.elements = 16384;
    limits.attributes = 32;
    return limits;
}

}  // namespace

namespace gupnp_adapter {

std::string escape_once(const char *text) {
    std::string out;
    if (!text) return out;
    // The runtime's escaper, so the two directions agree exactly: XML's
    // five predefined entities, which the core's unescaper and every XML
    // reader (GUPnP's libxml2, a renderer's SOAP parser) decode in text.
    const size_t length = strlen(text);
    out.resize(xml_escaped_length(text, length, 1));
    xml_escape_into(text, length, 1, &out[0]);
    return out;
}

std::string unescape_once(const char *text) {
    if (!text) return std::string();
    // The core's own unescaper, so the two directions agree exactly.
    char *copy = slab_dstrdup(text, "upnpapi_gupnp", __LINE__);
    if (!copy) return std::string(text);
    MiniXML_unescape_chars(&copy);
    std::string out = copy ? copy : "";
    slab_cbcontext_free(copy, "upnpapi_gupnp", __LINE__);
    return out;
}

std::string variable_text(const rcxml::Node *variable) {
    if (!variable) return std::string();
    // Text, escaped or in CDATA: its content. An Event document written as
    // child elements instead of escaped text: the markup as it stands,
    // which is what the text would have held.
    if (!variable->first_child) return variable->text;
    return rcxml::inner_markup(variable);
}

std::vector<named_value> lastchange_variables(const char *lastchange) {
    std::vector<named_value> out;
    if (!lastchange || !*lastchange) return out;
    const rcxml::Document doc = rcxml::read(lastchange, lastchange_limits());
    const rcxml::Node *root = doc.root();
    for (const rcxml::Node *inst = root ? root->first_child : nullptr; inst; inst = inst->next) {
        for (const rcxml::Node *var = inst->first_child; var; var = var->next) {
            const std::string *value = rcxml::attribute(var, "val");
            out.push_back({std::string(rcxml::local_name(var)), value ? *value : std::string()});
        }
    }
    return out;
}

}  // namespace gupnp_adapter
