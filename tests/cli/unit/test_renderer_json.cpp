/*
 * The `list --json` document: parsed back with json-glib, with the
 * awkward texts a renderer can send.
 */
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include "json_line.h"
#include "renderer_json.h"

using namespace renderctl;

TEST(RendererJson, RoundTripsNamesTypesAndNulls) {
    RendererInfo a;
    a.udn = "uuid:1";
    a.name = "Salon \"A\" & Küche\n\\";
    a.location = "http://192.0.2.1:49152/d.xml";
    a.local_address = "192.0.2.2";
    a.have_sink = true;
    a.audio_types = "audio/mpeg,audio/x-wav";
    RendererInfo b;
    b.udn = "uuid:2";  // nothing else known, types not yet reported

    std::string text = renderers_to_json({a, b});
    // One line, as every JSON output: a name's line break stays escaped.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    GError *error = nullptr;
    JsonParser *parser = json_parser_new();
    ASSERT_TRUE(json_parser_load_from_data(parser, text.c_str(), -1, &error))
        << (error ? error->message : "");
    JsonObject *root = json_node_get_object(json_parser_get_root(parser));
    JsonArray *list = json_object_get_array_member(root, "renderers");
    ASSERT_EQ(json_array_get_length(list), 2u);

    JsonObject *first = json_array_get_object_element(list, 0);
    EXPECT_EQ(json_object_get_int_member(first, "index"), 1);
    EXPECT_STREQ(json_object_get_string_member(first, "name"), a.name.c_str());
    EXPECT_STREQ(json_object_get_string_member(first, "local_address"), "192.0.2.2");
    JsonArray *audio = json_object_get_array_member(first, "audio");
    ASSERT_EQ(json_array_get_length(audio), 2u);
    EXPECT_STREQ(json_array_get_string_element(audio, 1), "audio/x-wav");
    EXPECT_EQ(json_array_get_length(json_object_get_array_member(first, "video")), 0u);
    EXPECT_TRUE(json_object_get_null_member(first, "manufacturer"));

    JsonObject *second = json_array_get_object_element(list, 1);
    EXPECT_EQ(json_object_get_int_member(second, "index"), 2);
    EXPECT_TRUE(json_object_get_null_member(second, "name"));
    EXPECT_TRUE(json_object_get_null_member(second, "audio"));
    g_object_unref(parser);
}

// The array must be present and empty, so that a reader can loop over it without first testing for
// the member.
TEST(RendererJson, NoRenderersIsAnEmptyList) {
    std::string text = renderers_to_json({});
    JsonParser *parser = json_parser_new();
    ASSERT_TRUE(json_parser_load_from_data(parser, text.c_str(), -1, nullptr));
    JsonObject *root = json_node_get_object(json_parser_get_root(parser));
    EXPECT_EQ(json_array_get_length(json_object_get_array_member(root, "renderers")), 0u);
    g_object_unref(parser);
}

TEST(RendererJson, InvalidUtf8FromARendererStillGivesValidJson) {
    RendererInfo a;
    a.udn = "uuid:\xff";
    // \xc3 opens a two-byte sequence, but \x28 is "(" and cannot continue it. Only the first byte
    // is replaced, and the bracket survives in the expected name below.
    a.name = "Bad \xc3\x28 name \x1b[2J";
    a.model = "\xe9t\xe9";
    a.have_sink = true;
    a.audio_types = "audio/\xfe";
    const std::string text = renderers_to_json({a});
    // The explicit length makes the check cover the whole text; with a length given, a NUL byte
    // inside would also fail it.
    ASSERT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
    GError *error = nullptr;
    JsonParser *parser = json_parser_new();
    ASSERT_TRUE(json_parser_load_from_data(parser, text.c_str(), -1, &error))
        << (error ? error->message : "");
    JsonObject *first = json_array_get_object_element(
        json_object_get_array_member(json_node_get_object(json_parser_get_root(parser)),
                                     "renderers"),
        0);
    // The control characters are JSON's to escape; they survive as data.
    EXPECT_STREQ(json_object_get_string_member(first, "name"), "Bad \xef\xbf\xbd( name \x1b[2J");
    EXPECT_STREQ(json_object_get_string_member(first, "udn"), "uuid:\xef\xbf\xbd");
    g_object_unref(parser);
}

// Both printers, with every ASCII control and DEL in a name: the output
// holds none of them raw (one line per object stays one line, a terminal
// sees no control) and reads back to the same text.
TEST(RendererJson, EveryControlIsEscapedAndReadsBack) {
    std::string name;
    // Starts at 1 because a NUL would end the C string that json-glib returns. The range also
    // brings in the quote and the backslash, which JSON must escape as well.
    for (int c = 1; c < 0x80; ++c) name += static_cast<char>(c);
    RendererInfo info;
    info.udn = "uuid:1";
    info.name = name;
    struct Case {
        const char *printer;
        std::string text;
    } cases[] = {
        {"list", renderers_to_json({info})},
        {"line", JsonLine().text("name", name).finish()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.printer);
        // Newlines at the end only finish the output, so they are cut off before the byte check.
        // With no other character present, find_last_not_of gives npos, and adding 1 makes the
        // length 0.
        const std::string body = c.text.substr(0, c.text.find_last_not_of('\n') + 1);
        for (const char ch : body) {
            // Where plain char is signed, bytes from 0x80 up would be negative and fail the
            // comparison with 0x20, so the value is made unsigned first.
            const unsigned char u = static_cast<unsigned char>(ch);
            if (std::string_view(c.printer) == "list" && u == '\n') continue;  // pretty layout
            EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "raw byte " << int(u);
        }
        JsonParser *parser = json_parser_new();
        ASSERT_TRUE(json_parser_load_from_data(parser, c.text.c_str(), -1, nullptr));
        JsonObject *o = json_node_get_object(json_parser_get_root(parser));
        // The line printer's root is the object itself, while the list printer wraps its objects
        // in the "renderers" array.
        if (std::string_view(c.printer) == "list")
            o = json_array_get_object_element(json_object_get_array_member(o, "renderers"), 0);
        // name is a std::string, so this compares the contents and not the pointers.
        EXPECT_EQ(json_object_get_string_member(o, "name"), name);
        g_object_unref(parser);
    }
}
