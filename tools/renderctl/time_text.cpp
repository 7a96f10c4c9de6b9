/*
 * Parsing and formatting of UPnP AV time texts and of seek targets typed on
 * the command line.
 */
#include "time_text.h"

#include <cstdio>
#include <vector>

namespace renderctl {
namespace {

// An empty string is refused here, so number() also refuses the empty fields that split() yields
// for texts such as "1::30" or ":30".
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whole number of at most 12 digits, so that the sums below cannot overflow.
std::optional<long long> number(std::string_view s) {
    if (!all_digits(s) || s.size() > 12) return std::nullopt;
    long long v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Empty parts are kept: n separators give n + 1 parts, and an empty text gives one empty part. The
// parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(
            s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Milliseconds of a fraction: ".5" is 500; "F0/F1" is F0/F1 of a second.
std::optional<long long> fraction_ms(std::string_view f) {
    size_t slash = f.find('/');
    if (slash != std::string_view::npos) {
        auto num = number(f.substr(0, slash));
        auto den = number(f.substr(slash + 1));
        // Requiring F0 < F1 keeps the result below 1000 ms, so a fraction cannot carry into the
        // seconds. "1/4" gives 1 * 1000 / 4 = 250.
        if (!num || !den || *den == 0 || *num >= *den) return std::nullopt;
        return *num * 1000 / *den;
    }
    if (!all_digits(f)) return std::nullopt;
    // The scale runs 100, 10, 1 and then stays 0, so digits after the third are dropped and a long
    // fraction cannot overflow: "0625" gives 0 + 60 + 2 + 0 = 62.
    long long ms = 0;
    long long scale = 100;
    for (char c : f) {
        ms += (c - '0') * scale;
        scale /= 10;
    }
    return ms;
}

}  // namespace

std::optional<long long> parse_upnp_time_ms(std::string_view text) {
    std::string_view frac;
    size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        frac = text.substr(dot + 1);
        text = text.substr(0, dot);
        // A bare trailing dot is malformed. Refusing it here also lets an empty frac below mean
        // that there was no dot.
        if (frac.empty()) return std::nullopt;
    }
    auto parts = split(text, ':');
    if (parts.size() != 3 || parts[1].size() != 2 || parts[2].size() != 2) return std::nullopt;
    auto h = number(parts[0]), m = number(parts[1]), s = number(parts[2]);
    if (!h || !m || !s || *m > 59 || *s > 59) return std::nullopt;
    // Twelve digits of hours come to about 3.6e18 ms, which still fits a long long.
    long long ms = ((*h * 60 + *m) * 60 + *s) * 1000;
    if (!frac.empty()) {
        auto f = fraction_ms(frac);
        if (!f) return std::nullopt;
        ms += *f;
    }
    return ms;
}

std::string format_clock(long long ms) {
    if (ms < 0) ms = 0;
    long long total = ms / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return buf;
}

std::string seconds_number(long long ms) {
    if (ms < 0) ms = 0;
    std::string out = std::to_string(ms / 1000);
    if (ms % 1000 == 0) return out;
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03lld", ms % 1000);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    return out + f;
}

std::optional<std::string> seek_target_from_user(std::string_view text) {
    std::string_view frac;
    size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        frac = text.substr(dot + 1);
        text = text.substr(0, dot);
        // The F0/F1 form is not taken from a user, and a trailing dot fails because all_digits()
        // refuses an empty text.
        if (!all_digits(frac) || frac.size() > 9) return std::nullopt;
    }
    auto parts = split(text, ':');
    if (parts.size() > 3) return std::nullopt;
    long long total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        auto v = number(parts[i]);
        if (!v) return std::nullopt;
        // Only the leading field may run past 59 ("90" seconds, "75:00").
        if (i > 0 && (parts[i].size() != 2 || *v > 59)) return std::nullopt;
        // Each further field shifts the sum by 60, so "75:00" becomes 75 * 60 + 0 = 4500 and is
        // written as 1:15:00.
        total = total * 60 + *v;
    }
    if (total > 999999LL * 3600) return std::nullopt;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    std::string out = buf;
    // The fraction is appended as typed, without rounding: "90.50" gives "0:01:30.50".
    if (!frac.empty()) {
        out += '.';
        out += frac;
    }
    return out;
}

}  // namespace renderctl
