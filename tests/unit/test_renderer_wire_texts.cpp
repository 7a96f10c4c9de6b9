/*
 * The library's text handling on what two real renderers put on the wire:
 * LastChange, SinkProtocolInfo and GetMediaInfo texts captured from
 * gmediarender and Rygel (tests/data/gmediarender_*, rygel_*), fed through
 * the stack double as the GUPnP adapter delivers them. The metadata sent
 * held & ' " < > and non-ASCII text; what the application reads must be
 * that text again.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using Log = std::vector<std::string>;

constexpr const char kUdn[] = "uuid:renderer-1";
constexpr const char kAvt[] = "urn:upnp-org:serviceId:AVTransport";
constexpr const char kRcs[] = "urn:upnp-org:serviceId:RenderingControl";
constexpr const char kCm[] = "urn:upnp-org:serviceId:ConnectionManager";

// The metadata of the captured session, as a person reads it.
const std::string kTrack = std::string(" 0 Tom & Jerry's \"<Best>\" \xC3\x9Cn\xC3\xAF") +
                           "c\xC3\xB6"
                           "d\xC3\xA9|Simon & Garfunkel|Live <1981>|(null)|Folk & Rock";

std::string fixture(const char *name) { return rctest::data_file(name); }

std::string line(const char *kind, const std::string &rest) {
    return std::string(kind) + " " + kUdn + " " + rest;
}

class RendererWireTextTest : public rctest::CoreTest {
protected:
    void *device = nullptr;

    void SetUp() override {
        CoreTest::SetUp();
        start();
        device = announce(kUdn);
        take();
    }
    Log deliver(const char *sid, const char *variable, const char *file) {
        std::string value = fixture(file);
        sd_event(device, sid, variable, value.c_str());
        return take();
    }
};

TEST_F(RendererWireTextTest, TransportStatesAndDurations) {
    struct Case {
        const char *file;
        Log expected;
    };
    const Case cases[] = {
        // No AVTransportURIMetaData: the track is read from CurrentTrackMetaData.
        {"gmediarender_avtransport_lastchange_playing.xml",
         {line("state", "PLAYING"), std::string("media ") + kUdn + kTrack}},
        {"gmediarender_avtransport_lastchange_duration.xml", {line("duration", "0:00:20")}},
        {"gmediarender_avtransport_lastchange_stopped.xml", {line("state", "STOPPED")}},
        {"rygel_avtransport_lastchange_playing.xml",
         {line("state", "PLAYING"), line("duration", "0:00:20.000")}},
        {"rygel_avtransport_lastchange_initial.xml",
         {line("state", "NO_MEDIA_PRESENT"), line("duration", "0:00:00.000")}},
        // gmediarender's full state at subscription: NextAVTransportURIMetaData
        // stands first and holds the metadata marker's text; both are empty
        // here, so no media line either way.
        {"gmediarender_avtransport_lastchange_initial.xml",
         {line("state", "STOPPED"), line("duration", "0:00:00")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(deliver(kAvt, "LastChange", c.file), c.expected);
    }
}

TEST_F(RendererWireTextTest, MetadataEventsReadAsSent) {
    EXPECT_EQ(deliver(kAvt, "LastChange", "gmediarender_avtransport_lastchange_set_uri.xml"),
              (Log{std::string("media ") + kUdn + kTrack}));
    // Rygel returns the DIDL-Lite escaped once less inside than it was sent;
    // for these texts the decoder still yields exactly what was sent.
    EXPECT_EQ(deliver(kAvt, "LastChange", "rygel_avtransport_lastchange_set_uri.xml"),
              (Log{line("state", "STOPPED"), std::string("media ") + kUdn + kTrack}));
}

TEST_F(RendererWireTextTest, VolumeAndMute) {
    struct Case {
        const char *file;
        Log expected;
    };
    const Case cases[] = {
        {"gmediarender_renderingcontrol_lastchange_volume.xml", {line("value", "VOLUME 30")}},
        {"gmediarender_renderingcontrol_lastchange_mute.xml", {line("value", "MUTE 1")}},
        {"rygel_renderingcontrol_lastchange_volume.xml", {line("value", "VOLUME 30")}},
        {"rygel_renderingcontrol_lastchange_initial.xml",
         {line("value", "VOLUME 50"), line("value", "MUTE 0")}},
        // Rygel's mute event carries Volume 0 beside Mute 1: the volume
        // comes first, then the mute state.
        {"rygel_renderingcontrol_lastchange_mute.xml",
         {line("value", "VOLUME 0"), line("value", "MUTE 1")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(deliver(kRcs, "LastChange", c.file), c.expected);
    }
}

TEST_F(RendererWireTextTest, SinkProtocolInfoOfBothRenderers) {
    for (const char *file : {"gmediarender_sinkprotocolinfo.txt", "rygel_sinkprotocolinfo.txt"}) {
        SCOPED_TRACE(file);
        Log got = deliver(kCm, "SinkProtocolInfo", file);
        ASSERT_EQ(got.size(), 1u);
        const std::string &s = got[0];
        ASSERT_EQ(s.rfind(line("sink", "SINK_PROTOCOL_INFO "), 0), 0u) << s;
        std::string lists = s.substr(line("sink", "SINK_PROTOCOL_INFO ").size());
        size_t bar1 = lists.find('|'), bar2 = lists.find('|', bar1 + 1);
        ASSERT_NE(bar2, std::string::npos);
        std::string audio = lists.substr(0, bar1);
        std::string image = lists.substr(bar1 + 1, bar2 - bar1 - 1);
        std::string video = lists.substr(bar2 + 1);
        EXPECT_NE(("," + audio + ",").find(",audio/mpeg,"), std::string::npos) << audio;
        EXPECT_NE(("," + image + ",").find(",image/jpeg,"), std::string::npos) << image;
        EXPECT_NE(video.find("video/mpeg"), std::string::npos) << video;
        EXPECT_EQ(audio.find("video/"), std::string::npos);
    }
    // The wrapped form gmediarender sends is not itself a SinkProtocolInfo
    // event; the adapter delivers its variables one by one besides it.
    Log wrapped = deliver(kCm, "LastChange", "gmediarender_connectionmanager_lastchange.xml");
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(wrapped[0].rfind(line("event", std::string(kCm) + " LastChange "), 0), 0u);
}

TEST_F(RendererWireTextTest, GetMediaInfoRepliesReadAsSent) {
    for (const char *file : {"gmediarender_getmediainfo_currenturimetadata.xml",
                             "rygel_getmediainfo_currenturimetadata.xml"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(rendercli_get_media_info(rctest::owner(1), kUdn, "0", 7), 0);
        std::string metadata = fixture(file);
        const char *results[] = {"CurrentURIMetaData", metadata.c_str(), nullptr};
        sd_complete_last(0, results);
        EXPECT_EQ(take(), (Log{std::string("media ") + kUdn + kTrack}));
    }
}

}  // namespace
