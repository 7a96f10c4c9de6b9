/*
 * How a media server's objects are shown: the terminal line and the JSON
 * object (read back with json-glib) keep & < > " ' and non-ASCII texts and
 * let no control character through; and the res a queue sends.
 */
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include <string>

#include "server_objects.h"

using namespace renderctl;

namespace {

const char *const kTitle = "Tom & Jerry's \"<Best>\" \u00dcn\u00efc\u00f6d\u00e9";

rendercli_res res_of(const char *uri, const char *protocol_info) {
    rendercli_res r{};
    r.uri = uri;
    r.protocol_info = protocol_info;
    r.size = -1;
    r.bitrate = -1;
    r.sample_frequency = -1;
    r.nr_audio_channels = -1;
    return r;
}

rendercli_object item(const rendercli_res *res, size_t count) {
    rendercli_object o{};
    o.id = "64$0$1";
    o.parent_id = "64$0";
    o.title = kTitle;
    o.upnp_class = "object.item.audioItem.musicTrack";
    o.child_count = -1;
    o.track_number = -1;
    o.res = res;
    o.res_count = count;
    return o;
}

JsonObject *parse_line(JsonParser *parser, const std::string &text) {
    GError *error = nullptr;
    EXPECT_TRUE(json_parser_load_from_data(parser, text.c_str(), -1, &error))
        << (error ? error->message : "") << "\n"
        << text;
    if (error) g_error_free(error);
    return json_node_get_object(json_parser_get_root(parser));
}

}  // namespace

TEST(ServerObjects, ItemJsonKeepsTextsAndEveryResField) {
    rendercli_res res[2] = {res_of("http://192.0.2.1:8200/MediaItems/22.wav?a=1&b=2",
                                   "http-get:*:audio/x-wav:DLNA.ORG_OP=01"),
                            res_of("file:///music/a.wav", "internal:192.0.2.1:audio/x-wav:*")};
    res[0].size = 48044;
    res[0].duration = "0:00:03.000";
    res[0].sample_frequency = 8000;
    res[0].nr_audio_channels = 1;
    rendercli_object o = item(res, 2);
    o.artist = "Simon & Garfunkel";
    o.album = "Live <1981>";
    o.track_number = 3;

    const std::string text = object_json(o);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    JsonParser *parser = json_parser_new();
    JsonObject *j = parse_line(parser, text);
    ASSERT_NE(j, nullptr);
    EXPECT_STREQ(json_object_get_string_member(j, "id"), "64$0$1");
    EXPECT_STREQ(json_object_get_string_member(j, "parent"), "64$0");
    EXPECT_STREQ(json_object_get_string_member(j, "title"), kTitle);
    EXPECT_STREQ(json_object_get_string_member(j, "class"), "object.item.audioItem.musicTrack");
    EXPECT_FALSE(json_object_get_boolean_member(j, "container"));
    EXPECT_STREQ(json_object_get_string_member(j, "artist"), "Simon & Garfunkel");
    EXPECT_STREQ(json_object_get_string_member(j, "album"), "Live <1981>");
    EXPECT_EQ(json_object_get_int_member(j, "track"), 3);
    EXPECT_TRUE(json_object_get_null_member(j, "genre"));
    EXPECT_TRUE(json_object_get_null_member(j, "child_count"));
    JsonArray *list = json_object_get_array_member(j, "res");
    ASSERT_EQ(json_array_get_length(list), 2u);
    JsonObject *first = json_array_get_object_element(list, 0);
    EXPECT_STREQ(json_object_get_string_member(first, "uri"), res[0].uri);
    EXPECT_STREQ(json_object_get_string_member(first, "mime"), "audio/x-wav");
    EXPECT_EQ(json_object_get_int_member(first, "size"), 48044);
    EXPECT_DOUBLE_EQ(json_object_get_double_member(first, "duration"), 3.0);
    EXPECT_STREQ(json_object_get_string_member(first, "duration_text"), "0:00:03");
    EXPECT_EQ(json_object_get_int_member(first, "sample_frequency"), 8000);
    EXPECT_EQ(json_object_get_int_member(first, "channels"), 1);
    EXPECT_TRUE(json_object_get_null_member(first, "bitrate"));
    EXPECT_TRUE(json_object_get_null_member(first, "resolution"));
    g_object_unref(parser);
}

TEST(ServerObjects, ContainerLineAndJson) {
    rendercli_object o{};
    o.id = "Filesystem";
    o.title = "Files & Folders";
    o.is_container = true;
    o.child_count = 3;
    o.track_number = -1;
    EXPECT_EQ(object_line(o), "Filesystem  Files & Folders  (container, 3 children)");
    JsonParser *parser = json_parser_new();
    JsonObject *j = parse_line(parser, object_json(o));
    ASSERT_NE(j, nullptr);
    EXPECT_TRUE(json_object_get_boolean_member(j, "container"));
    EXPECT_EQ(json_object_get_int_member(j, "child_count"), 3);
    EXPECT_TRUE(json_object_get_null_member(j, "parent"));
    EXPECT_EQ(json_array_get_length(json_object_get_array_member(j, "res")), 0u);
    g_object_unref(parser);
}

TEST(ServerObjects, ControlCharactersNeverReachTheTerminalOrBreakTheLine) {
    const rendercli_res res = res_of("http://h/x\x1b[2J", "http-get:*:audio/mpeg:*");
    rendercli_object o = item(&res, 1);
    o.id = "1\n2";
    o.title = "A\x1b]0;owned\x07 \xc2\x9b"
              "B\xff";
    o.artist = "line\r\nbreak";
    const std::string line = object_line(o);
    for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7f) << line;
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;      // the C1 CSI
    EXPECT_NE(line.find("\xef\xbf\xbd"), std::string::npos) << line;  // the bad byte shown
    const std::string json = object_json(o);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(json.find('\x1b'), std::string::npos);
    JsonParser *parser = json_parser_new();
    JsonObject *j = parse_line(parser, json);
    ASSERT_NE(j, nullptr);
    EXPECT_STREQ(json_object_get_string_member(j, "id"), "1\n2");
    g_object_unref(parser);
}

TEST(ServerObjects, QueueResChoice) {
    RendererInfo renderer;
    renderer.have_sink = true;
    renderer.audio_types = "audio/mpeg,audio/wav";
    renderer.image_types = "image/*";
    struct Case {
        const char *name;
        std::vector<rendercli_res> res;
        const char *upnp_class;
        bool have_sink;
        int index;
        const char *reason_has;
    };
    const Case cases[] = {
        {"the listed type wins over an earlier unlisted one",
         {res_of("http://h/a.flac", "http-get:*:audio/flac:*"),
          res_of("http://h/a.mp3", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3")},
         "object.item.audioItem.musicTrack",
         true,
         1,
         "audio/mpeg"},
        {"an alias counts (audio/x-wav for audio/wav)",
         {res_of("http://h/a.wav", "http-get:*:audio/x-wav:*")},
         "object.item.audioItem",
         true,
         0,
         "audio/x-wav"},
        {"a wildcard of the kind counts",
         {res_of("http://h/p.jpg", "http-get:*:image/jpeg:*")},
         "object.item.imageItem.photo",
         true,
         0,
         "image/jpeg"},
        {"a res not served over HTTP is never sent",
         {res_of("file:///m/a.mp3", "internal:h:audio/mpeg:*"),
          res_of("http://h/a.ogg", "http-get:*:audio/ogg:*")},
         "object.item.audioItem",
         true,
         1,
         "fallback"},
        {"without the renderer's types: the first over HTTP",
         {res_of("http://h/a.ogg", "http-get:*:audio/ogg:*"),
          res_of("http://h/a.mp3", "http-get:*:audio/mpeg:*")},
         "object.item.audioItem",
         false,
         0,
         "not told"},
        {"nothing served over HTTP",
         {res_of("rtsp://h/a", "rtsp-rtp-udp:*:audio/mpeg:*")},
         "object.item.audioItem",
         true,
         -1,
         "HTTP"},
        {"no res at all", {}, "object.item.audioItem", true, -1, "HTTP"},
    };
    for (const Case &c : cases) {
        renderer.have_sink = c.have_sink;
        const rendercli_object o = item(c.res.data(), c.res.size());
        rendercli_object typed = o;
        typed.upnp_class = c.upnp_class;
        std::string reason;
        EXPECT_EQ(choose_res(typed, renderer, reason), c.index) << c.name;
        EXPECT_NE(reason.find(c.reason_has), std::string::npos) << c.name << ": " << reason;
    }
}

TEST(ServerObjects, ServersDocument) {
    ServerInfo a;
    a.record.udn = "uuid:a";
    a.record.name = "Jerry's \u00c9tag\u00e8re & <Co>";
    a.record.location = "http://192.0.2.1:8200/rootDesc.xml";
    a.record.model = "Windows Media Connect compatible (MiniDLNA)";
    a.icon_url = "http://192.0.2.1:8200/icons/sm.png";
    ServerInfo b;
    b.record.udn = "uuid:b";
    const std::string text = servers_to_json({a, b});
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    JsonParser *parser = json_parser_new();
    JsonObject *root = parse_line(parser, text);
    ASSERT_NE(root, nullptr);
    JsonArray *list = json_object_get_array_member(root, "servers");
    ASSERT_EQ(json_array_get_length(list), 2u);
    JsonObject *first = json_array_get_object_element(list, 0);
    EXPECT_EQ(json_object_get_int_member(first, "index"), 1);
    EXPECT_STREQ(json_object_get_string_member(first, "name"), a.record.name.c_str());
    EXPECT_STREQ(json_object_get_string_member(first, "icon"), a.icon_url.c_str());
    JsonObject *second = json_array_get_object_element(list, 1);
    EXPECT_TRUE(json_object_get_null_member(second, "name"));
    EXPECT_TRUE(json_object_get_null_member(second, "model_number"));
    g_object_unref(parser);
}
