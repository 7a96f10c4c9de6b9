/*
 * watch's lines: the human form of each callback kind, what it leaves out,
 * and one valid JSON object per line whatever the renderer sent.
 */
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include "error_hints.h"
#include "rendercli.h"
#include "watch_format.h"

using namespace renderctl;

namespace {

// Checks the two output forms of watch and the hints for refused operations. This helper builds a
// CallbackEvent with a fixed UDN from optional texts and numbers, and each test hands such events
// to human_watch_line or json_watch_line. The human form takes the renderer's name and the known
// duration as separate arguments and may return no line at all. The JSON form takes the event
// alone and must always give one object on one line here.
CallbackEvent event(const char *kind, CallbackEvent::Texts texts = {},
                    CallbackEvent::Numbers numbers = {}) {
    CallbackEvent e;
    e.kind = kind;
    e.udn = "uuid:1";
    e.texts = std::move(texts);
    e.numbers = std::move(numbers);
    return e;
}

}  // namespace

// Each row pairs an event with its exact line. The duration shows up in position lines when it is
// known, and a sink entry counts its comma-separated types, with a missing text and an empty one
// both giving 0. A media class of 0 is printed as audio and 1 as image.
TEST(WatchFormat, HumanLines) {
    struct Case {
        CallbackEvent e;
        std::string duration;
        // nullopt means that nothing is printed, as for LastChange and SinkProtocolInfo; other
        // variables, such as PresetNameList, do get a line.
        std::optional<std::string> line;
    } cases[] = {
        {event("found", {{"name", "TV"}, {"location", "http://a/d.xml"}}), "",
         "found    \"TV\"  uuid:1  http://a/d.xml"},
        {event("lost"), "", "lost     \"TV\""},
        {event("state", {{"value", "PLAYING"}}), "", "state    \"TV\"  PLAYING"},
        {event("position", {{"value", "0:00:03"}}), "0:00:30",
         "position \"TV\"  0:00:03 / 0:00:30"},
        {event("position", {{"value", "0:00:03"}}), "", "position \"TV\"  0:00:03"},
        {event("media", {{"title", "Song"}, {"artist", "Band"}, {"album", std::nullopt}},
               {{"class", 0}}),
         "", "track    \"TV\"  \"Song\" by Band (audio)"},
        {event("volume", {}, {{"value", 25}}), "", "volume   \"TV\"  25"},
        {event("mute", {}, {{"value", 1}}), "", "mute     \"TV\"  on"},
        {event("sink", {{"audio", "audio/mpeg,audio/wav"}, {"image", std::nullopt}, {"video", ""}}),
         "", "types    \"TV\"  2 audio, 0 image, 0 video (--raw lists them)"},
        {event("event",
               {{"service", "urn:x"}, {"variable", "LastChange"}, {"value", "<Event>...</Event>"}}),
         "", std::nullopt},
        {event(
             "event",
             {{"service", "urn:x"}, {"variable", "SinkProtocolInfo"}, {"value", "http-get:*:a:*"}}),
         "", std::nullopt},
        {event(
             "event",
             {{"service", "urn:x"}, {"variable", "PresetNameList"}, {"value", "FactoryDefaults"}}),
         "", "event    \"TV\"  PresetNameList=FactoryDefaults"},
        {event("response", {}, {{"operation", RENDERCLI_OP_SET_VOLUME}, {"error", 0}}), "",
         "response \"TV\"  set_volume done"},
        // Renderer texts carry no control character to the terminal.
        {event("state", {{"value", "PLAY\x1b[2JING"}}), "", "state    \"TV\"  PLAY\\x1B[2JING"},
        {event("media",
               {{"title", "\xc2\x9b"
                          "31m"}},
               {{"class", 1}}),
         "", "track    \"TV\"  \"\\u009B31m\" (image)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(human_watch_line(c.e, "TV", c.duration), c.line) << c.e.kind;
    // The name comes in as an argument and not from the event, so its escaping is checked
    // separately.
    EXPECT_EQ(human_watch_line(event("lost"), "Evil\x07", ""), "lost     \"Evil\\x07\"");
}

TEST(WatchFormat, LongEventValuesAreShortened) {
    const std::string value(500, 'x');
    auto line = human_watch_line(event("event", {{"variable", "X"}, {"value", value}}), "TV", "");
    ASSERT_TRUE(line);
    // The 40 spare bytes cover what surrounds the shortened value: 17 for the text up to "X=" and
    // 3 for the ellipsis in UTF-8.
    EXPECT_LT(line->size(), kWatchValueChars + 40);
    EXPECT_NE(line->find("\u2026"), std::string::npos);
}

TEST(WatchFormat, JsonLinesAreSingleValidObjects) {
    // The first event has an invalid byte, a newline and a missing text together. The newline must
    // leave as an escape, since a raw one would split the object over two lines.
    const CallbackEvent cases[] = {
        event("found", {{"name", "Bad \xff name\n"}, {"location", std::nullopt}}),
        event("mute", {}, {{"value", 1}}),
        event("media", {{"title", "\x1b]0;t\x07"}}, {{"class", 0}}),
    };
    for (const auto &e : cases) {
        const std::string line = json_watch_line(e);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        ASSERT_TRUE(g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr))
            << line;
        JsonParser *parser = json_parser_new();
        GError *error = nullptr;
        ASSERT_TRUE(json_parser_load_from_data(parser, line.c_str(), -1, &error)) << line;
        JsonObject *o = json_node_get_object(json_parser_get_root(parser));
        EXPECT_STREQ(json_object_get_string_member(o, "event"), e.kind.c_str());
        EXPECT_STREQ(json_object_get_string_member(o, "udn"), "uuid:1");
        // The mute number 1 becomes a JSON boolean, where the human form prints "on".
        if (e.kind == "mute") {
            EXPECT_TRUE(json_object_get_boolean_member(o, "value"));
        }
        if (e.kind == "found") {
            // Reading back restores the newline, while the invalid byte has become U+FFFD for
            // good.
            EXPECT_STREQ(json_object_get_string_member(o, "name"), "Bad \xef\xbf\xbd name\n");
            EXPECT_TRUE(json_object_get_null_member(o, "location"));
        }
        g_object_unref(parser);
    }
}

// The media class by its name, as status gives it, and times in one form
// whatever form the renderer used: seconds and H:MM:SS.
TEST(WatchFormat, JsonGivesClassNamesAndTimesInOneForm) {
    struct Case {
        CallbackEvent e;
        const char *expect;
    } cases[] = {
        {event("media", {{"title", "T"}}, {{"class", RENDERCLI_CLASS_VIDEO}}),
         R"({"event":"media","udn":"uuid:1","title":"T","class":"video"})"},
        {event("duration", {{"value", "0:00:00.000"}}),
         R"({"event":"duration","udn":"uuid:1","value":0,"value_text":"0:00:00"})"},
        {event("duration", {{"value", "0:00:30"}}),
         R"({"event":"duration","udn":"uuid:1","value":30,"value_text":"0:00:30"})"},
        {event("position", {{"value", "1:02:03.250"}}),
         R"({"event":"position","udn":"uuid:1","value":3723.25,"value_text":"1:02:03"})"},
        {event("position", {{"value", "NOT_IMPLEMENTED"}}),
         R"({"event":"position","udn":"uuid:1","value":null,"value_text":null})"},
    };
    for (const auto &c : cases) EXPECT_EQ(json_watch_line(c.e), c.expect);
    // The human form shows the same normalised times.
    EXPECT_EQ(human_watch_line(event("position", {{"value", "0:00:03.000"}}), "TV", "0:00:30.000"),
              "position \"TV\"  0:00:03 / 0:00:30");
}

// --format in watch: each printed report brings the renderer's values up to
// date; the values of earlier reports stay.
TEST(WatchFormat, TemplateValuesFollowTheReports) {
    TemplateValues v;
    const char *format = "{{event}} {{renderer}}: {{artist}} - {{title}} [{{state}}] {{position}}";
    ASSERT_TRUE(note_for_template(v, event("found", {{"name", "TV"}}), "TV"));
    ASSERT_TRUE(note_for_template(v, event("state", {{"value", "PLAYING"}}), "TV"));
    ASSERT_TRUE(note_for_template(
        v, event("media", {{"title", "Song"}, {"artist", "Band\x1b[2J"}}, {{"class", 0}}), "TV"));
    ASSERT_TRUE(note_for_template(v, event("position", {{"value", "0:00:05.000"}}), "TV"));
    EXPECT_EQ(fill_template(format, v), "position TV: Band\\x1B[2J - Song [PLAYING] 0:00:05");
    EXPECT_FALSE(note_for_template(v, event("event", {{"variable", "X"}}), "TV"));
    EXPECT_FALSE(note_for_template(v, event("sink"), "TV"));
}

TEST(ErrorHints, NextStepsForCommonRefusals) {
    EXPECT_NE(
        error_hint(RENDERCLI_OP_SET_URL, 714).find("--protocol-info 'http-get:*:audio/mpeg:*'"),
        std::string_view::npos);
    EXPECT_EQ(error_hint(-RENDERCLI_OP_SET_URL, 714), error_hint(RENDERCLI_OP_SET_URL, 714));
    EXPECT_FALSE(error_hint(RENDERCLI_OP_PAUSE, 701).empty());
    EXPECT_TRUE(error_hint(RENDERCLI_OP_SET_VOLUME, 714).empty());
    EXPECT_TRUE(error_hint(RENDERCLI_OP_SET_URL, 501).empty());
    // The stack's own failures have a hint whatever the action.
    for (int op : {RENDERCLI_OP_PLAY, -RENDERCLI_OP_GET_VOLUME, RENDERCLI_OP_SEEK})
        for (int error :
             {RENDERCLI_APP_E_NOREPLY, RENDERCLI_APP_E_TRANSPORT, RENDERCLI_APP_E_CANCELLED})
            EXPECT_FALSE(error_hint(op, error).empty()) << op << " " << error;
}
