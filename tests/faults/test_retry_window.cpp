/*
 * The retry window, in real time: Play attempts that each fail 9 s after
 * they are sent. The series begins with the first failure; the second
 * resubmission fails 22 s into the series, past the 21 s window, so the
 * series ends there with two resubmissions instead of the three that the
 * attempt limit would allow. This takes about 31 s.
 */
#include "fault_commands.h"
#include "fault_harness.h"

namespace rcfault {
namespace {

using rcsim::Fault;
using rcsim::Reply;

TEST_F(FaultTest, RetryWindowEndsSlowSeries) {
    rcsim::Renderer &target = add_renderer("Slow");
    rcsim::Renderer &bystander = add_renderer("Bystander");
    start_library(10000);
    ASSERT_EQ(issue("SetAVTransportURI", next_owner(), target.udn(), 0), 0);
    ASSERT_TRUE(wait_response(0, 3000));
    settle(300);
    const size_t before = live();

    target.inject("Play", 10, Fault{Reply::kDelayedError, 501, 9000});
    const int64_t sent = now_ms();
    ASSERT_EQ(issue("Play", next_owner(), target.udn(), 1), 0);
    const auto response = wait_response(1, 40000);
    ASSERT_TRUE(response);
    const int64_t took = response->at_ms - sent;
    EXPECT_EQ(response->op, -RENDERCLI_OP_PLAY);
    EXPECT_EQ(response->error, 501);
    EXPECT_GE(took, 29000);
    EXPECT_LE(took, 36000);
    EXPECT_EQ(target.invocations("Play"), 3u)
        << "the window, not the attempt limit, ends the series";
    // Meanwhile the other renderer was served.
    expect_serves(bystander);
    target.clear_faults();
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    report("Play failing 9 s late every time (retry window)",
           "response -2/501 after " + std::to_string(took) + " ms, 3 invocations", before, after);
}

}  // namespace
}  // namespace rcfault
