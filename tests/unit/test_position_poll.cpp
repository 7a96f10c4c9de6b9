/*
 * The position poll: arming and cancelling, the 3-second GetPositionInfo
 * requests and their end with the library, and the replies: "RelTime" to
 * the position callback, "TrackDuration" stored and reported while playing
 * and when changed, and replies that arrive after their record is gone.
 */
#define RC_MODULE "test_position_poll"
#include "rendercli_private.h"

#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using rctest::CoreTest;
using Lines = std::vector<std::string>;

// Each test begins with the library running, one renderer known and an empty log. No poll is armed
// yet; the tests do that themselves.
class PositionPollTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        start();
        device_ = announce("uuid:r1");
        // Drops the "found" line, which would otherwise turn up in the first comparison of a test.
        take();
    }
    // Looks the record up at every use instead of keeping a pointer, because losing the renderer
    // or announcing it at a new location releases the old record.
    renderer_device *record() { return renderer_device_find_by_handle(device_); }
    // The same renderer and handle at another location: a new record.
    void announce_again() {
        sd_announce(device_, "uuid:r1", "Living Room", "http://192.0.2.10:49153/moved.xml",
                    nullptr);
    }

    // The stack's handle for the renderer. It stays the same when the record is replaced, which is
    // why lookups go by it.
    void *device_ = nullptr;
};

// Time is the virtual clock's, so the test can stop just short of the period: nothing after 2
// seconds, the first request at 3.
TEST_F(PositionPollTest, RequestsEveryThreeSeconds) {
    renderer_set_posinfo_timer(record());
    EXPECT_EQ(vclock_slot_period(&record()->posinfo_timer), 3);
    vclock_advance(2);
    EXPECT_EQ(sd_action_count(), 0u);
    vclock_advance(1);
    ASSERT_EQ(sd_action_count(), 1u);
    const sd_action *a = sd_action_at(0);
    EXPECT_EQ(a->device, device_);
    EXPECT_STREQ(a->action, "GetPositionInfo");
    ASSERT_EQ(a->argc, 1u);
    EXPECT_STREQ(a->names[0], "InstanceID");
    EXPECT_STREQ(a->values[0], "0");
    // Compares addresses, not text: the cookie is the UDN stored inside the record and lives only
    // as long as the record does.
    EXPECT_EQ(a->cookie, record()->udn);
    EXPECT_EQ(a->done, get_position_request_done);
    // Unanswered requests do not hold the poll back.
    vclock_advance(6);
    // Nine seconds have passed in all, with requests at 3, 6 and 9, although none was answered.
    EXPECT_EQ(sd_action_count(), 3u);
}

TEST_F(PositionPollTest, ArmingAnArmedPollChangesNothing) {
    renderer_set_posinfo_timer(record());
    // Two of the three seconds are used up before arming again. If arming restarted the period,
    // the next request would come at second 5 and the check at second 3 would fail.
    vclock_advance(2);
    renderer_set_posinfo_timer(record());
    renderer_set_posinfo_timer(record());
    EXPECT_EQ(vclock_armed(), 1u);
    vclock_advance(1);
    EXPECT_EQ(sd_action_count(), 1u);
    // Arming without a record is accepted and does nothing.
    renderer_set_posinfo_timer(nullptr);
}

TEST_F(PositionPollTest, ImageRendererIsNeverPolled) {
    // Marked as playing so that the image class alone accounts for the poll not being armed.
    record()->playing = 1;
    record()->media_class = RENDERCLI_CLASS_IMAGE;
    renderer_set_posinfo_timer(record());
    EXPECT_EQ(vclock_armed(), 0u);

    // Becoming an image while armed: one last request, no re-arm.
    record()->media_class = RENDERCLI_CLASS_VIDEO;
    renderer_set_posinfo_timer(record());
    record()->media_class = RENDERCLI_CLASS_IMAGE;
    // Long enough for four requests at the normal rate. Only the one at second 3 is sent, since
    // the class is looked at again when the poll would be re-armed.
    vclock_advance(12);
    EXPECT_EQ(sd_action_count(), 1u);
    EXPECT_EQ(vclock_armed(), 0u);
}

TEST_F(PositionPollTest, PollEndsWithTheLibraryAndOnCancel) {
    renderer_set_posinfo_timer(record());
    rendercli_deinit(nullptr);
    // Reaches the moment the armed poll was due. It must neither send a request nor arm itself
    // again once the library has stopped.
    vclock_advance(3);
    EXPECT_EQ(sd_action_count(), 0u);
    EXPECT_EQ(vclock_armed(), 0u);

    start();
    // The record outlived the stop, so it can be armed again without a new announcement.
    renderer_set_posinfo_timer(record());
    renderer_remove_posinfo_timer(record());
    EXPECT_EQ(record()->posinfo_timer, nullptr);
    // Cancelling twice, or without a record, has to be harmless.
    renderer_remove_posinfo_timer(record());
    renderer_remove_posinfo_timer(nullptr);
    vclock_advance(6);
    EXPECT_EQ(sd_action_count(), 0u);
}

TEST_F(PositionPollTest, RefusedRequestIsFollowedByTheNextPoll) {
    sd_refuse_actions(1);
    renderer_set_posinfo_timer(record());
    vclock_advance(3);
    // A refused request is still logged by the stack double, so entry 0 is the refusal and entry 1
    // the request of the next period.
    EXPECT_FALSE(sd_action_at(0)->accepted);
    vclock_advance(3);
    ASSERT_EQ(sd_action_count(), 2u);
    EXPECT_TRUE(sd_action_at(1)->accepted);
}

// The two texts share their first 19 characters: k19 is what remains of k25 after the cut to 19.
constexpr char k25[] = "0123456789012345678901234";  // 25 characters
constexpr char k19[] = "0123456789012345678";

TEST_F(PositionPollTest, Replies) {
    struct Row {
        const char *what;
        int playing;
        // Copied into the record before the reply. Together with playing it decides whether a
        // duration is reported and stored.
        const char *stored;  // track_duration before the reply
        int error;
        std::vector<const char *> results;
        Lines want;
        const char *stored_after;
    };
    // In the row with the long duration, the stored text is already the 19-character cut, but the
    // reply carries all 25. They never compare equal, so the duration is reported again on each
    // reply. In the row that is not playing, the new 0:04:00 is neither reported nor stored.
    const Row rows[] = {
        {"position", 0, "", 0, {"RelTime", "0:01:02"}, {"position uuid:r1 0:01:02"}, ""},
        {"long position cut to 19",
         0,
         "",
         0,
         {"RelTime", k25},
         {std::string("position uuid:r1 ") + k19},
         ""},
        {"error suppresses the position", 1, "", 501, {"RelTime", "0:01:02"}, {}, ""},
        {"duration while playing",
         1,
         "",
         0,
         {"TrackDuration", "0:03:00"},
         {"duration uuid:r1 0:03:00"},
         "0:03:00"},
        {"unchanged duration", 1, "0:03:00", 0, {"TrackDuration", "0:03:00"}, {}, "0:03:00"},
        {"duration while not playing",
         0,
         "0:03:00",
         0,
         {"TrackDuration", "0:04:00"},
         {},
         "0:03:00"},
        {"long duration differs every time",
         1,
         k19,
         0,
         {"TrackDuration", k25},
         {std::string("duration uuid:r1 ") + k19},
         k19},
        {"duration despite an error",
         1,
         "",
         402,
         {"TrackDuration", "0:03:00"},
         {"duration uuid:r1 0:03:00"},
         "0:03:00"},
        {"entries in order",
         1,
         "",
         0,
         {"TrackDuration", "0:03:00", "AbsTime", "0:00:05", "RelTime", "0:00:05"},
         {"duration uuid:r1 0:03:00", "position uuid:r1 0:00:05"},
         "0:03:00"},
        {"null names and values skipped",
         1,
         "",
         0,
         {SD_NULL, "0:00:01", "RelTime", SD_NULL, "RelTime", "0:00:07"},
         {"position uuid:r1 0:00:07"},
         ""},
        {"no RelTime, no position", 0, "", 0, {"AbsTime", "0:00:05"}, {}, ""},
    };
    // Armed once for all rows. Each row then advances 3 seconds to get a fresh request of its own
    // to answer.
    renderer_set_posinfo_timer(record());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        record()->playing = row.playing;
        std::strcpy(record()->track_duration, row.stored);
        vclock_advance(3);
        std::vector<const char *> results = row.results;
        // The reply is a flat list of names and values that a null has to end; the rows leave it
        // out.
        results.push_back(nullptr);
        sd_complete_last(row.error, results.data());
        EXPECT_EQ(take(), row.want);
        EXPECT_STREQ(record()->track_duration, row.stored_after);
    }
}

TEST_F(PositionPollTest, ReplyAfterTheRendererWasLostReportsNothing) {
    const char *const results[] = {"RelTime", "0:00:09", nullptr};
    renderer_set_posinfo_timer(record());
    vclock_advance(3);
    // Releases the record, and with it the UDN the pending request carries as its cookie. The
    // reply must therefore find the record by handle, fail, and stop there without reading the
    // cookie.
    sd_lose(device_);
    take();
    sd_complete(0, 0, results);
    EXPECT_TRUE(take().empty());
    // A reply without results or without a cookie is passed over too.
    EXPECT_EQ(get_position_request_done(device_, nullptr, 0, nullptr), 0);
}

TEST_F(PositionPollTest, ReplyAfterTheRecordWasReplacedReportsWithTheNewRecord) {
    // The cookie was the old record's UDN, released with it; the new record
    // under the same handle names the renderer.
    const char *const results[] = {"RelTime", "0:00:09", nullptr};
    renderer_set_posinfo_timer(record());
    vclock_advance(3);
    announce_again();
    // Drops whatever the new announcement logged, so that only the reply's own line is compared.
    take();
    sd_complete(0, 0, results);
    EXPECT_EQ(take(), (Lines{"position uuid:r1 0:00:09"}));
}

// Global because the position callback receives just two strings and has no argument through which
// the handle could be passed.
void *g_lose_on_position;
void lose_on_position(const char *, const char *) { sd_lose(g_lose_on_position); }

TEST_F(PositionPollTest, PositionCallbackMayLoseTheRenderer) {
    // A start is refused while the library runs, so it must be stopped before another callback
    // table can be set. The renderer's record stays.
    rendercli_deinit(nullptr);
    rendercli_callbacks table = rctest::recording_callbacks();
    table.position = lose_on_position;
    start(table);
    g_lose_on_position = device_;
    record()->playing = 1;
    renderer_set_posinfo_timer(record());
    vclock_advance(3);
    // RelTime comes first, so the record is released while TrackDuration is still to be handled.
    // As the renderer is playing, that duration would be reported if the record were still used;
    // only the "lost" line may appear.
    const char *const results[] = {"RelTime", "0:00:01", "TrackDuration", "0:03:00", nullptr};
    sd_complete_last(0, results);
    EXPECT_EQ(g_device_list, nullptr);
    EXPECT_EQ(take(), (Lines{"lost uuid:r1"}));
}

TEST_F(PositionPollTest, RequestFailures) {
    sd_refuse_actions(1);
    EXPECT_EQ(get_position_request(device_, record()->udn), RENDERCLI_E_FAILED);
    // Taken after the refused request, as the baseline for the leak check in the loop.
    const size_t live = slab_live_blocks(nullptr);
    unsigned long n = 1;
    // Fails the first allocation of a request, then the second, and so on, until n exceeds the
    // number a request makes and it succeeds. Each round must return the block count to the
    // baseline, the successful one included.
    for (; n < 10; ++n) {
        SCOPED_TRACE(n);
        const size_t sent = sd_action_count();
        slab_fail_nth_allocation(n);
        int rc = get_position_request(device_, record()->udn);
        // Switches the injected failure off before the checks, so that it cannot hit a later
        // allocation.
        slab_fail_nth_allocation(0);
        EXPECT_EQ(slab_live_blocks(nullptr), live);
        if (rc == 0) break;
        EXPECT_EQ(rc, RENDERCLI_E_FAILED);
        EXPECT_EQ(sd_action_count(), sent);  // nothing half-built was sent
    }
    // At least one round must have failed, otherwise the loop would have tested no failure path.
    EXPECT_GT(n, 1u);
    EXPECT_STREQ(sd_action_arg(sd_action_count() - 1, "InstanceID"), "0");
}

TEST_F(PositionPollTest, PositionReporterNeedsCallbackAndNoError) {
    // A non-zero error gives -1 and logs nothing, as the next comparison shows by holding only the
    // second call's line.
    EXPECT_EQ(rendercli_get_position_response(1, "uuid:r1", "0:00:01"), -1);
    EXPECT_EQ(rendercli_get_position_response(0, "uuid:r1", "0:00:02"), 0);
    EXPECT_EQ(take(), (Lines{"position uuid:r1 0:00:02"}));
    // The stop clears the callbacks, so the same kind of call that returned 0 above now gives -1.
    rendercli_deinit(nullptr);
    EXPECT_EQ(rendercli_get_position_response(0, "uuid:r1", "0:00:03"), -1);
    EXPECT_TRUE(take().empty());
}

}  // namespace
