/*
 * Field helpers written once for every reader and writer of HTTP: the
 * character classes of RFC 9110 (tokens, field values), the case-insensitive
 * compare of names, OWS trimming, token lists (Connection,
 * Transfer-Encoding), a strict Content-Length, bounded numbers, and the
 * lookup of a field in a parsed head.
 *
 * Pure functions over views: nothing here allocates or keeps state.
 */
#ifndef RC_HTTP_FIELDS_H
#define RC_HTTP_FIELDS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rc_http {

// One field of a head: views into the buffer the head was parsed from;
// the value without its surrounding OWS.
struct field {
    std::string_view name;
    std::string_view value;
};

// tchar of RFC 9110 §5.6.2.
bool is_token_char(unsigned char c);
// A non-empty run of tchar.
bool is_token(std::string_view s);
// SP or HTAB.
inline bool is_ows(unsigned char c) { return c == ' ' || c == '\t'; }
// A byte a field value may hold: VCHAR, obs-text, SP, HTAB.
inline bool is_field_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// ASCII case-insensitive equality (names, tokens).
bool iequals(std::string_view a, std::string_view b);
// `s` without leading and trailing SP/HTAB.
std::string_view trim_ows(std::string_view s);

// Whether the comma-separated list `list` holds `token` (case-insensitive,
// OWS around elements ignored, parameters after ';' ignored, empty
// elements skipped).
bool token_list_contains(std::string_view list, std::string_view token);
// The last element of such a list (trimmed, parameters dropped); empty if
// the list has none.
std::string_view token_list_last(std::string_view list);

// Digits of `base` (10 or 16) only, at least one; false past `max`
// (nothing can overflow: the value is checked before every digit).
bool parse_number(std::string_view text, unsigned base, uint64_t max, uint64_t *out);

// One Content-Length field value: digits only, or a list of equal digit
// strings ("5, 5"), as RFC 9110 §8.6 allows; different values, anything
// else, or a value past `max` is refused.
enum class length_status { ok, bad, too_large };
length_status parse_content_length(std::string_view value, uint64_t max, uint64_t *out);

// The first field named `name` (case-insensitive) among `count` fields, or
// nullptr.
const field *find_field(const field *fields, size_t count, std::string_view name);

// The Content-Length of a head: every Content-Length field must give the
// same value. `present` is false when there is none (and then `ok`).
length_status content_length(const field *fields, size_t count, uint64_t max, bool *present,
                             uint64_t *out);

}  // namespace rc_http

#endif
