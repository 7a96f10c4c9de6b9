/*
 * The eleven commands end to end through the stack double and the virtual
 * clock: what registration refuses, how a submission that the stack refuses
 * is reported, how outcomes reach every InstanceID "0" request of a
 * renderer, and the retry of Play as the application sees it.
 */
#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using rctest::owner;

constexpr const char *kUdn = "uuid:renderer-1";
constexpr const char *kOther = "uuid:renderer-2";

using command_call =
    std::function<int(void *owner, const char *udn, const char *instance_id, int tag)>;

// One row per command. `code` is the positive number that a success reports as the operation; a
// failure reports the same number negated, so Play gives 2 or -2.
struct command_case {
    const char *label;
    command_call call;
    int code;
    const char *action;
};

// The table is built on the first call and shared by all tests. Row order matters: two tests take
// `all_commands()[0]` as the SetAVTransportURI command, so a new row must not go in front of it.
const std::vector<command_case> &all_commands() {
    static const std::vector<command_case> cases = {
        {"set_url",
         [](void *o, const char *u, const char *i, int t) {
             return rendercli_set_url(o, u, i, "http://192.0.2.10/a.mp3", "1", "0", "Title",
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, 0, t);
         },
         1, "SetAVTransportURI"},
        {"play", rendercli_start_playing, 2, "Play"},
        {"stop", rendercli_stop_playing, 3, "Stop"},
        {"pause", rendercli_pause, 4, "Pause"},
        {"set_volume",
         [](void *o, const char *u, const char *i, int t) {
             return rendercli_set_volume(o, u, i, "30", t);
         },
         5, "SetVolume"},
        {"get_volume", rendercli_get_volume, 6, "GetVolume"},
        {"seek",
         [](void *o, const char *u, const char *i, int t) {
             return rendercli_seek(o, u, i, "0:00:30", t);
         },
         7, "Seek"},
        {"get_media_info", rendercli_get_media_info, 8, "GetMediaInfo"},
        {"set_mute",
         [](void *o, const char *u, const char *i, int t) {
             return rendercli_set_mute(o, u, i, 1, t);
         },
         9, "SetMute"},
        {"get_mute", rendercli_get_mute, 10, "GetMute"},
        {"get_transport_state", rendercli_get_transport_state, 11, "GetTransportInfo"},
    };
    return cases;
}

// Builds the line a test expects in the recording, with the owner as its plain number although the
// commands take `owner(n)`. For example, `response(-2, 503, 1, kUdn, 5)` gives "response -2 503 1
// uuid:renderer-1 5".
std::string response(int op, int error, uintptr_t who, const char *udn, int tag) {
    return "response " + std::to_string(op) + " " + std::to_string(error) + " " +
           std::to_string(who) + " " + udn + " " + std::to_string(tag);
}

class CommandsTest : public rctest::CoreTest {
protected:
    // Called by each test rather than from a SetUp, because some tests need the core still stopped
    // or started with another callback table. The final `take()` drops whatever start and announce
    // recorded, so later expectations see only the test's own output.
    void begin() {
        start();
        device_ = announce(kUdn);
        take();
    }
    void *device_ = nullptr;
};

TEST_F(CommandsTest, RegistrationRefusalsSendNothing) {
    for (const auto &c : all_commands()) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.call(owner(1), kUdn, "0", 1), RENDERCLI_E_FAILED) << "while stopped";
    }
    begin();
    ASSERT_EQ(rendercli_pause(owner(9), kUdn, "0", 9), 0);  // the pending duplicate
    // Taken after owner 9's Pause went out, so the later comparison counts only what the refused
    // calls might have sent.
    const size_t sent = sd_action_count();
    for (const auto &c : all_commands()) {
        SCOPED_TRACE(c.label);
        // `kOther` is not announced in this test, and a null UDN is answered with the same code as
        // an unknown one.
        EXPECT_EQ(c.call(owner(1), kOther, "0", 1), RENDERCLI_E_NORENDERER);
        EXPECT_EQ(c.call(owner(1), nullptr, "0", 1), RENDERCLI_E_NORENDERER);
        EXPECT_EQ(c.call(owner(1), kUdn, nullptr, 1), RENDERCLI_E_REQUEST);
        EXPECT_EQ(c.call(owner(9), kUdn, "0", 1), RENDERCLI_E_REQUEST);
    }
    EXPECT_EQ(sd_action_count(), sent);
    EXPECT_TRUE(take().empty()) << joined();
    // The duplicate's original is still there, and only it.
    EXPECT_EQ(rendercli_delete_request(owner(9)), 0);
    EXPECT_EQ(rendercli_delete_request(owner(9)), -1);
    // Owner 1 made the other refused calls, so -1 here shows that none of them left a request
    // behind.
    EXPECT_EQ(rendercli_delete_request(owner(1)), -1);
}

TEST_F(CommandsTest, WithoutResponseCallbackEveryCommandIsRefused) {
    rendercli_callbacks table = rctest::recording_callbacks();
    table.response = nullptr;
    start(table);
    announce(kUdn);
    for (const auto &c : all_commands()) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.call(owner(1), kUdn, "0", 1), RENDERCLI_E_FAILED);
    }
    EXPECT_EQ(sd_action_count(), 0u);
}

TEST_F(CommandsTest, EachCommandSendsItsAction) {
    begin();
    for (const auto &c : all_commands()) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.call(owner(1), kUdn, "0", c.code), 0);
        EXPECT_STREQ(sd_last_action()->action, c.action);
        EXPECT_EQ(sd_last_action()->device, device_);
        // No completion is delivered, so the request is still pending. It has to go before the
        // next round, where a second request from owner 1 would be refused as a duplicate.
        EXPECT_EQ(rendercli_delete_request(owner(1)), 0);
    }
}

TEST_F(CommandsTest, RefusedSubmissionIsReportedToEveryInstanceZeroRequest) {
    begin();
    void *other = announce(kOther);
    (void)other;
    for (const auto &c : all_commands()) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(rendercli_pause(owner(1), kUdn, "0", 10), 0);    // reported too
        ASSERT_EQ(rendercli_pause(owner(2), kUdn, "1", 20), 0);    // other instance: kept
        ASSERT_EQ(rendercli_pause(owner(3), kOther, "0", 30), 0);  // other renderer: kept
        take();
        // Set only after the three Pause requests are submitted, so that the refusal falls on the
        // command under test.
        sd_refuse_actions(1);
        // The call still returns 0: a refusal by the stack reaches the application through the
        // response callback, before the call returns.
        ASSERT_EQ(c.call(owner(4), kUdn, "0", 40), 0);
        // Queries report through their reporters: no data callback comes.
        EXPECT_EQ(take(), (std::vector<std::string>{response(-c.code, -52, 1, kUdn, 10),
                                                    response(-c.code, -52, 4, kUdn, 40)}));
        // A reported request is already gone, hence -1. Deleting the two kept ones proves they
        // survived and also frees their owners for the next round.
        EXPECT_EQ(rendercli_delete_request(owner(4)), -1);
        EXPECT_EQ(rendercli_delete_request(owner(1)), -1);
        EXPECT_EQ(rendercli_delete_request(owner(2)), 0);
        EXPECT_EQ(rendercli_delete_request(owner(3)), 0);
    }
}

TEST_F(CommandsTest, RefusedSubmissionWithAnotherInstanceIdRemovesItUnreported) {
    begin();
    ASSERT_EQ(rendercli_pause(owner(1), kUdn, "0", 10), 0);
    sd_refuse_actions(1);
    ASSERT_EQ(rendercli_start_playing(owner(4), kUdn, "1", 40), 0);
    // Owner 1's Pause is reported under the code of the refused Play, -2 and not -4. Owner 4 gets
    // no line at all, although its call returned 0.
    EXPECT_EQ(take(), std::vector<std::string>{response(-2, -52, 1, kUdn, 10)});
    EXPECT_EQ(rendercli_delete_request(owner(4)), -1);
}

TEST_F(CommandsTest, PlayIsRetriedAfterError500AndReportedAfterTheSeries) {
    begin();
    ASSERT_EQ(rendercli_start_playing(owner(1), kUdn, "0", 5), 0);
    sd_complete_last(500, nullptr);
    EXPECT_TRUE(take().empty());

    // Resubmitted every 2 seconds with the same arguments.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // The first second fires no timer and the next one fires exactly one, which pins the delay
        // at two seconds.
        EXPECT_EQ(vclock_advance(1), 0u);
        EXPECT_EQ(vclock_advance(1), 1u);
        // The original submission is action 0, so retry n is action n and brings the count to n +
        // 1. The first retry fails with 500 again and the second succeeds.
        ASSERT_EQ(sd_action_count(), static_cast<size_t>(attempt + 1));
        EXPECT_STREQ(sd_last_action()->action, "Play");
        EXPECT_STREQ(sd_action_arg(attempt, "InstanceID"), "0");
        EXPECT_STREQ(sd_action_arg(attempt, "Speed"), "1");
        sd_complete_last(attempt == 1 ? 500 : 0, nullptr);
    }
    EXPECT_EQ(take(), std::vector<std::string>{response(2, 0, 1, kUdn, 5)});
    EXPECT_EQ(vclock_armed(), 0u);
    EXPECT_EQ(renderer_device_find_by_udn(kUdn)->restart.action, nullptr);
}

TEST_F(CommandsTest, PlayThatKeepsFailingIsReportedWithTheLastError) {
    begin();
    ASSERT_EQ(rendercli_start_playing(owner(1), kUdn, "0", 5), 0);
    sd_complete_last(500, nullptr);
    // One original and three retries make four submissions. Errors 501 and 502 keep the series
    // going just as 500 did, and only the last error, 503, is reported.
    for (int error : {501, 502, 503}) {
        vclock_advance(2);
        sd_complete_last(error, nullptr);
    }
    EXPECT_EQ(sd_action_count(), 4u);
    EXPECT_EQ(take(), std::vector<std::string>{response(-2, 503, 1, kUdn, 5)});
    // Letting the clock run on shows that no fifth submission was left scheduled.
    vclock_run_all(60);
    EXPECT_EQ(sd_action_count(), 4u);
}

TEST_F(CommandsTest, TransitionAndMimeTypeErrorsAreReportedAtOnce) {
    begin();
    ASSERT_EQ(rendercli_start_playing(owner(1), kUdn, "0", 5), 0);
    sd_complete_last(701, nullptr);
    EXPECT_EQ(take(), std::vector<std::string>{response(-2, 701, 1, kUdn, 5)});
    // Owner 1 can be used again because the report of error 701 released its first request.
    ASSERT_EQ(all_commands()[0].call(owner(1), kUdn, "0", 6), 0);
    sd_complete_last(714, nullptr);
    EXPECT_EQ(take(), std::vector<std::string>{response(-1, 714, 1, kUdn, 6)});
    EXPECT_EQ(vclock_armed(), 0u);
}

TEST_F(CommandsTest, TheFirstOutcomeCompletesBothOwners) {
    begin();
    ASSERT_EQ(all_commands()[0].call(owner(1), kUdn, "0", 11), 0);
    ASSERT_EQ(rendercli_start_playing(owner(2), kUdn, "0", 22), 0);
    // Actions are indexed in submission order: 0 is SetAVTransportURI, 1 is Play. Both owners
    // therefore get operation 2, each with its own tag, and the later completion of action 0 finds
    // no request left to report to.
    sd_complete(1, 0, nullptr);  // Play's completion arrives first
    EXPECT_EQ(take(),
              (std::vector<std::string>{response(2, 0, 1, kUdn, 11), response(2, 0, 2, kUdn, 22)}));
    sd_complete(0, 0, nullptr);
    EXPECT_TRUE(take().empty());
}

TEST_F(CommandsTest, RequestRegisteredDuringTheFailureReportStaysPending) {
    begin();
    // The report completes and releases the command's own request; the
    // response callback then registers a new one, which the allocator may
    // well place in the same memory. Only that one request must survive.
    bool registered = false;
    rctest::recorder().on_response = [&](int, int, void *who, const char *udn, int) {
        // Registers once per round and only from owner 1's report; the flag is set first so that a
        // nested report could not register again.
        if (registered || who != owner(1)) return;
        registered = true;
        // InstanceID "1" keeps the new request out of reports meant for InstanceID "0". The single
        // refusal was used up by the outer command, so this Pause is accepted.
        EXPECT_EQ(rendercli_pause(owner(1), udn, "1", 77), 0);
    };
    for (const auto &c : all_commands()) {
        SCOPED_TRACE(c.label);
        // Without this reset the callback would return early from the second command on, and the
        // check below would pass on a stale flag.
        registered = false;
        sd_refuse_actions(1);
        ASSERT_EQ(c.call(owner(1), kUdn, "0", 1), 0);
        ASSERT_TRUE(registered);
        EXPECT_EQ(rendercli_delete_request(owner(1)), 0) << "the new request was removed";
        EXPECT_EQ(rendercli_delete_request(owner(1)), -1);
    }
}

}  // namespace
