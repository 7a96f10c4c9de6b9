/*
 * The tree of xml_tree.h, built from expat's callbacks. Expat runs without
 * namespace processing: names keep their prefixes as written and the local
 * name is what follows the last colon, so an undeclared prefix (common in
 * renderers' documents) is no error. Every bound is checked in the
 * callback that would cross it, which stops the parser at once.
 */
#include "xml_tree.h"

#include <expat.h>

#include <climits>
#include <new>
#include <vector>

namespace rcxml {

namespace {

struct Open {
    Node *node;
    Node *last_child;
};

struct Builder {
    XML_Parser parser = nullptr;
    const Limits *limits = nullptr;
    std::deque<Node> *nodes = nullptr;
    std::vector<Open> open;
    size_t text_bytes = 0;
    Fault fault = Fault::kNone;
    bool root_closed = false;
    size_t root_end = 0;

    void stop(Fault why) {
        if (fault == Fault::kNone) fault = why;
        XML_StopParser(parser, XML_FALSE);
    }
    bool take_text(size_t n) {
        if (n > limits->text_bytes - text_bytes) {
            stop(Fault::kText);
            return false;
        }
        text_bytes += n;
        return true;
    }
};

// A name as namespaces allow it, whether or not its prefix is declared:
// at most one colon, with a name on either side. Expat checked the rest
// of it; what follows the colon must also be fit to start a name (not a
// digit, '-', '.', U+00B7 or a combining mark).
bool qualified_name(std::string_view name) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) return true;
    if (colon == 0 || colon + 1 == name.size() || name.find(':', colon + 1) != name.npos)
        return false;
    const std::string_view local = name.substr(colon + 1);
    const auto b = [&](size_t i) {
        return i < local.size() ? static_cast<unsigned char>(local[i]) : 0u;
    };
    const unsigned c = b(0);
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') return false;
    if (c == 0xc2 && b(1) == 0xb7) return false;                   // U+00B7
    if ((c == 0xcc) || (c == 0xcd && b(1) <= 0xaf)) return false;  // U+0300 to U+036F
    if (c == 0xe2 && ((b(1) == 0x80 && b(2) == 0xbf) || (b(1) == 0x81 && b(2) == 0x80)))
        return false;  // U+203F, U+2040
    return true;
}

size_t local_start(const std::string &name) {
    const size_t colon = name.rfind(':');
    return colon == std::string::npos ? 0 : colon + 1;
}

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **atts) {
    auto *b = static_cast<Builder *>(data);
    if (b->fault != Fault::kNone) return;
    if (b->open.size() >= b->limits->depth) return b->stop(Fault::kDepth);
    if (b->nodes->size() >= b->limits->elements) return b->stop(Fault::kElements);
    if (!qualified_name(name)) return b->stop(Fault::kMalformed);
    size_t count = 0;
    size_t value_bytes = 0;
    for (const XML_Char **a = atts; a[0]; a += 2) {
        if (!qualified_name(a[0])) return b->stop(Fault::kMalformed);
        ++count;
        value_bytes += std::char_traits<char>::length(a[1]);
    }
    if (count > b->limits->attributes) return b->stop(Fault::kAttributes);
    if (!b->take_text(value_bytes)) return;

    b->nodes->emplace_back();
    Node &n = b->nodes->back();
    n.name = name;
    n.local_at = local_start(n.name);
    n.attributes.reserve(count);
    for (const XML_Char **a = atts; a[0]; a += 2) n.attributes.push_back({a[0], a[1]});
    if (!b->open.empty()) {
        Open &parent = b->open.back();
        n.parent = parent.node;
        n.text_at = parent.node->text.size();
        if (parent.last_child)
            parent.last_child->next = &n;
        else
            parent.node->first_child = &n;
        parent.last_child = &n;
    }
    b->open.push_back({&n, nullptr});
}

void XMLCALL on_end(void *data, const XML_Char *) {
    auto *b = static_cast<Builder *>(data);
    if (b->fault != Fault::kNone || b->open.empty()) return;
    b->open.pop_back();
    if (b->open.empty()) {
        // The root is complete: what follows it is not read at all.
        b->root_closed = true;
        b->root_end =
            size_t(XML_GetCurrentByteIndex(b->parser) + XML_GetCurrentByteCount(b->parser));
        XML_StopParser(b->parser, XML_FALSE);
    }
}

void XMLCALL on_text(void *data, const XML_Char *s, int len) {
    auto *b = static_cast<Builder *>(data);
    if (b->fault != Fault::kNone || b->open.empty() || len <= 0) return;
    if (!b->take_text(size_t(len))) return;
    b->open.back().node->text.append(s, size_t(len));
}

// A DOCTYPE may only name an external DTD (never read); one with an
// internal subset could declare entities, and is refused before it starts.
void XMLCALL on_doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *,
                        int has_internal_subset) {
    auto *b = static_cast<Builder *>(data);
    if (has_internal_subset) b->stop(Fault::kDoctype);
}

// The XML declaration's version is "1." and digits; expat takes any text.
void XMLCALL on_declaration(void *data, const XML_Char *version, const XML_Char *, int) {
    if (!version) return;  // a text declaration: none in a document
    const std::string_view v = version;
    bool ok = v.size() > 2 && v.substr(0, 2) == "1.";
    for (size_t i = 2; ok && i < v.size(); ++i) ok = v[i] >= '0' && v[i] <= '9';
    if (!ok) static_cast<Builder *>(data)->stop(Fault::kMalformed);
}

// Unreachable with the internal subset refused; kept so that no entity
// declaration can ever be taken, whatever reaches the parser.
void XMLCALL on_entity(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                       const XML_Char *, const XML_Char *, const XML_Char *) {
    static_cast<Builder *>(data)->stop(Fault::kDoctype);
}

// A reference to an entity nobody declared, in a document that names an
// external DTD (expat lets those pass unread): refused, as no reader of
// ours could say what it stands for.
void XMLCALL on_skipped(void *data, const XML_Char *, int) {
    static_cast<Builder *>(data)->stop(Fault::kMalformed);
}

void escape_into(std::string *out, std::string_view text, bool in_attribute) {
    for (char c : text) {
        switch (c) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '"':
            if (in_attribute) {
                *out += "&quot;";
                break;
            }
            *out += c;
            break;
        case '\r': *out += "&#13;"; break;
        default: *out += c;
        }
    }
}

void markup_of(std::string *out, const Node *node);

void inner_into(std::string *out, const Node *node) {
    size_t at = 0;
    for (const Node *c = node->first_child; c; c = c->next) {
        escape_into(out, std::string_view(node->text).substr(at, c->text_at - at), false);
        at = c->text_at;
        markup_of(out, c);
    }
    escape_into(out, std::string_view(node->text).substr(at), false);
}

// The recursion is as deep as the tree, which Limits::depth bounds.
void markup_of(std::string *out, const Node *node) {
    *out += '<';
    *out += node->name;
    for (const Attribute &a : node->attributes) {
        *out += ' ';
        *out += a.name;
        *out += "=\"";
        escape_into(out, a.value, true);
        *out += '"';
    }
    if (!node->first_child && node->text.empty()) {
        *out += "/>";
        return;
    }
    *out += '>';
    inner_into(out, node);
    *out += "</";
    *out += node->name;
    *out += '>';
}

void content_into(std::string *out, const Node *node) {
    size_t at = 0;
    for (const Node *c = node->first_child; c; c = c->next) {
        out->append(node->text, at, c->text_at - at);
        at = c->text_at;
        content_into(out, c);
    }
    out->append(node->text, at, std::string::npos);
}

}  // namespace

Document read(std::string_view bytes, const Limits &limits, const char *encoding) {
    Document doc;
    if (bytes.empty()) return doc;
    if (bytes.size() > limits.bytes || bytes.size() > size_t(INT_MAX)) {
        doc.fault_ = Fault::kTooLarge;
        return doc;
    }
    XML_Parser parser = XML_ParserCreate(encoding);
    if (!parser) {
        doc.fault_ = Fault::kNoMemory;
        return doc;
    }
    Builder b;
    b.parser = parser;
    b.limits = &limits;
    b.nodes = &doc.nodes_;
    XML_SetUserData(parser, &b);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    XML_SetXmlDeclHandler(parser, on_declaration);
    XML_SetStartDoctypeDeclHandler(parser, on_doctype);
    XML_SetEntityDeclHandler(parser, on_entity);
    XML_SetSkippedEntityHandler(parser, on_skipped);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status = XML_Parse(parser, bytes.data(), int(bytes.size()), XML_TRUE);
    const XML_Error error = XML_GetErrorCode(parser);
    XML_ParserFree(parser);

    if (b.fault != Fault::kNone) {
        doc.fault_ = b.fault;
    } else if (b.root_closed && (status == XML_STATUS_OK || error == XML_ERROR_ABORTED)) {
        doc.fault_ = Fault::kNone;
        doc.root_end_ = b.root_end;
    } else {
        doc.fault_ = error == XML_ERROR_NO_MEMORY ? Fault::kNoMemory : Fault::kMalformed;
    }
    if (doc.fault_ != Fault::kNone) doc.nodes_.clear();
    return doc;
}

std::string_view local_name(const Node *node) {
    return node ? std::string_view(node->name).substr(node->local_at) : std::string_view();
}

std::string_view local_name(const Attribute &attribute) {
    std::string_view name = attribute.name;
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

const Node *child(const Node *node, std::string_view local) {
    for (const Node *c = node ? node->first_child : nullptr; c; c = c->next)
        if (local_name(c) == local) return c;
    return nullptr;
}

std::string_view text(const Node *node) {
    return node ? std::string_view(node->text) : std::string_view();
}

std::string content(const Node *node) {
    std::string out;
    if (node) content_into(&out, node);
    return out;
}

const std::string *attribute(const Node *node, std::string_view local) {
    if (!node) return nullptr;
    for (const Attribute &a : node->attributes) {
        const std::string_view name = a.name;
        if (name == "xmlns" || name.substr(0, 6) == "xmlns:") continue;
        if (local_name(a) == local) return &a.value;
    }
    return nullptr;
}

std::string inner_markup(const Node *node) {
    std::string out;
    if (node) inner_into(&out, node);
    return out;
}

}  // namespace rcxml
