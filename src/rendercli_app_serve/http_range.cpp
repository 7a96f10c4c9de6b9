/*
 * Range header parsing for the media server: "bytes=a-b", "bytes=a-" and
 * "bytes=-n", clamped to the resource as HTTP prescribes.
 */
#include "http_range.h"

#include <cstddef>

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whole text of decimal digits. A number past 64 bits is no number, or,
// where `saturate` is set, the largest: a last byte or a suffix that long
// covers the whole resource as HTTP reads it.
bool parse_u64(std::string_view s, uint64_t *out, bool saturate) {
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        const uint64_t digit = uint64_t(ch - '0');
        if (v > (UINT64_MAX - digit) / 10) {
            if (!saturate) return false;
            v = UINT64_MAX;
        } else {
            v = v * 10 + digit;
        }
    }
    *out = v;
    return true;
}

bool unit_is_bytes(std::string_view unit) {
    constexpr std::string_view bytes = "bytes";
    if (unit.size() != bytes.size()) return false;
    for (size_t i = 0; i < unit.size(); i++) {
        char ch = unit[i];
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        if (ch != bytes[i]) return false;
    }
    return true;
}

}  // namespace

http_range_result http_range_parse(std::string_view value, uint64_t size, http_byte_range *out) {
    value = trim(value);
    size_t eq = value.find('=');
    if (eq == std::string_view::npos || !unit_is_bytes(trim(value.substr(0, eq))))
        return http_range_result::none;
    std::string_view spec = trim(value.substr(eq + 1));
    if (spec.find(',') != std::string_view::npos) return http_range_result::none;
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return http_range_result::none;
    std::string_view a = trim(spec.substr(0, dash));
    std::string_view b = trim(spec.substr(dash + 1));

    uint64_t first = 0, last = 0;
    if (a.empty()) {
        // Suffix range: the last n bytes.
        uint64_t n;
        if (!parse_u64(b, &n, true)) return http_range_result::none;
        if (n == 0 || size == 0) return http_range_result::unsatisfiable;
        first = n >= size ? 0 : size - n;
        last = size - 1;
    } else {
        if (!parse_u64(a, &first, false)) return http_range_result::none;
        if (b.empty()) {
            last = UINT64_MAX;
        } else if (!parse_u64(b, &last, true) || last < first) {
            return http_range_result::none;
        }
        if (first >= size) return http_range_result::unsatisfiable;
        if (last >= size) last = size - 1;
    }
    out->first = first;
    out->last = last;
    return http_range_result::range;
}
