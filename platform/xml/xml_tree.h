/*
 * A small XML tree read with expat, for the documents renderers send:
 * descriptions, SCPDs, SOAP replies and faults, LastChange values.
 *
 * Everything read is bounded (Limits): the document's bytes, the depth,
 * the number of elements, the bytes of text and attribute values, and the
 * attributes of one element; a document past any bound is refused whole.
 * Elements and attributes are found by local name: a prefix is dropped,
 * so a document without namespaces, with the default one or with a prefix
 * nobody declared reads the same (renderers do all three). Text is stored
 * unescaped, CDATA included; comments and processing instructions are
 * dropped. Bytes after the root element's end are never looked at (some
 * renderers send debris there); everything up to it must be well formed.
 *
 * No DTD is read: a DOCTYPE with an internal subset is refused (no entity
 * can be declared, so none can expand), an external one is never fetched,
 * and the only references are the five predefined entities and character
 * references.
 */
#ifndef RC_XML_TREE_H
#define RC_XML_TREE_H

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace rcxml {

struct Limits {
    size_t bytes = 256 * 1024;       // the document, root and all before it
    unsigned depth = 32;             // elements open at once
    size_t elements = 4096;          // in the whole document
    size_t text_bytes = 256 * 1024;  // text and attribute values, unescaped
    size_t attributes = 32;          // on one element
};

struct Attribute {
    std::string name;  // as written, prefix included
    std::string value;
};

struct Node {
    std::string name;     // as written, prefix included
    size_t local_at = 0;  // where the local name starts in `name`
    // The element's own character data, the pieces between its children
    // joined; each child notes where in it it stood (text_at).
    std::string text;
    size_t text_at = 0;
    std::vector<Attribute> attributes;
    const Node *parent = nullptr;
    const Node *first_child = nullptr;
    const Node *next = nullptr;  // the next sibling
};

// Why a document was refused (kNone: it was read).
enum class Fault {
    kNone,
    kEmpty,
    kTooLarge,
    kMalformed,
    kDoctype,
    kDepth,
    kElements,
    kText,
    kAttributes,
    kNoMemory
};

class Document {
public:
    Document() = default;
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    Document(Document &&) = default;
    Document &operator=(Document &&) = default;

    // Null when the document was refused.
    const Node *root() const {
        return nodes_.empty() || fault_ != Fault::kNone ? nullptr : &nodes_.front();
    }
    Fault fault() const { return fault_; }
    // The bytes up to and including the root's end tag.
    size_t root_end() const { return root_end_; }
    size_t elements() const { return nodes_.size(); }

private:
    friend Document read(std::string_view bytes, const Limits &limits, const char *encoding);
    std::deque<Node> nodes_;
    Fault fault_ = Fault::kEmpty;
    size_t root_end_ = 0;
};

// Reads `bytes` as a document. `encoding`, when given, overrides what the
// document declares (expat's names: "UTF-8", "ISO-8859-1", ...).
Document read(std::string_view bytes, const Limits &limits = Limits(),
              const char *encoding = nullptr);

std::string_view local_name(const Node *node);
std::string_view local_name(const Attribute &attribute);
// The first child element with this local name; null if none (or no node).
const Node *child(const Node *node, std::string_view local);
// The element's own text (its children's left out); empty for no node.
std::string_view text(const Node *node);
// All text inside the element, its descendants' in document order.
std::string content(const Node *node);
// The value of the attribute with this local name (namespace declarations
// are not attributes here); null when there is none.
const std::string *attribute(const Node *node, std::string_view local);
// The markup of the element's children, text and elements as they stood,
// escaped again (names as written, attributes in their order).
std::string inner_markup(const Node *node);

}  // namespace rcxml

#endif
