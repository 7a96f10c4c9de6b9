/*
 * The retry engine, driven directly: a series is prepared and begun on a
 * renderer's restart record with a recording completion handler, time
 * moves on the virtual clock, and resubmissions are completed through the
 * stack double. Covers the window and attempt limits of both paths, what
 * the handler receives, a stopped library, abandoned and stale series, the
 * loss of the renderer, and a handler that re-enters the engine.
 */
#define RC_MODULE "test_restart"
#include "rendercli_private.h"

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using rctest::CoreTest;

struct DoneCall {
    void *device;
    void *cookie;
    int error;
    std::vector<std::string> results;  // "name=value"
};
// Globals, because the engine takes the handler as a plain function, which cannot carry a test's
// state.
std::vector<DoneCall> g_done;
std::function<void()> g_on_done;

// The results are copied as text so they can be checked after the handler has returned. The call
// is recorded before the hook runs, so the entry is in place whatever the hook does to the engine.
int record_done(void *device, void *cookie, int error, varstruct *results) {
    DoneCall call{device, cookie, error, {}};
    for (varstruct *v = results; v; v = v->next)
        call.results.push_back(std::string(v->name ? v->name : "(null)") + "=" +
                               (v->value ? v->value : "(null)"));
    g_done.push_back(call);
    if (g_on_done) g_on_done();
    return 0;
}

const char *const kTrackResults[] = {"Track", "1", nullptr};

class RestartTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        g_done.clear();
        g_on_done = nullptr;
        start();
        device_ = announce("uuid:r1");
        take();
        t0_ = vclock_now();
    }
    void TearDown() override {
        g_on_done = nullptr;
        CoreTest::TearDown();
    }

    // Looks the record up each time, since losing the renderer releases its record and a new
    // announcement makes another. The renderer must be listed when this is called.
    restart_state &rs() { return renderer_device_find_by_udn("uuid:r1")->restart; }

    // A successful preparation hands the argument list to the restart record, so it is not freed
    // here; a refused one leaves it with the caller.
    void prepare(const char *action) {
        varstruct *args = nullptr;
        rendercli_alloc_varstruct(&args, "InstanceID", "0");
        rendercli_alloc_varstruct(&args, "Speed", "1");
        ASSERT_EQ(rendercli_prepare_restart(&rs(), device_, action, args, record_done), 0);
    }
    void begin(const char *action = "Play") {
        prepare(action);
        ASSERT_EQ(rendercli_restart_request(&rs()), 0);
    }
    // Advances to the next resubmission and returns its index.
    size_t next_attempt() {
        // Two seconds is the engine's delay before an attempt, so exactly one submission must
        // appear. A submission the stack refuses is counted too.
        size_t before = sd_action_count();
        vclock_advance(2);
        EXPECT_EQ(sd_action_count(), before + 1);
        return before;
    }
    // Moves the clock to t0 + seconds.
    void at(int64_t seconds) { vclock_advance(t0_ + seconds - vclock_now()); }

    void *device_ = nullptr;
    int64_t t0_ = 0;
};

// The timer is for one shot: nothing goes out after 1 s, one action after 2 s, and the slot is
// then empty until an outcome arms it again.
TEST_F(RestartTest, FirstResubmissionFollowsTwoSecondsLater) {
    begin();
    EXPECT_EQ(rs().started, t0_);
    EXPECT_EQ(vclock_slot_period(&rs().timer), 2);
    vclock_advance(1);
    EXPECT_EQ(sd_action_count(), 0u);
    vclock_advance(1);
    ASSERT_EQ(sd_action_count(), 1u);
    const sd_action *a = sd_action_at(0);
    EXPECT_EQ(a->device, device_);
    EXPECT_STREQ(a->action, "Play");
    EXPECT_STREQ(sd_action_arg(0, "Speed"), "1");
    EXPECT_EQ(a->done, rendercli_restart_done);
    EXPECT_EQ(rs().attempts, 1u);
    EXPECT_EQ(rs().timer, nullptr);
}

// The window is measured from the start of the series, not from the resubmission at 2 s. A failure
// at 20 s still arms another attempt; one at 21 s ends the series and hands error and results to
// the handler.
TEST_F(RestartTest, CompletionWindowEdges) {
    struct Row {
        int64_t completes_at;
        bool retries;
    };
    for (const Row row : {Row{20, true}, Row{21, false}}) {
        SCOPED_TRACE(row.completes_at);
        g_done.clear();
        begin();
        size_t first = next_attempt();
        at(row.completes_at);
        sd_complete(first, 501, kTrackResults);
        if (row.retries) {
            EXPECT_TRUE(g_done.empty());
            EXPECT_EQ(rs().last_error, 501);
            EXPECT_EQ(vclock_slot_period(&rs().timer), 2);
        } else {
            ASSERT_EQ(g_done.size(), 1u);
            EXPECT_EQ(g_done[0].device, device_);
            EXPECT_EQ(g_done[0].cookie, nullptr);
            EXPECT_EQ(g_done[0].error, 501);
            EXPECT_EQ(g_done[0].results, (std::vector<std::string>{"Track=1"}));
            EXPECT_EQ(vclock_armed(), 0u);
        }
        // Releases what the row left, including the timer armed at 20 s. The origin for at() moves
        // along, since the next series starts at the present time.
        rendercli_free_restart_members(&rs());
        t0_ = vclock_now();
    }
}

// Failures 501 and 502 arm the timer again. The third resubmission, at 6 s, fails well inside the
// window, so it is the attempt limit that ends the series, with the latest error.
TEST_F(RestartTest, CompletionPathGivesUpAfterTheThirdResubmission) {
    begin();
    for (int k = 1; k <= 3; ++k) {
        size_t index = next_attempt();
        if (k < 3) {
            sd_complete(index, 500 + k, nullptr);
            EXPECT_TRUE(g_done.empty());
        } else {
            sd_complete(index, 503, nullptr);
        }
    }
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].error, 503);
    vclock_advance(20);
    EXPECT_EQ(sd_action_count(), 3u);
}

// A refusal allows one attempt more than a failed completion: at three attempts it schedules
// again, at four it gives up. It brings no error of its own, so the 502 of the second resubmission
// is reported, with no results.
TEST_F(RestartTest, RefusalAtTheThirdAttemptSchedulesAFourth) {
    begin();
    sd_complete(next_attempt(), 501, nullptr);
    sd_complete(next_attempt(), 502, nullptr);
    sd_refuse_actions(2);
    next_attempt();  // refused at attempts 3: scheduled again
    EXPECT_TRUE(g_done.empty());
    EXPECT_EQ(vclock_slot_period(&rs().timer), 2);
    next_attempt();  // the fourth, refused too: give up with the last error
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].error, 502);
    EXPECT_TRUE(g_done[0].results.empty());
    EXPECT_EQ(g_done[0].cookie, nullptr);
    vclock_advance(20);
    EXPECT_EQ(sd_action_count(), 4u);
}

// No attempt is accepted, so no completion supplies an error. The handler must then get
// RENDERCLI_E_FAILED, because error 0 would read as a success.
TEST_F(RestartTest, RefusalsOnlyEndInAFailureNotASuccess) {
    sd_refuse_actions(100);
    begin();
    vclock_run_all(60);
    EXPECT_EQ(sd_action_count(), 4u);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].error, RENDERCLI_E_FAILED);
}

TEST_F(RestartTest, TimerPathWindowEdges) {
    // A completion re-arms; the refused attempt 2 s later decides.
    struct Row {
        int64_t completes_at;
        bool retries;
    };
    // A failure at 18 s leads to a refused attempt at 20 s, still inside the window, and the
    // series goes on. One at 19 s is early enough to arm the timer, but the refusal then falls at
    // 21 s and ends the series with 501. With two attempts made, the attempt limit plays no part.
    for (const Row row : {Row{18, true}, Row{19, false}}) {
        SCOPED_TRACE(row.completes_at);
        g_done.clear();
        begin();
        size_t first = next_attempt();
        at(row.completes_at);
        sd_complete(first, 501, nullptr);
        sd_refuse_actions(1);
        next_attempt();
        if (row.retries) {
            EXPECT_TRUE(g_done.empty());
            EXPECT_NE(rs().timer, nullptr);
        } else {
            ASSERT_EQ(g_done.size(), 1u);
            EXPECT_EQ(g_done[0].error, 501);
        }
        sd_refuse_actions(0);
        rendercli_free_restart_members(&rs());
        t0_ = vclock_now();
    }
}

TEST_F(RestartTest, SuccessOnAnyResubmissionReachesTheHandler) {
    for (int succeeding = 1; succeeding <= 3; ++succeeding) {
        SCOPED_TRACE(succeeding);
        g_done.clear();
        begin();
        // For succeeding = 3 the errors 501 and 502 come first; the handler must still see 0, even
        // though the attempt limit is reached.
        for (int k = 1; k < succeeding; ++k) sd_complete(next_attempt(), 500 + k, nullptr);
        sd_complete(next_attempt(), 0, kTrackResults);
        ASSERT_EQ(g_done.size(), 1u);
        EXPECT_EQ(g_done[0].device, device_);
        EXPECT_EQ(g_done[0].cookie, nullptr);
        EXPECT_EQ(g_done[0].error, 0);
        EXPECT_EQ(g_done[0].results, (std::vector<std::string>{"Track=1"}));
        rendercli_free_restart_members(&rs());
    }
}

// The record outlives the stop, so its members can be checked: once the due time has passed, the
// series is cleared and its memory released, with no submission and no call to the handler.
TEST_F(RestartTest, StoppedLibraryAbandonsAWaitingSeries) {
    begin();
    rendercli_deinit(nullptr);
    vclock_advance(2);
    EXPECT_EQ(sd_action_count(), 0u);
    EXPECT_TRUE(g_done.empty());
    EXPECT_EQ(rs().action, nullptr);
    EXPECT_EQ(rs().args, nullptr);
    EXPECT_EQ(rs().started, 0);
    EXPECT_EQ(vclock_armed(), 0u);
    EXPECT_EQ(slab_live_blocks("rendercli_util"), 0u);
}

// A stop ends a series that waits for its timer, but an action already submitted still brings its
// reply to the handler.
TEST_F(RestartTest, CompletionAfterAStopIsHandledLikeAnyOther) {
    begin();
    size_t first = next_attempt();
    rendercli_deinit(nullptr);
    sd_complete(first, 0, kTrackResults);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].error, 0);
}

TEST_F(RestartTest, NewActionAbandonsAWaitingSeriesAndItsTicket) {
    begin("Play");
    // Prepared but not requested, so nothing may go out. If the Play timer stayed armed, it would
    // fire on a record that now holds Stop.
    prepare("Stop");
    EXPECT_EQ(vclock_armed(), 0u);
    vclock_advance(10);
    EXPECT_EQ(sd_action_count(), 0u);
    EXPECT_TRUE(g_done.empty());
    rendercli_free_restart_members(&rs());
    EXPECT_EQ(slab_live_blocks("rendercli_util"), 0u);
}

TEST_F(RestartTest, LossOfTheRendererReleasesAWaitingTicket) {
    begin();
    sd_lose(device_);
    EXPECT_EQ(vclock_armed(), 0u);
    EXPECT_EQ(slab_live_blocks("rendercli_util"), 0u);
    vclock_advance(10);
    EXPECT_TRUE(g_done.empty());
}

TEST_F(RestartTest, ResubmissionInFlightWhenTheRendererIsLostEndsQuietly) {
    // Both outcomes are tried, since adopting a success would show as a call to the handler and
    // adopting a failure as an armed timer.
    for (int error : {0, 501}) {
        SCOPED_TRACE(error);
        g_done.clear();
        begin();
        size_t first = next_attempt();
        sd_lose(device_);
        // The renderer comes back under the same handle with a fresh record
        // preparing the same action: the old ticket must not adopt it.
        sd_announce(device_, "uuid:r1", "Living Room", "http://192.0.2.10:49152/description.xml",
                    nullptr);
        prepare("Play");
        sd_complete(first, error, kTrackResults);
        EXPECT_TRUE(g_done.empty());
        EXPECT_EQ(vclock_armed(), 0u);
        rendercli_free_restart_members(&rs());
        EXPECT_EQ(slab_live_blocks("rendercli_util"), 0u);
    }
}

// On one and the same record the action name decides: a Play reply is dropped once Stop is
// prepared, but taken for the series if Play was prepared again, even though that second Play was
// not requested.
TEST_F(RestartTest, InFlightCompletionAfterAnotherActionIsPrepared) {
    struct Row {
        const char *next_action;
        bool adopted;
    };
    for (const Row row : {Row{"Stop", false}, Row{"Play", true}}) {
        SCOPED_TRACE(row.next_action);
        g_done.clear();
        begin("Play");
        size_t first = next_attempt();
        prepare(row.next_action);
        sd_complete(first, 0, nullptr);
        EXPECT_EQ(g_done.size(), row.adopted ? 1u : 0u);
        rendercli_free_restart_members(&rs());
        EXPECT_EQ(slab_live_blocks("rendercli_util"), 0u);
    }
}

TEST_F(RestartTest, RefusedPreparationsAndRequests) {
    varstruct *args = nullptr;
    rendercli_alloc_varstruct(&args, "InstanceID", "0");
    EXPECT_EQ(rendercli_prepare_restart(&rs(), nullptr, "Play", args, record_done), -1);
    EXPECT_EQ(rendercli_prepare_restart(&rs(), device_, nullptr, args, record_done), -1);
    slab_fail_nth_allocation(1);
    EXPECT_EQ(rendercli_prepare_restart(&rs(), device_, "Play", args, record_done), -1);
    slab_fail_nth_allocation(0);
    EXPECT_EQ(rs().action, nullptr);
    EXPECT_EQ(rs().args, nullptr);  // the list stayed with the caller
    rendercli_free_varlist(args);

    EXPECT_EQ(rendercli_restart_request(&rs()), -1);
    EXPECT_EQ(rs().started, 0);

    prepare("Play");
    const size_t live = slab_live_blocks(nullptr);
    // Fails the first and then the second allocation of the request. Each time the timer must stay
    // unarmed and the live block count return to that of the prepared series, whose action and
    // arguments are kept.
    for (unsigned long n : {1ul, 2ul}) {
        SCOPED_TRACE(n);
        rs().started = 0;
        vclock_advance(1);
        slab_fail_nth_allocation(n);
        EXPECT_EQ(rendercli_restart_request(&rs()), -1);
        slab_fail_nth_allocation(0);
        EXPECT_EQ(rs().started, vclock_now());  // set before the allocations
        EXPECT_EQ(vclock_armed(), 0u);
        EXPECT_EQ(slab_live_blocks(nullptr), live);
    }
}

TEST_F(RestartTest, HandlerMayReenterTheEngine) {
    // Each way to the handler, with a handler that ends the series and
    // begins a new one on the same record, as a command sent from the
    // response callback would. The engine must leave the new series alone.
    enum Path { kSuccess, kCompletionGivesUp, kTimerGivesUp };
    for (Path path : {kSuccess, kCompletionGivesUp, kTimerGivesUp}) {
        SCOPED_TRACE(path);
        g_done.clear();
        begin();
        g_on_done = [&] {
            g_on_done = nullptr;
            rendercli_free_restart_members(&rs());
            begin("Stop");
        };
        if (path == kTimerGivesUp) {
            sd_refuse_actions(4);
            // Attempts at 2, 4, 6 and 8 s use up the four refusals, and the handler runs at the
            // last. The clock stops there, so the new series is still waiting and its own
            // submission will be accepted.
            vclock_advance(8);
        } else {
            size_t first = next_attempt();
            // 3 s lies inside the 20 s window; 30 s is past it, so the first failure already gives
            // up.
            at(path == kSuccess ? 3 : 30);
            sd_complete(first, path == kSuccess ? 0 : 501, nullptr);
        }
        ASSERT_EQ(g_done.size(), 1u);
        EXPECT_STREQ(rs().action, "Stop");
        EXPECT_EQ(vclock_slot_period(&rs().timer), 2);
        const size_t before = sd_action_count();
        vclock_advance(2);
        ASSERT_EQ(sd_action_count(), before + 1);
        EXPECT_STREQ(sd_last_action()->action, "Stop");
        sd_complete_last(0, nullptr);
        EXPECT_EQ(g_done.size(), 2u);
        rendercli_free_restart_members(&rs());
        EXPECT_EQ(slab_live_blocks("rendercli_util"), 0u);
        t0_ = vclock_now();
    }
}

TEST_F(RestartTest, HandlerMayLoseTheRenderer) {
    // Nothing of the released record may be touched after the handler.
    enum Path { kSuccess, kCompletionGivesUp, kTimerGivesUp };
    for (Path path : {kSuccess, kCompletionGivesUp, kTimerGivesUp}) {
        SCOPED_TRACE(path);
        g_done.clear();
        // From the second path on, the handler has lost the renderer, so it is announced again
        // under the same handle.
        if (!g_device_list)
            sd_announce(device_, "uuid:r1", nullptr, "http://192.0.2.10/d", nullptr);
        t0_ = vclock_now();
        begin();
        g_on_done = [&] {
            g_on_done = nullptr;
            sd_lose(device_);
        };
        if (path == kTimerGivesUp) {
            sd_refuse_actions(4);
            vclock_advance(8);
        } else {
            size_t first = next_attempt();
            at(path == kSuccess ? 3 : 30);
            sd_complete(first, path == kSuccess ? 0 : 501, nullptr);
        }
        EXPECT_EQ(g_done.size(), 1u);
        // With no record listed, rs() cannot be used; the empty device list and the block count
        // show that the series went with the record.
        EXPECT_EQ(g_device_list, nullptr);
        EXPECT_EQ(slab_live_blocks("rendercli_util"), 0u);
    }
}

}  // namespace
