/*
 * A small reader of start tags and their attributes, for LastChange
 * documents written in forms the exact markers miss: attribute values in
 * single quotes (<Volume channel='Master' val='0'/>), blanks around "=",
 * elements with a namespace prefix. It reads only what it is asked for,
 * from left to right, and never looks past the text it is given.
 */
#define RC_MODULE "rendercli_lenient"
#include "rendercli_private.h"
#include "rendercli_lenient/lenient_texts.h"

namespace lenient {

namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// True when the name at `at` is the whole name of a start tag: "<" before
// it, or "<prefix:" before it.
bool opens_tag(std::string_view text, size_t at) {
    if (at == 0) return false;
    if (text[at - 1] == '<') return true;
    if (text[at - 1] != ':') return false;
    size_t p = at - 1;
    while (p > 0 && is_name_char(text[p - 1])) --p;
    return p > 0 && p < at - 1 && text[p - 1] == '<';
}

size_t skip_blanks(std::string_view text, size_t at) {
    while (at < text.size() && is_blank(text[at])) ++at;
    return at;
}

}  // namespace

size_t find_element(std::string_view text, std::string_view element, size_t from) {
    for (size_t at = text.find(element, from); at != kNone; at = text.find(element, at + 1)) {
        const size_t after = at + element.size();
        if (after >= text.size() || !opens_tag(text, at)) continue;
        const char next = text[after];
        if (is_blank(next) || next == '/' || next == '>') return after;
    }
    return kNone;
}

bool read_attribute(std::string_view text, size_t at, std::string_view name, size_t *begin,
                    size_t *end) {
    size_t i = at;
    while (true) {
        i = skip_blanks(text, i);
        if (i >= text.size() || text[i] == '/' || text[i] == '>') return false;
        const size_t name_begin = i;
        while (i < text.size() && !is_blank(text[i]) && text[i] != '=' && text[i] != '/' &&
               text[i] != '>')
            ++i;
        std::string_view attribute = text.substr(name_begin, i - name_begin);
        const size_t colon = attribute.rfind(':');
        if (colon != kNone) attribute.remove_prefix(colon + 1);
        i = skip_blanks(text, i);
        if (i >= text.size() || text[i] != '=') return false;
        i = skip_blanks(text, i + 1);
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return false;
        const size_t value = i + 1;
        const size_t close = text.find(text[i], value);
        if (close == kNone) return false;
        if (same_without_case(attribute, name)) {
            *begin = value;
            *end = close;
            return true;
        }
        i = close + 1;
    }
}

bool element_attribute(std::string_view text, std::string_view element, std::string_view name,
                       size_t *begin, size_t *end) {
    for (size_t at = find_element(text, element, 0); at != kNone;
         at = find_element(text, element, at))
        if (read_attribute(text, at, name, begin, end)) return true;
    return false;
}

}  // namespace lenient
