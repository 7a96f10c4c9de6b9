/*
 * Text crossing between the core and GUPnP. The core speaks XML wire form
 * (entity-escaped values); GUPnP takes and gives plain text and does its
 * own escaping. Also reads the variables out of a LastChange document, and
 * the text of an evented variable whatever form the renderer wrote it in.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>

#include "gupnp_adapter.h"
#include "runtime_services.h"

namespace {

std::string attribute(xmlNode *node, const char *name) {
    xmlChar *v = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    std::string out = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return out;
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

std::string variable_text(xmlNode *variable) {
    bool markup = false;
    for (xmlNode *c = variable->children; c && !markup; c = c->next)
        markup = c->type == XML_ELEMENT_NODE;
    if (!markup) {
        // Text, escaped or in CDATA: its content.
        xmlChar *content = xmlNodeGetContent(variable);
        std::string out = content ? reinterpret_cast<const char *>(content) : "";
        xmlFree(content);
        return out;
    }
    // An Event document written as child elements instead of escaped text:
    // the markup as it stands, which is what the text would have held.
    xmlBuffer *buffer = xmlBufferCreate();
    if (!buffer) return std::string();
    for (xmlNode *c = variable->children; c; c = c->next)
        xmlNodeDump(buffer, variable->doc, c, 0, 0);
    std::string out(reinterpret_cast<const char *>(xmlBufferContent(buffer)),
                    size_t(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return out;
}

std::vector<named_value> lastchange_variables(const char *lastchange) {
    std::vector<named_value> out;
    if (!lastchange || !*lastchange) return out;
    xmlDoc *doc = xmlReadMemory(lastchange, int(strlen(lastchange)), "lastchange.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return out;
    xmlNode *root = xmlDocGetRootElement(doc);
    for (xmlNode *inst = root ? root->children : nullptr; inst; inst = inst->next) {
        if (inst->type != XML_ELEMENT_NODE) continue;
        for (xmlNode *var = inst->children; var; var = var->next) {
            if (var->type != XML_ELEMENT_NODE) continue;
            out.push_back({reinterpret_cast<const char *>(var->name), attribute(var, "val")});
        }
    }
    xmlFreeDoc(doc);
    return out;
}

}  // namespace gupnp_adapter
