/*
 * Fuzz target: the propertyset reader, which takes the variables out of a
 * NOTIFY body in one pass without building a document.
 *
 * libxml2 is the oracle for well-formed bodies (no DTD of their own): the
 * variables we read are the element children of the propertyset's
 * children, by local name, in document order; a variable that holds only
 * text has as its value the text libxml2 gives, escaped once (& < > " and
 * ' as entities). On any body the reader stays within its bound and gives
 * names that are never empty.
 *
 * The reader lives in the adapter's folder and includes its header, whose
 * GUPnP declarations come from the installed headers; it calls GLib only.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include <glib.h>

#include "gupnp_adapter.h"

namespace {

using namespace gupnp_adapter;

void ignore_message(void *, xmlErrorPtr) {}

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// libxml2 keeps an undeclared prefix in the name: the part after it.
std::string local_name(const xmlNode *node) {
    std::string name = reinterpret_cast<const char *>(node->name);
    const size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

bool holds_elements(xmlNode *node) {
    for (xmlNode *c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return true;
    return false;
}

struct expected {
    std::string name;
    bool text_only;
    std::string value;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    xmlSetStructuredErrorFunc(nullptr, ignore_message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    std::vector<named_value> ours;
    const propertyset_status status = read_propertyset(body, &ours);
    FUZZ_CHECK(ours.size() <= kPropertysetVariablesMax);
    for (const auto &v : ours) FUZZ_CHECK(!v.name.empty());
    if (status != propertyset_status::done) FUZZ_CHECK(ours.empty());

    if (size == 0 || size > 1 << 20 || std::memchr(data, 0, size)) return 0;
    xmlDoc *doc = xmlReadMemory(body.data(), int(size), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return 0;
    xmlNode *root = xmlDocGetRootElement(doc);
    const bool propertyset = root && !doc->intSubset && local_name(root) == "propertyset";
    if (propertyset) {
        std::vector<expected> theirs;
        for (xmlNode *p = root->children; p; p = p->next) {
            if (p->type != XML_ELEMENT_NODE) continue;
            for (xmlNode *v = p->children; v; v = v->next) {
                // "x:" has no local part and names no variable.
                if (v->type != XML_ELEMENT_NODE || local_name(v).empty()) continue;
                expected e{local_name(v), !holds_elements(v), {}};
                if (e.text_only) {
                    xmlChar *text = xmlNodeGetContent(v);
                    e.value = escaped(text ? reinterpret_cast<const char *>(text) : "");
                    xmlFree(text);
                }
                theirs.push_back(std::move(e));
            }
        }
        if (theirs.size() > kPropertysetVariablesMax) theirs.resize(kPropertysetVariablesMax);
        FUZZ_CHECK(status == propertyset_status::done);
        if (ours.size() != theirs.size())
            std::fprintf(stderr, "%zu variables read, libxml2 has %zu\n", ours.size(),
                         theirs.size());
        FUZZ_CHECK(ours.size() == theirs.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            FUZZ_CHECK(ours[i].name == theirs[i].name);
            if (theirs[i].text_only && ours[i].value != theirs[i].value)
                std::fprintf(stderr, "%s: read \"%s\", libxml2 gives \"%s\"\n",
                             ours[i].name.c_str(), ours[i].value.c_str(), theirs[i].value.c_str());
            if (theirs[i].text_only) FUZZ_CHECK(ours[i].value == theirs[i].value);
        }
    } else if (root && !doc->intSubset) {
        FUZZ_CHECK(status == propertyset_status::other_document);
    }
    xmlFreeDoc(doc);
    return 0;
}
