/*
 * Decimal conversion of text that arrives from the network (event values,
 * action results). It reads like atoi: leading white space, one optional
 * sign, then digits up to the first other character, no digits giving 0.
 * Unlike atoi it never overflows: a number beyond the int range is clamped
 * to INT_MIN or INT_MAX, however many digits follow.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <climits>
#include <cstdint>

namespace {

// The white space atoi skips in the C locale.
constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int rc_atoi(const char *text) {
    if (text == nullptr) return 0;
    const char *p = text;
    while (is_blank(*p)) ++p;

    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');

    // One past INT_MAX in magnitude is enough to know the result clamps, so
    // the accumulator stops growing there and cannot overflow.
    constexpr int64_t kCap = int64_t{INT_MAX} + 1;
    int64_t magnitude = 0;
    for (; is_digit(*p); ++p) {
        if (magnitude < kCap) magnitude = magnitude * 10 + (*p - '0');
    }
    if (magnitude > kCap) magnitude = kCap;

    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);  // -kCap is exactly INT_MIN
}
