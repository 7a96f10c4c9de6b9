/*
 * XML text helpers: escaping, unescaping (entities and numeric references,
 * malformed ones kept as they stand) and the double escaping of metadata.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_services.h"
#include "upnpapi_cli.h"

namespace {

// Takes ownership of a tracked result and returns it as a string.
std::string take(char *text) {
    std::string out = text ? text : "(null)";
    slab_cbcontext_free(text, "test", __LINE__);
    return out;
}

std::string unescape(const std::string &in) {
    char *text = slab_dstrdup(in.c_str(), "test", __LINE__);
    MiniXML_unescape_chars(&text);
    return take(text);
}

struct Case {
    const char *in;
    const char *out;
};

TEST(XmlEscape, EscapesTheFiveReservedCharacters) {
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"&", "&amp;"},
        {"<", "&lt;"},
        {">", "&gt;"},
        {"\"", "&quot;"},
        {"'", "&apos;"},
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"&amp;", "&amp;amp;"},  // already escaped text is escaped again
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case &c : cases) EXPECT_EQ(take(MiniXML_escape_chars(c.in)), c.out) << c.in;
    EXPECT_EQ(MiniXML_escape_chars(nullptr), nullptr);
}

TEST(XmlEscape, UnescapesEntitiesAndNumericReferences) {
    const Case cases[] = {
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&apos;", "'"},
        {"&lt;DIDL-Lite&gt;", "<DIDL-Lite>"},
        {"&amp;lt;", "&lt;"},  // one level per call
        {"&#65;&#x42;&#X43;&#x6a;", "ABCj"},
        {"&#0065;", "A"},
        {"&#233;", "\xc3\xa9"},
        {"&#x20AC;", "\xe2\x82\xac"},
        {"&#x1F600;", "\xf0\x9f\x98\x80"},
        {"&#x10FFFF;", "\xf4\x8f\xbf\xbf"},
        {"x&#9;y", "x\ty"},
    };
    for (const Case &c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
}

TEST(XmlEscape, KeepsMalformedAndInvalidReferences) {
    const char *kept[] = {
        "&",      "a & b", "&;",       "&amp",        "&lt",        "&AMP;",
        "&nbsp;", "&#;",   "&#x;",     "&#12a;",      "&#xZZ;",     "&# 65;",
        "&#0;",   "&#x0;", "&#xD800;", "&#xDFFF;",    "&#x110000;", "&#99999999999999999999;",
        "&#x",    "&#",    "&#6",      "trailing &l",
    };
    for (const char *text : kept) EXPECT_EQ(unescape(text), text) << text;
    // A malformed reference does not swallow the good one after it.
    EXPECT_EQ(unescape("&&amp;"), "&&");
    EXPECT_EQ(unescape("&#;&lt;"), "&#;<");
    EXPECT_EQ(unescape("&#xD800;&#x41;"), "&#xD800;A");
}

TEST(XmlEscape, NeverReadsPastTheEnd) {
    // Every prefix of an entity-rich text, each in a block of exactly its
    // own size, so that an over-read is caught by the sanitizer build; a
    // reference cut short stays as text.
    const std::string full = "&lt;a&#x20AC;&#233;&quot;";
    const struct {
        size_t n;
        const char *want;
    } checked[] = {
        {3, "&lt"},
        {4, "<"},
        {5, "<a"},
        {12, "<a&#x20AC"},
        {13, "<a\xe2\x82\xac"},
        {24, "<a\xe2\x82\xac\xc3\xa9&quot"},
        {25, "<a\xe2\x82\xac\xc3\xa9\""},
    };
    for (size_t n = 0; n <= full.size(); ++n) {
        char *text = slab_dstrndup(full.c_str(), n, "test", __LINE__);
        MiniXML_unescape_chars(&text);
        std::string got = take(text);
        for (const auto &c : checked) {
            if (c.n == n) {
                EXPECT_EQ(got, c.want) << n;
            }
        }
    }
    char *none = nullptr;
    MiniXML_unescape_chars(&none);
    EXPECT_EQ(none, nullptr);
    MiniXML_unescape_chars(nullptr);
}

TEST(XmlEscape, RestoresTextsWithPlainRunsOfEveryLength) {
    // Unescaping moves plain runs a word at a time once the text has shrunk
    // and hands long runs to memchr: runs of 0 to 40 characters between the
    // reserved ones, with and without a bare '&' that stays as it is, take
    // each of those ways, and the escaped text still comes back whole.
    const std::string reserved = "&<>\"'";
    for (size_t run = 0; run <= 40; ++run) {
        std::string text;
        for (size_t k = 0; k < 7; ++k)
            text += std::string(run, static_cast<char>('a' + k)) + reserved[k % reserved.size()];
        text += std::string(run, 'z');
        const std::string once = take(MiniXML_escape_chars(text.c_str()));
        EXPECT_EQ(unescape(once), text) << run;
        EXPECT_EQ(unescape(unescape(take(libupnpav_xml_encode_entity_references(text.c_str())))),
                  text)
            << run;
        const std::string bare = "& " + std::string(run, 'p') + "&;" + std::string(run, 'q');
        EXPECT_EQ(unescape(bare + once), bare + text) << run;
    }
}

// The decoding into a buffer of its own stores whole blocks where the
// in-place one may not: texts with references at every offset of a block,
// bare '&'s, numeric references and a text ending inside a reference give
// the same result both ways, and nothing is written past the result's NUL.
TEST(XmlEscape, UnescapingIntoABufferGivesTheInPlaceResult) {
    std::vector<std::string> texts = {"",     "plain", "&",
                                      "&amp", "a&lt;", "&#x41;&#;&bogus;&amp;lt;"};
    for (size_t run = 0; run <= 40; ++run) {
        std::string text;
        for (size_t k = 0; k < 9; ++k)
            text += std::string(run, static_cast<char>('a' + k)) + (k % 3 == 0   ? "&quot;"
                                                                    : k % 3 == 1 ? "&amp;amp;"
                                                                                 : "& &#233;");
        texts.push_back(text);
        texts.push_back(text + "&am");
    }
    for (const std::string &text : texts) {
        std::vector<char> out(text.size() + 2, '#');
        const size_t length = MiniXML_unescape_into(text.c_str(), text.size(), out.data());
        const std::string want = unescape(text);
        EXPECT_EQ(std::string(out.data()), want) << text;
        EXPECT_EQ(length, want.size()) << text;
        EXPECT_EQ(out[text.size() + 1], '#') << text;
    }
}

// Escaping into a buffer the caller measured gives what the allocating
// forms give, once and twice, and writes exactly the measured length.
TEST(XmlEscape, EscapingIntoABufferGivesTheAllocatedResult) {
    const std::string texts[] = {"",
                                 "plain",
                                 "&",
                                 "Mrs. Robinson & The Boxer",
                                 "a<b>&\"c'd",
                                 "http://192.0.2.10/x?a=1&b=2",
                                 std::string(40, '<') + "tail"};
    for (const std::string &text : texts) {
        const std::string want[] = {take(MiniXML_escape_chars(text.c_str())),
                                    take(libupnpav_xml_encode_entity_references(text.c_str()))};
        for (int times = 1; times <= 2; ++times) {
            const size_t length = xml_escaped_length(text.data(), text.size(), times);
            std::string out(length + 1, '#');
            const char *end = xml_escape_into(text.data(), text.size(), times, &out[0]);
            EXPECT_EQ(end, out.data() + length) << text;
            EXPECT_EQ(out.substr(0, length), want[times - 1]) << text;
            EXPECT_EQ(out[length], '#') << text;
        }
    }
}

// The escaping written out one character at a time, to hold the block
// scans against.
std::string escaped_by_hand(const std::string &text, int times) {
    std::string out;
    for (char c : text) {
        const char *name = c == '&'    ? "amp"
                           : c == '<'  ? "lt"
                           : c == '>'  ? "gt"
                           : c == '"'  ? "quot"
                           : c == '\'' ? "apos"
                                       : nullptr;
        if (!name) {
            out += c;
            continue;
        }
        out += '&';
        for (int d = 1; d < times; ++d) out += "amp;";
        out += name;
        out += ';';
    }
    return out;
}

// Reserved characters at every offset of texts from 0 to 40 bytes, alone
// and followed by a second one, so that every block position, the block
// boundaries and the bytes after the last whole block are covered.
TEST(XmlEscape, FindsReservedCharactersAtEveryOffset) {
    for (size_t n = 0; n <= 40; ++n) {
        for (size_t at = 0; at <= n; ++at) {
            for (const char *insert : {"", "&", "'", "<\"", ">x&"}) {
                std::string text(n, 'a');
                text.insert(at, insert);
                SCOPED_TRACE(text);
                for (int times = 1; times <= 2; ++times) {
                    const std::string want = escaped_by_hand(text, times);
                    ASSERT_EQ(xml_escaped_length(text.data(), text.size(), times), want.size());
                    std::string out(want.size() + 1, '#');
                    xml_escape_into(text.data(), text.size(), times, &out[0]);
                    EXPECT_EQ(out, want + "#");
                }
            }
        }
    }
}

// Plain means printable ASCII without the reserved characters: one byte
// of any other kind, wherever it stands, makes a text not plain.
TEST(XmlEscape, PlainTextIsPrintableAsciiWithoutReservedCharacters) {
    const unsigned char odd[] = {0x00, 0x09, 0x0A, 0x1F, 0x7F, 0x80, 0xC3,
                                 0xFF, '&',  '<',  '>',  '"',  '\''};
    for (size_t n = 0; n <= 40; ++n) {
        const std::string plain(n, '~');
        EXPECT_EQ(xml_text_plain(plain.data(), n), 1) << n;
        for (size_t at = 0; at < n; ++at) {
            for (unsigned char c : odd) {
                std::string text = plain;
                text[at] = static_cast<char>(c);
                EXPECT_EQ(xml_text_plain(text.data(), n), 0)
                    << n << " at " << at << " byte " << int(c);
            }
        }
    }
    const std::string spaces(20, ' ');
    EXPECT_EQ(xml_text_plain(spaces.data(), spaces.size()), 1);
}

// The one-pass measure of ASCII texts agrees with the general measure
// wherever the text needs no repair, and declines every byte that might:
// an odd byte at one or two offsets of every length 0-40, among reserved
// characters, escaped once and twice.
TEST(XmlEscape, AsciiMeasureAgreesOrDeclines) {
    const unsigned char odd[] = {0x00, 0x01, 0x08, 0x0B, 0x1F, 0x80, 0xC3, 0xFF, 0x09,
                                 0x0A, 0x0D, 0x7F, '&',  '<',  '>',  '"',  '\'', 'x'};
    for (size_t n = 0; n <= 40; ++n) {
        std::string base;
        for (size_t i = 0; i < n; ++i) base += "a&b<c>d\"e'f"[i % 11];
        for (size_t at = 0; at < n; ++at) {
            for (unsigned char c : odd) {
                std::string text = base;
                text[at] = static_cast<char>(c);
                if (at + 7 < n) text[at + 7] = static_cast<char>(c);
                bool ascii = true;
                for (unsigned char b : text) ascii = ascii && b < 0x80;
                const bool as_measured = ascii && xml_text_valid(text.data(), n) != 0;
                for (int times = 1; times <= 2; ++times) {
                    SCOPED_TRACE(::testing::Message()
                                 << n << " at " << at << " byte " << int(c) << " times " << times);
                    EXPECT_EQ(xml_ascii_escaped_length(text.data(), n, times),
                              as_measured ? xml_escaped_length(text.data(), n, times) : SIZE_MAX);
                }
            }
        }
    }
}

TEST(XmlEscape, EncodesMetadataTwiceSoTwoUnescapesRestoreIt) {
    const Case cases[] = {
        {"Simon & Garfunkel", "Simon &amp;amp; Garfunkel"},
        {"<b>", "&amp;lt;b&amp;gt;"},
        {"\"'", "&amp;quot;&amp;apos;"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string encoded = take(libupnpav_xml_encode_entity_references(c.in));
        EXPECT_EQ(encoded, c.out) << c.in;
        EXPECT_EQ(take(MiniXML_escape_chars(take(MiniXML_escape_chars(c.in)).c_str())), encoded);
        EXPECT_EQ(unescape(unescape(encoded)), c.in);
    }
    EXPECT_EQ(libupnpav_xml_encode_entity_references(nullptr), nullptr);
}

TEST(XmlEscape, ResultsAreTrackedAndFailuresGiveNull) {
    char *text = MiniXML_escape_chars("a&b");
    EXPECT_EQ(slab_live_blocks("minixml"), 1u);
    slab_cbcontext_free(text, "test", __LINE__);

    slab_fail_nth_allocation(1);
    EXPECT_EQ(MiniXML_escape_chars("a&b"), nullptr);
    slab_fail_nth_allocation(1);
    EXPECT_EQ(libupnpav_xml_encode_entity_references("a&b"), nullptr);
    slab_fail_nth_allocation(0);
}

}  // namespace
