/*
 * Renderer-supplied texts made printable: every control character shown
 * as an escape, invalid UTF-8 replaced, ordinary text left alone.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include "safe_text.h"

using namespace renderctl;

TEST(SafeText, TerminalFormShowsEveryControl) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Küche 1", "Küche 1"},
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},  // window title
        {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},       // forged lines
        {"x\x7fy", "x\\x7Fy"},                       // DEL
        {"\xc2\x9b"
         "2J",
         "\\u009B2J"},  // C1 CSI as UTF-8
        {"\xc2\x85\xc2\x80\xc2\x9f", "\\u0085\\u0080\\u009F"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is no control
        {"\x9b"
         "2J",
         "\xef\xbf\xbd"
         "2J"},  // a bare C1 byte is invalid UTF-8
        {"bad \xff\xfe end", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
        {"lit\\x1B", "lit\\\\x1B"},  // a literal escape stays tellable
        {"a\\b", "a\\b"},
        {std::string("nul\0x", 5),
         "nul\xef\xbf\xbdx"},  // only inside a length; C strings end there
    };
    for (const auto &c : cases) EXPECT_EQ(terminal_text(c.in), c.out) << c.in;
}

TEST(SafeText, TerminalFormHasNoControlByteAndIsValid) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (unsigned cp = 0x80; cp < 0xA0; ++cp) {
        char buf[8];
        all.append(buf, static_cast<size_t>(g_unichar_to_utf8(cp, buf)));
    }
    const std::string out = terminal_text(all);
    EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr));
    for (const char *p = out.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar u = g_utf8_get_char(p);
        EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << "U+" << std::hex << u;
    }
}

TEST(SafeText, Utf8FormReplacesOnlyInvalidSequences) {
    EXPECT_EQ(valid_utf8("Caf\xc3\xa9 \x1b"), "Caf\xc3\xa9 \x1b");
    EXPECT_EQ(valid_utf8("Caf\xe9"), "Caf\xef\xbf\xbd");
    EXPECT_EQ(valid_utf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");  // overlong '/'
    EXPECT_EQ(valid_utf8(""), "");
}

TEST(SafeText, JsonLineBreaksAndC1AreEscaped) {
    EXPECT_EQ(json_escape_line_breaks("{\"n\":\"a\xc2\x85"
                                      "b\xc2\x9b"
                                      "c\xe2\x80\xa8"
                                      "d\xe2\x80\xa9\"}"),
              "{\"n\":\"a\\u0085b\\u009bc\\u2028d\\u2029\"}");
    // Other characters, U+00A0 and U+2027 included, stay as they are.
    EXPECT_EQ(json_escape_line_breaks("\"\xc2\xa0\xe2\x80\xa7 K\xc3\xbc\""),
              "\"\xc2\xa0\xe2\x80\xa7 K\xc3\xbc\"");
}
