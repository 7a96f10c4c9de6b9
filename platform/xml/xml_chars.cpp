/*
 * The characters an XML 1.0 document can carry. A text the application
 * hands over may hold what no XML document can: C0 control characters
 * other than tab, line feed and carriage return, bytes that are not UTF-8
 * (stray continuation bytes, truncated or overlong sequences, values past
 * U+10FFFF), UTF-8 forms of surrogates, and the non-characters U+FFFE and
 * U+FFFF. One such byte makes the whole document malformed, and the peer
 * then refuses all of it.
 *
 * xml_text_valid tells whether a text is free of them; xml_text_repaired
 * copies a text with each ill-formed UTF-8 sequence (each maximal
 * ill-formed subpart, as Unicode counts them) and each U+FFFE or U+FFFF
 * replaced by U+FFFD, and the controls dropped. Everything else, C1
 * controls and DEL included (XML 1.0 allows them), stays as it is.
 *
 * Results come from the tracked allocator under the module "minixml" and
 * are released with slab_cbcontext_free.
 */
#include "runtime_services.h"
#include "upnpapi_cli.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

enum class verdict { keep, drop, replace };

struct step {
    size_t length;  // bytes of the text this step covers
    verdict what;
};

constexpr bool in_range(unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
}

// The character (or ill-formed subpart) that starts at p, which is not the
// terminating NUL. Each byte after the first is read only once the bytes
// before it have been accepted, so the NUL stops the scan: it is never
// accepted as a continuation byte.
step step_at(const unsigned char *p) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        const bool allowed = b >= 0x20 || b == '\t' || b == '\n' || b == '\r';
        return {1, allowed ? verdict::keep : verdict::drop};
    }
    // The range of the second byte depends on the first (overlong forms,
    // surrogates and values past U+10FFFF are excluded there); every later
    // byte is a plain continuation byte.
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (in_range(b, 0xC2, 0xDF)) {
        length = 2;
    } else if (in_range(b, 0xE0, 0xEF)) {
        length = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (in_range(b, 0xF0, 0xF4)) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return {1, verdict::replace};
    }
    if (!in_range(p[1], low, high)) return {1, verdict::replace};
    for (size_t i = 2; i < length; ++i)
        if (!in_range(p[i], 0x80, 0xBF)) return {i, verdict::replace};
    // U+FFFE and U+FFFF: well-formed UTF-8, but not characters of XML.
    if (b == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return {3, verdict::replace};
    return {length, verdict::keep};
}

// All eight bytes in 0x20..0x7F: printable ASCII (or DEL), nothing to check.
inline bool plain_word(const char *at) {
    constexpr uint64_t kSpaces = 0x2020202020202020ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    uint64_t word;
    std::memcpy(&word, at, 8);
    // A byte below 0x20 borrows and sets its high bit; only bytes below it
    // are unaffected, so the test is exact for "no such byte".
    return (((word - kSpaces) | word) & kHighs) == 0;
}

}  // namespace

extern "C" {

int xml_text_valid(const char *text, size_t length) {
    if (!text) return 1;
    const std::string_view in(text, length);
    const auto *bytes = reinterpret_cast<const unsigned char *>(in.data());
    const size_t n = in.size();
    // Nearly every text is printable ASCII throughout: eight bytes at a
    // time, the last word overlapping the one before it, then the checks
    // of every character from the first one that is not plain.
    size_t i = 0;
    if (n >= 8) {
        while (i + 8 <= n && plain_word(in.data() + i)) i += 8;
        if (i + 8 > n && plain_word(in.data() + n - 8)) return 1;
    }
    for (; i < n; ++i)
        if (bytes[i] < 0x20 || bytes[i] >= 0x80) break;
    while (i < n) {
        const step s = step_at(bytes + i);
        if (s.what != verdict::keep) return 0;
        i += s.length;
    }
    return 1;
}

char *xml_text_repaired(const char *text) {
    if (!text) return nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const size_t n = std::strlen(text);
    size_t length = 0;
    for (size_t i = 0; i < n;) {
        const step s = step_at(bytes + i);
        length += s.what == verdict::keep      ? s.length
                  : s.what == verdict::replace ? kReplacement.size()
                                               : 0;
        i += s.length;
    }
    auto *out = static_cast<char *>(slab_dcalloc(length + 1, 1, "minixml", __LINE__));
    if (!out) return nullptr;
    char *at = out;
    for (size_t i = 0; i < n;) {
        const step s = step_at(bytes + i);
        if (s.what == verdict::keep) {
            std::memcpy(at, text + i, s.length);
            at += s.length;
        } else if (s.what == verdict::replace) {
            std::memcpy(at, kReplacement.data(), kReplacement.size());
            at += kReplacement.size();
        }
        i += s.length;
    }
    return out;
}

}  // extern "C"
