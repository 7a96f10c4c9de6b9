/*
 * Fuzz target: the DIDL-Lite reader of media-server results. Every input
 * must stay within the reader's bounds (objects, res, bytes per field),
 * and hold no field with blanks at its ends. Where libxml2 finds the
 * input well-formed (and it declares no entities of its own), the reader
 * must agree with libxml2's tree on the objects of the root: how many,
 * their kinds, ids and titles. The document of each object alone (its
 * element within the root's tags) reads back as that one object.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "rendercli_content/didl_objects.h"

namespace {

std::string local(const xmlChar *name) {
    const std::string n = reinterpret_cast<const char *>(name);
    const size_t colon = n.rfind(':');
    return colon == std::string::npos ? n : n.substr(colon + 1);
}

std::string folded_content(xmlNode *node) {
    xmlChar *content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char *>(content) : "";
    xmlFree(content);
    content::fold_blanks(&text);
    return text;
}

bool trimmed(const std::string &s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

void check_bounds(const content::didl_result &r, const content::didl_limits &limits) {
    FUZZ_CHECK(r.objects.size() <= limits.max_objects);
    for (const auto &o : r.objects) {
        FUZZ_CHECK(o.res.size() <= limits.max_res);
        for (const std::string *field :
             {&o.id, &o.parent_id, &o.title, &o.artist, &o.album, &o.upnp_class}) {
            FUZZ_CHECK(field->size() <= limits.max_field_bytes);
            FUZZ_CHECK(trimmed(*field));
        }
        for (const auto &res : o.res) FUZZ_CHECK(res.uri.size() <= limits.max_field_bytes);
    }
}

void compare_with_libxml2(const std::string &text, const content::didl_result &r,
                          const content::didl_limits &limits) {
    if (r.too_deep || r.objects_cut || text.find("<!DOCTYPE") != std::string::npos) return;
    xmlDoc *doc = xmlReadMemory(text.data(), int(text.size()), "fuzz.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return;
    xmlNode *root = xmlDocGetRootElement(doc);
    if (root != nullptr && local(root->name) == "DIDL-Lite") {
        FUZZ_CHECK(r.is_didl);
        size_t i = 0;
        for (xmlNode *obj = root->children; obj != nullptr; obj = obj->next) {
            if (obj->type != XML_ELEMENT_NODE) continue;
            const std::string kind = local(obj->name);
            if (kind != "item" && kind != "container") continue;
            FUZZ_CHECK(i < r.objects.size());
            const content::didl_object &got = r.objects[i++];
            FUZZ_CHECK(got.container == (kind == "container"));
            for (xmlAttr *a = obj->properties; a != nullptr; a = a->next)
                if (local(a->name) == "id" && !r.fields_cut) {
                    xmlChar *v = xmlNodeListGetString(doc, a->children, 1);
                    std::string id = v ? reinterpret_cast<const char *>(v) : "";
                    xmlFree(v);
                    content::fold_blanks(&id);
                    FUZZ_CHECK(got.id == id);
                    break;
                }
            for (xmlNode *f = obj->children; f != nullptr; f = f->next) {
                if (f->type != XML_ELEMENT_NODE || local(f->name) != "title") continue;
                const std::string title = folded_content(f);
                if (title.size() < limits.max_field_bytes / 2) FUZZ_CHECK(got.title == title);
                break;
            }
        }
        FUZZ_CHECK(i == r.objects.size());
    }
    xmlFreeDoc(doc);
}

void check_own_documents(const std::string &text, const content::didl_result &r,
                         const content::didl_limits &limits) {
    for (const auto &o : r.objects) {
        const std::string own = content::object_document(text, r, o);
        FUZZ_CHECK(own.size() <= text.size() + r.root_name.size() + 3);
        if (own.empty()) continue;
        const content::didl_result again = content::read_didl_objects(own, limits);
        FUZZ_CHECK(again.is_didl);
        FUZZ_CHECK(again.objects.size() == 1);
        FUZZ_CHECK(again.objects[0].container == o.container);
        FUZZ_CHECK(again.objects[0].id == o.id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    content::didl_limits limits;
    limits.max_objects = 64;
    limits.max_res = 4;
    limits.max_field_bytes = 256;
    const content::didl_result r = content::read_didl_objects(text, limits);
    check_bounds(r, limits);
    compare_with_libxml2(text, r, limits);
    check_own_documents(text, r, limits);
    return 0;
}
