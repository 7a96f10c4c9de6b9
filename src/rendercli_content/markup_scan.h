/*
 * A small scanner of XML markup for the documents media servers send
 * (DIDL-Lite in Browse and Search results): start tags with their
 * attributes, end tags and text, from left to right, with the five named
 * entities and numeric character references decoded. It reads what
 * servers send rather than what XML allows: a stray '&' or '<' that opens
 * nothing stays text, attribute values may stand in either quotes, names
 * keep their namespace prefix (local_name strips it). Declarations,
 * processing instructions, comments and a DOCTYPE are skipped, never
 * expanded; CDATA is text as it stands.
 *
 * The scanner allocates nothing: tokens are views into the document, and
 * decoding writes into a string the caller owns, up to a bound it gives.
 */
#ifndef RENDERCLI_CONTENT_MARKUP_SCAN_H
#define RENDERCLI_CONTENT_MARKUP_SCAN_H

#include <cstddef>
#include <string>
#include <string_view>

namespace content {

enum class token_kind { start, end, text, done };

struct markup_token {
    token_kind kind = token_kind::done;
    std::string_view name;        // start and end: the qualified name
    std::string_view attributes;  // start: everything between the name and '>' or "/>"
    bool self_closing = false;    // start: <name/>
    std::string_view text;        // text: raw, entities not decoded; or a CDATA section's content
    bool cdata = false;           // text: from a CDATA section (decode nothing)
};

class markup_scanner {
public:
    explicit markup_scanner(std::string_view document) : doc_(document) {}
    // The next token; token_kind::done at the end of the document, also for
    // a construct left open at its end (an unterminated tag or comment).
    markup_token next();

private:
    std::string_view doc_;
    size_t at_ = 0;
};

// The part of a qualified name after its prefix: "dc:title" -> "title".
std::string_view local_name(std::string_view qualified);

// The raw value of attribute `name` (compared by local name, without
// regard to case) in a start tag's attribute text; false when absent.
bool find_attribute(std::string_view attributes, std::string_view name, std::string_view *value);

// Appends `raw` to `out` with entities and character references decoded,
// no further than `max_bytes` in all (a multi-byte character is never cut).
// An entity that is not one of the five, or a reference to a character
// XML cannot carry, stays as it was written. False when the bound cut it.
bool append_decoded(std::string_view raw, size_t max_bytes, std::string *out);

// Appends `bytes` as they stand (a CDATA section's content) under the same
// bound and the same rule for multi-byte characters.
bool append_bounded(std::string_view bytes, size_t max_bytes, std::string *out);

}  // namespace content

#endif
