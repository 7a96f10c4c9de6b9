/*
 * The characters XML 1.0 can carry: which texts pass as they are, and how
 * the others are repaired (ill-formed UTF-8 subparts and U+FFFE/U+FFFF to
 * U+FFFD, C0 controls other than tab, LF and CR dropped).
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime_services.h"
#include "upnpapi_cli.h"

namespace {

#define FFFD "\xEF\xBF\xBD"

int valid_text(const std::string &text) { return xml_text_valid(text.c_str(), text.size()); }

std::string repaired(const std::string &in) {
    char *text = xml_text_repaired(in.c_str());
    std::string out = text ? text : "(null)";
    slab_cbcontext_free(text, "test", __LINE__);
    return out;
}

struct Case {
    const char *label;
    const char *in;
    const char *out;  // what the repair makes of it; equal to `in` when valid
};

const Case kCases[] = {
    {"empty", "", ""},
    {"ascii", "Bridge Over Troubled Water (Live, 1981)", "Bridge Over Troubled Water (Live, 1981)"},
    {"tab, LF, CR", "a\tb\nc\rd", "a\tb\nc\rd"},
    {"DEL and C1 controls",
     "a\x7f"
     "b\xc2\x85"
     "c\xc2\x9b",
     "a\x7f"
     "b\xc2\x85"
     "c\xc2\x9b"},
    {"two, three and four bytes", "\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5",
     "\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5"},
    {"U+FFFD itself", FFFD, FFFD},
    {"U+D7FF and U+E000", "\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80"},
    {"U+1FFFE (allowed beyond the BMP)", "\xf0\x9f\xbf\xbe", "\xf0\x9f\xbf\xbe"},
    {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"C0 controls dropped",
     "\x01"
     "a\x1b[2Jb\x1f",
     "a[2Jb"},
    {"only controls", "\x02\x03", ""},
    {"stray continuation byte",
     "a\x80"
     "b",
     "a" FFFD "b"},
    {"lead byte at the end", "a\xc3", "a" FFFD},
    {"lead byte before ASCII", "\xc3(", FFFD "("},
    {"truncated three-byte form", "\xe2\x82x", FFFD "x"},
    {"truncated four-byte form",
     "\xf0\x9f\x8e"
     "A",
     FFFD "A"},
    {"overlong two-byte form", "\xc0\xaf", FFFD FFFD},
    {"overlong three-byte form", "\xe0\x80\xaf", FFFD FFFD FFFD},
    {"surrogate", "\xed\xa0\x80", FFFD FFFD FFFD},
    {"U+FFFE", "x\xef\xbf\xbey", "x" FFFD "y"},
    {"U+FFFF", "\xef\xbf\xbf", FFFD},
    {"past U+10FFFF", "\xf4\x90\x80\x80", FFFD FFFD FFFD FFFD},
    {"bytes never in UTF-8", "\xf5\xff\xfe", FFFD FFFD FFFD},
    {"Latin-1 text", "Caf\xe9 M\xfcller", "Caf" FFFD " M" FFFD "ller"},
};

TEST(XmlChars, ValidTextsStandAndOthersAreRepaired) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.label);
        const bool valid = std::string(c.in) == c.out;
        EXPECT_EQ(valid_text(c.in) != 0, valid);
        const std::string fixed = repaired(c.in);
        EXPECT_EQ(fixed, c.out);
        EXPECT_NE(valid_text(fixed), 0);
    }
    EXPECT_NE(xml_text_valid(nullptr, 0), 0);
    EXPECT_EQ(xml_text_repaired(nullptr), nullptr);
}

// The check looks at eight bytes at a time where it can: a byte that needs
// repair is found at every position, also right after a plain word.
TEST(XmlChars, EveryPositionIsChecked) {
    const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (const char *bad : {"\x01", "\x80", "\xef\xbf\xbf"}) {
        for (size_t at = 0; at <= plain.size(); ++at) {
            SCOPED_TRACE(std::to_string(at));
            std::string text = plain;
            text.insert(at, bad);
            EXPECT_EQ(valid_text(text), 0);
            const std::string expected =
                bad[0] == '\x01' ? plain : plain.substr(0, at) + FFFD + plain.substr(at);
            EXPECT_EQ(repaired(text), expected);
        }
    }
}

TEST(XmlChars, RepairsComeFromTheTrackedAllocator) {
    const size_t live = slab_live_blocks("minixml");
    char *text = xml_text_repaired("a\x01");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(slab_live_blocks("minixml"), live + 1);
    slab_cbcontext_free(text, "test", __LINE__);
    slab_fail_nth_allocation(1);
    EXPECT_EQ(xml_text_repaired("a\x01"), nullptr);
    slab_fail_nth_allocation(0);
    EXPECT_EQ(slab_live_blocks("minixml"), live);
}

}  // namespace
