/*
 * Faults in the replies to actions: SOAP faults, replies that are late,
 * never come, break off mid-way or are not XML. For each, the application
 * gets the outcome the library promises (a retry series for
 * SetAVTransportURI, Play and Stop, an immediate failure otherwise, a
 * failure within the action timeout when no reply comes), the other
 * renderer stays served, and the tracked allocator returns to its level.
 */
#include <ostream>
#include <string>

#include "fault_commands.h"
#include "fault_harness.h"
#include "upnpapi_gupnp.h"

namespace rcfault {
namespace {

using rcsim::Fault;
using rcsim::Reply;

constexpr unsigned kTimeoutMs = 1500;
constexpr int kTimeout = UPNPAPI_GUPNP_E_TIMEOUT;
constexpr int kTransport = UPNPAPI_GUPNP_E_TRANSPORT;

struct ActionCase {
    const char *name;
    const char *action;
    Fault fault;
    unsigned count;        // invocations the fault spoils
    bool success;          // the outcome is the operation code, not its negation
    int error;             // error the response carries
    unsigned invocations;  // of the action, retries included
    int64_t min_ms;        // the outcome comes no earlier than this
    int64_t max_ms;        // ... and no later
};

Fault fail(int code) { return Fault{Reply::kError, code}; }
Fault late(Reply reply, unsigned ms, int code = 501) { return Fault{reply, code, ms}; }
Fault broken(Reply reply) { return Fault{reply}; }

// Retries come 2 s after each failed attempt; a series makes at most three.
const ActionCase kCases[] = {
    {"PlayFailsOnceThenSucceeds", "Play", fail(501), 1, true, 0, 2, 1500, 4000},
    {"PlayTransitionNotAvailable", "Play", fail(701), 1, false, 701, 1, 0, 1000},
    {"PlayFailsEveryTime", "Play", fail(501), 10, false, 501, 4, 5500, 9000},
    {"StopFailsOnceThenSucceeds", "Stop", fail(501), 1, true, 0, 2, 1500, 4000},
    {"StopTransitionNotAvailable", "Stop", fail(701), 1, false, 701, 1, 0, 1000},
    {"StopFailsLateOnce", "Stop", late(Reply::kDelayedError, 300), 1, true, 0, 2, 1800, 4500},
    {"SetUriFailsOnceThenSucceeds", "SetAVTransportURI", fail(501), 1, true, 0, 2, 1500, 4000},
    {"SetUriIllegalMimeType", "SetAVTransportURI", fail(714), 1, false, 714, 1, 0, 1000},
    {"SetUriTransitionNotAvailable", "SetAVTransportURI", fail(701), 1, false, 701, 1, 0, 1000},
    {"PauseFails", "Pause", fail(501), 1, false, 501, 1, 0, 1000},
    {"SeekFails", "Seek", fail(710), 1, false, 710, 1, 0, 1000},
    {"SetVolumeFails", "SetVolume", fail(501), 1, false, 501, 1, 0, 1000},
    {"SetMuteFails", "SetMute", fail(501), 1, false, 501, 1, 0, 1000},
    {"GetVolumeFails", "GetVolume", fail(501), 1, false, 501, 1, 0, 1000},
    {"GetMuteFails", "GetMute", fail(501), 1, false, 501, 1, 0, 1000},
    {"GetTransportInfoFails", "GetTransportInfo", fail(501), 1, false, 501, 1, 0, 1000},
    {"GetMediaInfoFails", "GetMediaInfo", fail(501), 1, false, 501, 1, 0, 1000},
    {"PauseNeverAnswered", "Pause", broken(Reply::kNoReply), 1, false, kTimeout, 1,
     kTimeoutMs - 100, kTimeoutMs + 1500},
    {"PlayNeverAnswered", "Play", broken(Reply::kNoReply), 10, false, kTimeout, 4,
     4 * kTimeoutMs + 6000 - 500, 4 * kTimeoutMs + 6000 + 3000},
    {"GetVolumeCutMidReply", "GetVolume", broken(Reply::kCut), 1, false, kTransport, 1, 0, 1000},
    {"PlayCutMidReplyOnce", "Play", broken(Reply::kCut), 1, true, 0, 2, 1500, 4000},
    {"SetVolumeLateWithinTimeout", "SetVolume", late(Reply::kDelay, 500), 1, true, 0, 1, 400, 1500},
    {"SetVolumeLaterThanTimeout", "SetVolume", late(Reply::kDelay, kTimeoutMs + 1000), 1, false,
     kTimeout, 1, kTimeoutMs - 100, kTimeoutMs + 1500},
};

void PrintTo(const ActionCase &c, std::ostream *out) { *out << c.name; }

class ActionFault : public FaultTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ActionFault, ReportsPromisedOutcome) {
    const ActionCase &c = GetParam();
    rcsim::Renderer &target = add_renderer("Target");
    rcsim::Renderer &bystander = add_renderer("Bystander");
    start_library(kTimeoutMs);
    // A URI first, so that Play, Pause and Stop have media to act on.
    ASSERT_EQ(issue("SetAVTransportURI", next_owner(), target.udn(), 0), 0);
    ASSERT_TRUE(wait_response(0, 3000));
    if (std::string(c.action) == "Pause") {
        ASSERT_EQ(issue("Play", next_owner(), target.udn(), 100), 0);
        ASSERT_TRUE(wait_response(100, 3000));
    }
    settle(300);
    const unsigned invoked_before = target.invocations(c.action);
    const size_t before = live();

    target.inject(c.action, c.count, c.fault);
    const int64_t sent = now_ms();
    ASSERT_EQ(issue(c.action, next_owner(), target.udn(), 1), 0);
    const auto response = wait_response(1, static_cast<unsigned>(c.max_ms + 2000));
    ASSERT_TRUE(response) << "no outcome reported";
    const int64_t took = response->at_ms - sent;
    const int op = operation_of(c.action);
    EXPECT_EQ(response->op, c.success ? op : -op);
    EXPECT_EQ(response->error, c.error);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);

    // Late replies and stray retries must not report a second time.
    settle(c.fault.reply == Reply::kDelay ? c.fault.delay_ms + 500 : 700);
    size_t reports = 0;
    for (const auto &call : calls("response"))
        if (call.tag == 1) ++reports;
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(target.invocations(c.action) - invoked_before, c.invocations);

    expect_serves(bystander);
    target.clear_faults();
    expect_serves(target);
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    report(std::string(c.action) + " " + rcsim::reply_name(c.fault.reply) +
               (c.fault.reply == Reply::kError || c.fault.reply == Reply::kDelayedError
                    ? " " + std::to_string(c.fault.upnp_error)
                    : "") +
               " x" + std::to_string(c.count),
           "response " + std::to_string(response->op) + "/" + std::to_string(response->error) +
               " after " + std::to_string(took) + " ms, " + std::to_string(c.invocations) +
               " invocation(s)",
           before, after);
}

INSTANTIATE_TEST_SUITE_P(Faults, ActionFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ActionCase> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace rcfault
