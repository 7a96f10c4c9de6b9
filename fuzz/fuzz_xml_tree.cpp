/*
 * Fuzz target: the XML tree, under small bounds so that every bound is
 * reached. libxml2 is the oracle: a document we read, libxml2 reads
 * strictly as well (the bytes up to the root's end), with as many elements
 * and the same text; an ASCII document we refuse as malformed, with no
 * DOCTYPE or declaration, libxml2 refuses too (or finds a namespace fault:
 * it goes on past those, where we refuse the names). The tree keeps its bounds,
 * and its markup written back reads as the same tree.
 */
#include <libxml/parser.h>

#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "xml_tree.h"

namespace {

constexpr int kStrict = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// libxml2 goes on after a fault: its first one is the one that counts.
// Its namespace errors do not stop it; we refuse the names they are about.
int g_first_error = 0;
bool g_namespace_error = false;

void note_message(void *, xmlErrorPtr error) {
    if (!error) return;
    if (error->domain == XML_FROM_NAMESPACE) g_namespace_error = true;
    if (error->level >= XML_ERR_ERROR && !g_first_error) g_first_error = error->code;
}

rcxml::Limits limits() {
    rcxml::Limits l;
    l.bytes = 16 * 1024;
    l.depth = 8;
    l.elements = 64;
    l.text_bytes = 4096;
    l.attributes = 4;
    return l;
}

size_t their_elements(xmlNode *node) {
    size_t n = 0;
    for (xmlNode *c = node; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) n += 1 + their_elements(c->children);
    return n;
}

// Checks the bounds; returns the number of elements under and with `node`.
size_t check_tree(const rcxml::Node *node, unsigned depth, const rcxml::Limits &l) {
    FUZZ_CHECK(depth <= l.depth);
    FUZZ_CHECK(!node->name.empty() && node->local_at <= node->name.size());
    FUZZ_CHECK(node->attributes.size() <= l.attributes);
    size_t n = 1;
    size_t at = 0;
    for (const rcxml::Node *c = node->first_child; c; c = c->next) {
        FUZZ_CHECK(c->parent == node && c->text_at >= at && c->text_at <= node->text.size());
        at = c->text_at;
        n += check_tree(c, depth + 1, l);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    xmlSetStructuredErrorFunc(nullptr, note_message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const rcxml::Limits l = limits();
    const rcxml::Document doc = rcxml::read(bytes, l);
    const rcxml::Node *root = doc.root();
    if (!root) {
        bool ascii = true;
        for (unsigned char c : bytes) ascii = ascii && c < 0x80 && c != 0;
        const bool plain = ascii && bytes.find("<!") == std::string_view::npos &&
                           bytes.find("<?") == std::string_view::npos;
        if (doc.fault() == rcxml::Fault::kMalformed && plain && size <= l.bytes) {
            g_first_error = 0;
            g_namespace_error = false;
            xmlDoc *theirs = xmlReadMemory(bytes.data(), int(size), nullptr, nullptr, kStrict);
            if (g_namespace_error) {
                xmlFreeDoc(theirs);
                return 0;
            }
            // libxml2 refuses extra content after the root, which is no
            // fault of what came before: no reason to refuse.
            if (theirs || g_first_error == XML_ERR_DOCUMENT_END)
                std::fprintf(stderr, "refused, but libxml2 reads it (first fault %d)\n",
                             g_first_error);
            FUZZ_CHECK(!theirs && g_first_error != XML_ERR_DOCUMENT_END);
        }
        return 0;
    }

    FUZZ_CHECK(doc.root_end() > 0 && doc.root_end() <= size);
    FUZZ_CHECK(check_tree(root, 1, l) == doc.elements());
    FUZZ_CHECK(doc.elements() <= l.elements);

    xmlDoc *theirs = xmlReadMemory(bytes.data(), int(doc.root_end()), nullptr, nullptr, kStrict);
    if (!theirs) std::fprintf(stderr, "read, but libxml2 refuses the bytes up to the root's end\n");
    FUZZ_CHECK(theirs != nullptr);
    xmlNode *their_root = xmlDocGetRootElement(theirs);
    FUZZ_CHECK(their_root != nullptr);
    FUZZ_CHECK(their_elements(their_root) == doc.elements());
    xmlChar *content = xmlNodeGetContent(their_root);
    const std::string their_content = content ? reinterpret_cast<const char *>(content) : "";
    xmlFree(content);
    if (rcxml::content(root) != their_content)
        std::fprintf(stderr, "text \"%s\", libxml2 gives \"%s\"\n", rcxml::content(root).c_str(),
                     their_content.c_str());
    FUZZ_CHECK(rcxml::content(root) == their_content);
    xmlFreeDoc(theirs);

    // The markup written back is the same tree again.
    const std::string again =
        "<" + root->name + ">" + rcxml::inner_markup(root) + "</" + root->name + ">";
    rcxml::Limits roomy = l;
    roomy.bytes = again.size() + 1;
    const rcxml::Document reread = rcxml::read(again, roomy);
    FUZZ_CHECK(reread.root() != nullptr);
    FUZZ_CHECK(reread.elements() == doc.elements());
    FUZZ_CHECK(rcxml::content(reread.root()) == rcxml::content(root));
    FUZZ_CHECK(rcxml::inner_markup(reread.root()) == rcxml::inner_markup(root));
    return 0;
}
