/*
 * XML character escaping for the stack contract: escaping of the five
 * characters XML reserves, the reverse (the five predefined entities and
 * numeric character references, decoded to UTF-8), and the double escaping
 * of metadata text that goes into a DIDL-Lite document which itself travels
 * escaped inside a SOAP argument.
 *
 * Results come from the tracked allocator under the module "minixml" and
 * are released with slab_cbcontext_free; the "_into" forms write into a
 * buffer the caller measured instead, so that a text can be decoded or
 * escaped straight where it is needed. Input is scanned as a
 * std::string_view over its NUL-terminated extent (or the length given),
 * so nothing past it is ever read, however the text ends.
 */
#include "runtime_services.h"
#include "upnpapi_cli.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct Entity {
    char ch;
    std::string_view name;  // between '&' and ';'
};

constexpr Entity kEntities[] = {
    {'&', "amp"}, {'<', "lt"}, {'>', "gt"}, {'"', "quot"}, {'\'', "apos"},
};

// For each byte, 1 + the index of its entity in kEntities, or 0: one load
// per character instead of five comparisons.
constexpr std::array<unsigned char, 256> kEntityOfChar = [] {
    std::array<unsigned char, 256> table{};
    for (size_t i = 0; i < sizeof kEntities / sizeof kEntities[0]; ++i)
        table[static_cast<unsigned char>(kEntities[i].ch)] = static_cast<unsigned char>(i + 1);
    return table;
}();

constexpr const Entity *entity_for_char(char c) {
    const unsigned index = kEntityOfChar[static_cast<unsigned char>(c)];
    return index != 0 ? &kEntities[index - 1] : nullptr;
}

// Length of one character escaped `depth` times: "&" becomes "&amp;" and
// each further escape turns the leading "&" into "&amp;" again.
constexpr size_t escaped_len(const Entity &e, int depth) {
    return e.name.size() + 2 + 4 * static_cast<size_t>(depth - 1);
}

// For each byte, how many characters escaping it `depth` times adds (0 for
// a byte that stands as it is).
template <int depth>
constexpr std::array<unsigned char, 256> kExtraOfChar = [] {
    std::array<unsigned char, 256> table{};
    for (const Entity &e : kEntities)
        table[static_cast<unsigned char>(e.ch)] =
            static_cast<unsigned char>(escaped_len(e, depth) - 1);
    return table;
}();

// Where the next reserved character stands at or after `from` (the text's
// length when none does). Metadata is mostly plain text, so with SSE2 it
// is looked for sixteen bytes at a time, the rest byte by byte.
size_t next_reserved(std::string_view in, size_t from) {
    const size_t n = in.size();
#if defined(__SSE2__)
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i quot = _mm_set1_epi8('"');
    const __m128i apos = _mm_set1_epi8('\'');
    for (; from + 16 <= n; from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in.data() + from));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, amp), _mm_cmpeq_epi8(block, lt)),
                         _mm_or_si128(_mm_cmpeq_epi8(block, gt), _mm_cmpeq_epi8(block, quot))),
            _mm_cmpeq_epi8(block, apos));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (from < n && entity_for_char(in[from]) == nullptr) ++from;
    return from;
}

// For each byte, whether it stands in plain text: printable ASCII other
// than the reserved characters.
constexpr std::array<bool, 256> kPlainByte = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x7F; ++c) table[static_cast<size_t>(c)] = true;
    for (const Entity &e : kEntities) table[static_cast<unsigned char>(e.ch)] = false;
    return table;
}();

// The length of the text escaped `depth` times, and where its first
// reserved character is (its length when it has none).
template <int depth>
size_t escaped_length(std::string_view in, size_t *first) {
    const auto &extra_of = kExtraOfChar<depth>;
    size_t extra = 0;
    size_t at = next_reserved(in, 0);
    *first = at;
    for (; at < in.size(); at = next_reserved(in, at + 1))
        extra += extra_of[static_cast<unsigned char>(in[at])];
    return in.size() + extra;
}

// Writes the text escaped `depth` times to `out`, its first reserved
// character at `first`, and returns the end of what it wrote. Plain runs
// between reserved characters are copied whole; a text without any (most
// metadata) is one copy.
template <int depth>
char *escape_into(std::string_view in, size_t first, char *out) {
    std::memcpy(out, in.data(), first);
    char *at = out + first;
    size_t run = first;  // start of the plain run not copied yet
    for (size_t i = first; i < in.size(); i = next_reserved(in, i + 1)) {
        const Entity *e = entity_for_char(in[i]);
        std::memcpy(at, in.data() + run, i - run);
        at += i - run;
        run = i + 1;
        *at++ = '&';
        for (int d = 1; d < depth; ++d) {
            std::memcpy(at, "amp;", 4);
            at += 4;
        }
        std::memcpy(at, e->name.data(), e->name.size());
        at += e->name.size();
        *at++ = ';';
    }
    std::memcpy(at, in.data() + run, in.size() - run);
    return at + (in.size() - run);
}

// The measuring pass also finds the first reserved character, so the
// writing pass starts there.
template <int depth>
char *escape_times(const char *text) {
    if (!text) return nullptr;
    const std::string_view in(text);
    size_t first = 0;
    const size_t len = escaped_length<depth>(in, &first);
    // Written whole up to its NUL, so not zeroed first.
    auto *out = static_cast<char *>(slab_dmalloc(len + 1, "minixml", __LINE__));
    if (!out) return nullptr;
    *escape_into<depth>(in, first, out) = '\0';
    return out;
}

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

constexpr bool valid_code_point(uint32_t cp) {
    return cp != 0 && cp <= kMaxCodePoint && !(cp >= 0xD800 && cp <= 0xDFFF);
}

constexpr int digit_value(char c, uint32_t base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v;
}

// Decodes "#NNN" or "#xHH" (the reference without '&' and ';'); false when
// malformed or not a character XML allows.
bool parse_numeric(std::string_view body, uint32_t &cp) {
    if (body.size() < 2 || body[0] != '#') return false;
    uint32_t base = 10;
    body.remove_prefix(1);
    if (body[0] == 'x' || body[0] == 'X') {
        base = 16;
        body.remove_prefix(1);
    }
    if (body.empty()) return false;
    uint32_t value = 0;
    for (char c : body) {
        int d = digit_value(c, base);
        if (d < 0) return false;
        value = value * base + static_cast<uint32_t>(d);
        // Past the largest code point nothing can make it valid again;
        // stopping here also keeps the arithmetic from wrapping.
        if (value > kMaxCodePoint) return false;
    }
    cp = value;
    return valid_code_point(cp);
}

size_t put_utf8(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Writes the character a reference `body` stands for; 0 when it stands for
// none. Every decoded form is shorter than the reference it replaces (the
// shortest reference giving n UTF-8 bytes has more than n characters), so
// decoding in place never overtakes the scan.
size_t decode_reference(std::string_view body, char *out) {
    for (const Entity &e : kEntities) {
        if (body == e.name) {
            *out = e.ch;
            return 1;
        }
    }
    uint32_t cp = 0;
    return parse_numeric(body, cp) ? put_utf8(cp, out) : 0;
}

// The longest reference body worth looking at: "#x0010FFFF" with some
// leading zeros to spare. Longer runs are kept as text without scanning on.
constexpr size_t kMaxReferenceBody = 32;

// The five named references, which make up nearly every reference in the
// texts renderers send, told apart by their first letter. `rest` is what
// follows the '&'. Returns how much of `rest` the reference takes (';'
// included) and writes its character, or returns 0: then the general
// decoding decides, with the same result it would have had anyway.
[[gnu::always_inline]] inline size_t named_reference(std::string_view rest, char *out) {
    auto is = [rest](const char *body, size_t n) {
        return rest.size() >= n && std::memcmp(rest.data(), body, n) == 0;
    };
    char ch;
    size_t taken;
    switch (rest.empty() ? '\0' : rest[0]) {
    case 'l': ch = '<', taken = is("lt;", 3) ? 3 : 0; break;
    case 'g': ch = '>', taken = is("gt;", 3) ? 3 : 0; break;
    case 'q': ch = '"', taken = is("quot;", 5) ? 5 : 0; break;
    case 'a':
        if (is("amp;", 4))
            ch = '&', taken = 4;
        else
            ch = '\'', taken = is("apos;", 5) ? 5 : 0;
        break;
    default: return 0;
    }
    if (taken != 0) *out = ch;
    return taken;
}

// The reference that begins at in[at] (an '&'): how many characters it
// takes, its decoded form written at `out` and its length in *written; 0
// when it is not one, and the '&' stands as text.
// Inlined into the decoding loops: it runs once per reference.
[[gnu::always_inline]] inline size_t reference_at(std::string_view in, size_t at, char *out,
                                                  size_t *written) {
    std::string_view rest = in.substr(at + 1, kMaxReferenceBody + 1);
    if (size_t n = named_reference(rest, out)) {
        *written = 1;
        return n + 1;
    }
    size_t semi = rest.find(';');
    if (semi == std::string_view::npos || semi > kMaxReferenceBody) return 0;
    *written = decode_reference(rest.substr(0, semi), out);
    return *written ? semi + 2 : 0;
}

// The four bytes at `at` as one number, in memory order.
inline uint32_t four_bytes(const char *at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

constexpr uint32_t four_chars(const char (&text)[5]) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word |= uint32_t{static_cast<unsigned char>(text[i])} << (8 * (3 - i));
#else
        word |= uint32_t{static_cast<unsigned char>(text[i])} << (8 * i);
#endif
    }
    return word;
}

constexpr uint32_t kFirstThree = four_chars("\xff\xff\xff\0");

// The named reference after the '&' at `at` when at least six bytes
// follow it there, by one load of four bytes: how many bytes the reference
// takes with its '&', or 0 (then reference_at decides, with the result it
// would have had anyway). Exactly the five of named_reference.
[[gnu::always_inline]] inline size_t named_reference_fast(const char *at, char *out) {
    const uint32_t word = four_bytes(at + 1);
    switch (at[1]) {
    case 'l':
        if ((word & kFirstThree) != four_chars("lt;\0")) return 0;
        *out = '<';
        return 4;
    case 'g':
        if ((word & kFirstThree) != four_chars("gt;\0")) return 0;
        *out = '>';
        return 4;
    case 'a':
        if (word == four_chars("amp;")) {
            *out = '&';
            return 5;
        }
        if (word != four_chars("apos") || at[5] != ';') return 0;
        *out = '\'';
        return 6;
    case 'q':
        if (word != four_chars("quot") || at[5] != ';') return 0;
        *out = '"';
        return 6;
    default: return 0;
    }
}

// A block of the text as loaded for the search of the next '&': sixteen
// bytes with SSE2 (every x86-64 has it), else a word of eight.
#if defined(__SSE2__)
struct text_block {
    static constexpr unsigned kSize = 16;
    __m128i bytes;
    // Where the first '&' is among the bytes at `at`, or kSize when none is.
    unsigned load(const char *at) {
        bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const unsigned found =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))));
        return found != 0 ? static_cast<unsigned>(__builtin_ctz(found)) : kSize;
    }
    void store(char *to) const { _mm_storeu_si128(reinterpret_cast<__m128i *>(to), bytes); }
};
#else
struct text_block {
    static constexpr unsigned kSize = 8;
    uint64_t bytes;
    // The classic zero-byte test may also flag bytes above a real match,
    // never below one, so the lowest flag is exact.
    unsigned load(const char *at) {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighs = 0x8080808080808080ull;
        std::memcpy(&bytes, at, 8);
        const uint64_t x = bytes ^ (kOnes * '&');
        const uint64_t found = (x - kOnes) & ~x & kHighs;
        if (found == 0) return kSize;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return static_cast<unsigned>(__builtin_clzll(found)) / 8;
#else
        return static_cast<unsigned>(__builtin_ctzll(found)) / 8;
#endif
    }
    void store(char *to) const { std::memcpy(to, &bytes, 8); }
};
#endif

// Writes the unescaped form of in[0..n) to out and returns its length.
// Texts that are mostly references, like an escaped LastChange whose
// metadata is escaped once more, have one every few characters, so plain
// runs are moved a block at a time and each block is stored whole. Into a
// buffer of its own that is always safe (the write position never passes
// the read position, and a block is loaded only when it lies within the
// text). In place (out == in) a block may be stored whole only where it
// overwrites nothing still to be read: always when it holds no '&', and
// otherwise once the text has shrunk by at least the bytes of the block
// after its '&'. The last bytes, fewer than a block, go one by one.
template <bool in_place>
size_t unescape_into(const char *in, size_t n, char *out, size_t i) {
    constexpr unsigned kSize = text_block::kSize;
    const std::string_view text(in, n);
    size_t o = i;
    if (!in_place) std::memcpy(out, in, i);
    while (i < n) {
        // in[i] is an '&'.
        size_t written = 1;
        size_t taken = n - i > 5 ? named_reference_fast(in + i, out + o) : 0;
        if (taken == 0) taken = reference_at(text, i, out + o, &written);
        if (taken != 0) {
            o += written;
            i += taken;
        } else {
            out[o++] = in[i++];
        }
        for (;;) {
            if (n - i < kSize) {
                while (i < n && in[i] != '&') out[o++] = in[i++];
                break;
            }
            text_block block;
            const unsigned k = block.load(in + i);
            if (!in_place || k == kSize || i - o >= kSize - k) {
                block.store(out + o);
            } else {
                for (unsigned j = 0; j < k; ++j) out[o + j] = in[i + j];
            }
            o += k;
            i += k;
            if (k < kSize) break;
        }
    }
    out[o] = '\0';
    return o;
}

#if defined(__SSE2__)
// Whether sixteen bytes are all plain: a signed compare with 0x20 catches
// controls and every byte of 0x80 and above at once.
bool plain_block(const char *at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const auto is = [&](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
    const __m128i odd = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)), is(0x7F)),
                     _mm_or_si128(is('&'), is('<'))),
        _mm_or_si128(_mm_or_si128(is('>'), is('"')), is('\'')));
    return _mm_movemask_epi8(odd) == 0;
}
#endif

// What escaping `depth` times adds to a reserved character of kEntities.
template <int depth>
constexpr unsigned added_by(size_t entity) {
    return static_cast<unsigned>(escaped_len(kEntities[entity], depth) - 1);
}
template <int depth>
constexpr bool pairs_grow_alike() {
    return added_by<depth>(1) == added_by<depth>(2) && added_by<depth>(3) == added_by<depth>(4);
}
static_assert(pairs_grow_alike<1>() && pairs_grow_alike<2>(), "< and > alike, the quotes alike");

// Whether XML carries the byte as it is and it is ASCII: printable, DEL,
// tab, line feed or carriage return.
constexpr bool ascii_valid(unsigned char c) {
    return (c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r';
}

// The text's length escaped `depth` times, or SIZE_MAX when a byte that
// is not ascii_valid stands in it. With SSE2 sixteen bytes at a time: the
// growth of each byte is looked up by comparison and the sixteen summed
// at once; the rest byte by byte.
template <int depth>
size_t ascii_escaped_length(const char *text, size_t length) {
    size_t added = 0;
    size_t i = 0;
#if defined(__SSE2__)
    if (length >= 16) {
        const auto is = [](__m128i block, char c) {
            return _mm_cmpeq_epi8(block, _mm_set1_epi8(c));
        };
        const auto grows = [](__m128i where, unsigned by) {
            return _mm_and_si128(where, _mm_set1_epi8(static_cast<char>(by)));
        };
        __m128i sum = _mm_setzero_si128();
        for (; i + 16 <= length; i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            // Below 0x20 as signed bytes: the controls and every byte of
            // 0x80 and above; of those only tab, line feed and CR pass.
            const __m128i low = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
            const __m128i blank =
                _mm_or_si128(_mm_or_si128(is(block, '\t'), is(block, '\n')), is(block, '\r'));
            if (_mm_movemask_epi8(_mm_andnot_si128(blank, low)) != 0) return SIZE_MAX;
            const __m128i growth = _mm_or_si128(
                _mm_or_si128(
                    grows(is(block, '&'), added_by<depth>(0)),
                    grows(_mm_or_si128(is(block, '<'), is(block, '>')), added_by<depth>(1))),
                grows(_mm_or_si128(is(block, '"'), is(block, '\'')), added_by<depth>(3)));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(growth, _mm_setzero_si128()));
        }
        uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(halves), sum);
        added = static_cast<size_t>(halves[0] + halves[1]);
    }
#endif
    for (; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!ascii_valid(c)) return SIZE_MAX;
        const unsigned index = kEntityOfChar[c];
        if (index != 0) added += added_by<depth>(index - 1);
    }
    return length + added;
}

}  // namespace

extern "C" {

char *MiniXML_escape_chars(const char *text) { return escape_times<1>(text); }

char *libupnpav_xml_encode_entity_references(const char *text) { return escape_times<2>(text); }

size_t xml_escaped_length(const char *text, size_t length, int times) {
    size_t first = 0;
    return times == 1 ? escaped_length<1>({text, length}, &first)
                      : escaped_length<2>({text, length}, &first);
}

char *xml_escape_into(const char *text, size_t length, int times, char *out) {
    const std::string_view in(text, length);
    const size_t first = next_reserved(in, 0);
    return times == 1 ? escape_into<1>(in, first, out) : escape_into<2>(in, first, out);
}

size_t xml_ascii_escaped_length(const char *text, size_t length, int times) {
    return times == 1 ? ascii_escaped_length<1>(text, length)
                      : ascii_escaped_length<2>(text, length);
}

int xml_text_plain(const char *text, size_t length) {
#if defined(__SSE2__)
    // Blocks of sixteen, the last one overlapping the one before it.
    if (length >= 16) {
        for (size_t i = 0; i + 16 < length; i += 16)
            if (!plain_block(text + i)) return 0;
        return plain_block(text + length - 16) ? 1 : 0;
    }
#endif
    for (size_t i = 0; i < length; ++i)
        if (!kPlainByte[static_cast<unsigned char>(text[i])]) return 0;
    return 1;
}

// In place: the text only ever shrinks, so the write position never passes
// the read position. Plain text before the first '&' is not touched at all.
void MiniXML_unescape_chars(char **text) {
    if (!text || !*text) return;
    char *buf = *text;
    const size_t n = std::strlen(buf);
    const void *first = std::memchr(buf, '&', n);
    if (!first) return;  // nothing to decode, nothing moves
    unescape_into<true>(buf, n, buf, static_cast<size_t>(static_cast<const char *>(first) - buf));
}

size_t MiniXML_unescape_into(const char *text, size_t length, char *out) {
    const void *first = std::memchr(text, '&', length);
    if (!first) {
        std::memcpy(out, text, length);
        out[length] = '\0';
        return length;
    }
    return unescape_into<false>(text, length, out,
                                static_cast<size_t>(static_cast<const char *>(first) - text));
}

}  // extern "C"
