/*
 * The byte tests and comparisons the content readers share: XML's blanks,
 * ASCII letter case. Markup names, protocolInfo fields and DLNA
 * parameters are ASCII; text beyond it is compared byte for byte.
 */
#ifndef RENDERCLI_CONTENT_ASCII_TEXT_H
#define RENDERCLI_CONTENT_ASCII_TEXT_H

#include <string_view>

namespace content {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

constexpr bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace content

#endif
