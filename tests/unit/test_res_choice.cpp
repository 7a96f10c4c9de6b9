/*
 * The res choice of src/rendercli_content/res_choice.cpp: the items that
 * minidlna and Rygel's media export serve (tests/data/media_servers)
 * against the sink lists gmediarender and Rygel's renderer send
 * (the sink-protocol texts of tests/data), then the matching rules one by one
 * on small lists.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rendercli_content/didl_objects.h"
#include "rendercli_content/res_choice.h"

namespace {

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string data(const char *name) { return read_all(std::string(RC_TEST_DATA_DIR) + "/" + name); }

content::didl_res res(const char *protocol_info, const char *uri = "http://192.0.2.5/x") {
    content::didl_res r;
    r.protocol_info = protocol_info;
    r.uri = uri;
    return r;
}

struct served_case {
    const char *didl;  // in media_servers/
    size_t object;     // which object of it
    const char *sink;  // a sink list file of tests/data
    size_t index;      // the res chosen
    content::res_match how;
};

TEST(ResChoice, RealServersOnRealRenderers) {
    const served_case cases[] = {
        // minidlna's MP3 carries DLNA.ORG_PN=MP3, which Rygel's renderer names.
        {"media_servers/minidlna_browse_all_music.didl", 2, "rygel_sinkprotocolinfo.txt", 0,
         content::res_match::dlna_profile},
        // gmediarender lists audio/mpeg without a profile.
        {"media_servers/minidlna_browse_all_music.didl", 2, "gmediarender_sinkprotocolinfo.txt", 0,
         content::res_match::mime_type},
        {"media_servers/minidlna_browse_all_music.didl", 0, "gmediarender_sinkprotocolinfo.txt", 0,
         content::res_match::mime_type},
        // Rygel lists the file:// res of its own as "internal": never that one.
        {"media_servers/rygel_browse_folder.didl", 0, "gmediarender_sinkprotocolinfo.txt", 0,
         content::res_match::mime_type},
        {"media_servers/rygel_browse_folder.didl", 1, "rygel_sinkprotocolinfo.txt", 0,
         content::res_match::mime_type},
    };
    for (const auto &c : cases) {
        const content::didl_result r = content::read_didl_objects(data(c.didl));
        ASSERT_GT(r.objects.size(), c.object) << c.didl;
        const content::res_choice choice =
            content::choose_res(r.objects[c.object].res, data(c.sink));
        EXPECT_EQ(choice.index, c.index) << c.didl << " #" << c.object << " on " << c.sink;
        EXPECT_EQ(choice.how, c.how) << c.didl << " #" << c.object << " on " << c.sink;
    }
}

struct rule_case {
    const char *name;
    std::vector<content::didl_res> res;
    const char *sink;
    size_t index;
    content::res_match how;
};

TEST(ResChoice, MatchesAsADlnaControllerDoes) {
    const size_t none = static_cast<size_t>(-1);
    const rule_case cases[] = {
        {"a profile match beats an earlier type match",
         {res("http-get:*:audio/mpeg:*"),
          res("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01")},
         "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3",
         1,
         content::res_match::dlna_profile},
        {"profiles that differ do not match",
         {res("http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC")},
         "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520",
         0,
         content::res_match::fallback},
        {"type and protocol without regard to case, parameters aside",
         {res("HTTP-GET:*:Audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM")},
         "http-get:*:audio/L16:*",
         0,
         content::res_match::mime_type},
        {"a type of the same kind under audio/*",
         {res("http-get:*:image/jpeg:*"), res("http-get:*:audio/flac:*")},
         "http-get:*:audio/*:*",
         1,
         content::res_match::wildcard},
        {"a wildcard loses to a type named later in the list",
         {res("http-get:*:audio/flac:*")},
         "http-get:*:*:*,http-get:*:audio/flac:*",
         0,
         content::res_match::mime_type},
        {"another protocol is not playable, nor the fallback",
         {res("rtsp-rtp-udp:*:audio/mpeg:*", "rtsp://h/x"),
          res("internal:*:audio/mpeg:*", "file:///x")},
         "rtsp-rtp-udp:*:audio/ogg:*",
         none,
         content::res_match::none},
        {"a network that differs",
         {res("http-get:lan1:audio/mpeg:*")},
         "http-get:lan2:audio/mpeg:*",
         0,
         content::res_match::fallback},
        {"a res without a URI is never chosen",
         {res("http-get:*:audio/mpeg:*", ""), res("http-get:*:audio/ogg:*")},
         "http-get:*:audio/mpeg:*",
         1,
         content::res_match::fallback},
        {"no sink list at all: the first served over HTTP",
         {res("bogus"), res("http-get:*:audio/x-wav:*")},
         "",
         1,
         content::res_match::fallback},
        {"no protocolInfo: an http URI is served over HTTP",
         {res("", "rtsp://h/x"), res("")},
         "http-get:*:*:*",
         1,
         content::res_match::fallback},
        {"an item with no res", {}, "http-get:*:*:*", none, content::res_match::none},
    };
    for (const auto &c : cases) {
        const content::res_choice choice = content::choose_res(c.res, c.sink);
        EXPECT_EQ(choice.index, c.index) << c.name;
        EXPECT_EQ(choice.how, c.how) << c.name;
    }
}

TEST(ResChoice, ReadsProtocolInfoFields) {
    content::protocol_info_fields f;
    ASSERT_TRUE(
        content::split_protocol_info(" http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01 ", &f));
    EXPECT_EQ(f.protocol, "http-get");
    EXPECT_EQ(f.network, "*");
    EXPECT_EQ(f.content_format, "audio/mpeg");
    EXPECT_EQ(f.additional, "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01");
    EXPECT_EQ(content::dlna_profile(f.additional), "MP3");
    EXPECT_EQ(content::dlna_profile("DLNA.ORG_OP=01; dlna.org_pn=JPEG_SM"), "JPEG_SM");
    EXPECT_EQ(content::dlna_profile("*"), "");
    EXPECT_FALSE(content::split_protocol_info("http-get:*:audio/mpeg", &f));
    EXPECT_FALSE(content::split_protocol_info(":*::*", &f));
}

}  // namespace
