/*
 * The field helpers of http_fields.h.
 */
#include "http_fields.h"

namespace rc_http {

namespace {

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

int digit_value(unsigned char c, unsigned base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d;
}

// The element of a token list without its parameters and OWS.
std::string_view element_token(std::string_view element) {
    const size_t semi = element.find(';');
    if (semi != std::string_view::npos) element = element.substr(0, semi);
    return trim_ows(element);
}

// Calls fn(element) for every non-empty element of a comma-separated list;
// stops when fn returns true, and returns whether it did.
template <typename Fn>
bool each_element(std::string_view list, Fn fn) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view element = element_token(list.substr(0, comma));
        if (!element.empty() && fn(element)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

bool is_token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
    }
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!is_token_char(c)) return false;
    return true;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && is_ows(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_ows(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool token_list_contains(std::string_view list, std::string_view token) {
    return each_element(list, [&](std::string_view e) { return iequals(e, token); });
}

std::string_view token_list_last(std::string_view list) {
    std::string_view last;
    each_element(list, [&](std::string_view e) {
        last = e;
        return false;
    });
    return last;
}

bool parse_number(std::string_view text, unsigned base, uint64_t max, uint64_t *out) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (unsigned char c : text) {
        const int d = digit_value(c, base);
        if (d < 0) return false;
        if (v > (max - uint64_t(d)) / base) return false;
        v = v * base + uint64_t(d);
    }
    *out = v;
    return true;
}

namespace {

// A digit string's value, UINT64_MAX for one that does not fit (no length
// comes near it, so it stands for "too large" and still compares).
bool digits_value(std::string_view text, uint64_t *out) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9') return false;
    if (!parse_number(text, 10, UINT64_MAX - 1, out)) *out = UINT64_MAX;
    return true;
}

}  // namespace

length_status parse_content_length(std::string_view value, uint64_t max, uint64_t *out) {
    bool have = false;
    uint64_t first = 0;
    // Every element, empty ones included, must be digits, all of one value.
    for (;;) {
        const size_t comma = value.find(',');
        uint64_t v = 0;
        if (!digits_value(trim_ows(value.substr(0, comma)), &v)) return length_status::bad;
        if (have && v != first) return length_status::bad;
        first = v;
        have = true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (first > max) return length_status::too_large;
    *out = first;
    return length_status::ok;
}

const field *find_field(const field *fields, size_t count, std::string_view name) {
    for (size_t i = 0; i < count; ++i)
        if (iequals(fields[i].name, name)) return &fields[i];
    return nullptr;
}

length_status content_length(const field *fields, size_t count, uint64_t max, bool *present,
                             uint64_t *out) {
    *present = false;
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!iequals(fields[i].name, "Content-Length")) continue;
        uint64_t v = 0;
        const length_status s = parse_content_length(fields[i].value, UINT64_MAX, &v);
        if (s != length_status::ok) return s;
        if (*present && v != value) return length_status::bad;
        *present = true;
        value = v;
    }
    if (!*present) return length_status::ok;
    if (value > max) return length_status::too_large;
    *out = value;
    return length_status::ok;
}

}  // namespace rc_http
