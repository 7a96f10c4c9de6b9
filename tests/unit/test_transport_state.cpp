/*
 * The transport-state decoder: every state name recognised as the prefix
 * of a longer text and reported under the library's name, texts that are
 * not recognised (lower case, unknown) reported to no one but still ending
 * playback, and the position poll: armed once for PLAYING however often it
 * comes, never for an image, cancelled by every other state.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

constexpr const char *kUdn = rctest::kOneUdn;

class TransportStateTest : public rctest::OneRendererTest {
protected:
    bool poll_armed() const { return vclock_slot_period(&record->posinfo_timer) == 3; }
    // A renderer that plays a track of known duration, poll running.
    void make_playing() {
        ASSERT_EQ(rendercli_transport_state(record, "PLAYING"), 0);
        std::snprintf(record->track_duration, sizeof record->track_duration, "0:03:20");
        take();
    }
};

TEST_F(TransportStateTest, EachStateIsRecognisedAsPrefixOfLongerText) {
    struct Row {
        const char *text;
        const char *reported;
        int playing;
    };
    const Row rows[] = {
        {"PLAYING\"/><CurrentTrackDuration val=\"0:01:00\"/>", "PLAYING", 1},
        {"TRANSITIONING\"/>", "TRANSITIONING", 0},
        {"PAUSED_PLAYBACK", "PAUSED_PLAYBACK", 0},
        {"STOPPED\"/></InstanceID></Event>", "STOPPED", 0},
        {"NO_MEDIA_PRESENT", "NO_MEDIA_PRESENT", 0},
        {"RECORDING\"", "RECORDING", 0},
        {"PAUSED_RECORDING\"", "PAUSED_RECORDING", 0},
        {"PLAYINGX", "PLAYING", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(rendercli_transport_state(record, row.text), 0);
        EXPECT_EQ(take(),
                  std::vector<std::string>{std::string("state ") + kUdn + " " + row.reported});
        EXPECT_EQ(record->playing, row.playing);
        EXPECT_EQ(poll_armed(), row.playing == 1);
    }
}

TEST_F(TransportStateTest, OtherStatesEndPlaybackEvenWhenNotRecognised) {
    struct Row {
        const char *text;
        int result;
        std::vector<std::string> log;
    };
    const std::vector<Row> rows = {
        {"STOPPED", 0, {std::string("state ") + kUdn + " STOPPED"}},
        {"playing", -1, {}},
        {"PAUSED", -1, {}},
        {"", -1, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        make_playing();
        ASSERT_TRUE(poll_armed());
        EXPECT_EQ(rendercli_transport_state(record, row.text), row.result);
        EXPECT_EQ(take(), row.log);
        EXPECT_EQ(record->playing, 0);
        EXPECT_STREQ(record->track_duration, "");
        EXPECT_FALSE(poll_armed());
    }
}

TEST_F(TransportStateTest, PlayingKeepsTheDurationAndArmsThePollOnce) {
    make_playing();
    const int64_t due = vclock_next_due();
    vclock_advance(1);
    EXPECT_EQ(rendercli_transport_state(record, "PLAYING"), 0);
    EXPECT_EQ(take(), std::vector<std::string>{std::string("state ") + kUdn + " PLAYING"});
    EXPECT_EQ(vclock_armed(), 1u);
    EXPECT_EQ(vclock_next_due(), due - 1) << "a second PLAYING restarted the poll";
    EXPECT_STREQ(record->track_duration, "0:03:20");
}

TEST_F(TransportStateTest, ImageIsNeverPolled) {
    record->media_class = RENDERCLI_CLASS_IMAGE;
    EXPECT_EQ(rendercli_transport_state(record, "PLAYING"), 0);
    EXPECT_EQ(record->playing, 1);
    EXPECT_EQ(vclock_armed(), 0u);
}

TEST_F(TransportStateTest, WithoutCallbackStateStillApplies) {
    rendercli_deinit(nullptr);
    rendercli_callbacks none{};
    start(none);
    EXPECT_EQ(rendercli_transport_state(record, "PLAYING"), 0);
    EXPECT_EQ(record->playing, 1);
    EXPECT_TRUE(poll_armed());
    EXPECT_TRUE(take().empty());
}

}  // namespace
