/*
 * Renderers that stop answering without a byebye: killed, or hung while
 * their SSDP goes on. The first command that gets no reply at all has the
 * renderer's description read, and the renderer is reported lost within
 * a few seconds instead of at the end of its max-age. One that still
 * answers in any way (a SOAP fault, a broken reply, a description read
 * after a reply that never came) stays; one that recovers is found again
 * at its next announcement.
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
// The description read's deadline in the adapter, and room for a loaded
// machine on top.
constexpr unsigned kReadMs = 3000;
constexpr unsigned kSlackMs = 2000;

TEST_F(FaultTest, KilledRendererIsLostSoonAfterAFailedCommand) {
    rcsim::Renderer &bystander = add_renderer("Bystander");
    start_library(kTimeoutMs);
    const size_t base = live();
    rcsim::Renderer &target = add_renderer("Target");  // max-age 1800 s
    await_ready(target);

    target.inject("GetMute", 1, Fault{Reply::kNoReply});
    ASSERT_EQ(issue("GetMute", next_owner(), target.udn(), 1), 0);
    ASSERT_TRUE(run_until([&] { return target.held_replies() == 1; }, 3000));
    target.vanish();
    const auto response = wait_response(1, kTimeoutMs + 1000);
    ASSERT_TRUE(response) << "pending request left hanging";
    EXPECT_EQ(response->error, UPNPAPI_GUPNP_E_TRANSPORT);
    const auto lost = wait_call("lost", target.udn(), kReadMs + kSlackMs);
    ASSERT_TRUE(lost) << "a renderer that refuses connections is not reported lost";
    const int64_t took = lost->at_ms - response->at_ms;
    EXPECT_EQ(issue("GetVolume", next_owner(), target.udn(), 2), RENDERCLI_E_NORENDERER);
    settle(500);
    EXPECT_EQ(calls("lost", target.udn()).size(), 1u);
    expect_serves(bystander);
    const size_t after = live_back_to(base);
    EXPECT_EQ(after, base);
    report("killed (no byebye, max-age 1800 s), a command pending",
           "-1002, lost " + std::to_string(took) + " ms after it", base, after);
}

// Hung, then back: lost after the first command times out and the
// description does not answer either; found again, at the same location,
// by an announcement once it answers (GSSDP alone would never report it
// again, since its announcements never stopped).
TEST_F(FaultTest, FrozenRendererIsLostAndFoundAgainWhenItRecovers) {
    rcsim::Renderer &bystander = add_renderer("Bystander");
    rcsim::RendererOptions options;
    options.friendly_name = "Sleeper";
    options.max_age = 6;  // announced every few seconds
    rcsim::Renderer &target = add_renderer(options);
    start_library(kTimeoutMs);
    const size_t base = live();
    target.freeze();
    const int64_t sent = now_ms();
    ASSERT_EQ(issue("GetVolume", next_owner(), target.udn(), 1), 0);
    const auto response = wait_response(1, kTimeoutMs + kSlackMs);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->error, UPNPAPI_GUPNP_E_TIMEOUT);
    const auto lost = wait_call("lost", target.udn(), kReadMs + kSlackMs);
    ASSERT_TRUE(lost) << "a hung renderer is not reported lost";
    const int64_t took = lost->at_ms - sent;

    const size_t found_before = calls("found", target.udn()).size();
    target.thaw();
    const auto found = wait_call("found", target.udn(), 12000, found_before);
    ASSERT_TRUE(found) << "not found again once it answers";
    EXPECT_EQ(found->text[1].value_or(""), target.location());
    await_ready(target);
    expect_serves(target);
    expect_serves(bystander);
    EXPECT_EQ(calls("lost", target.udn()).size(), 1u);
    report("hung, then recovered",
           "lost " + std::to_string(took) + " ms after the command; found again", base, live());
}

// Failures that prove the renderer is there: none of them loses it.
struct AliveCase {
    const char *name;
    const char *action;
    Fault fault;
};

void PrintTo(const AliveCase &c, std::ostream *out) { *out << c.name; }

class AnsweringRenderer : public FaultTest, public ::testing::WithParamInterface<AliveCase> {};

TEST_P(AnsweringRenderer, StaysListed) {
    const AliveCase &c = GetParam();
    rcsim::Renderer &target = add_renderer("Answering");
    start_library(kTimeoutMs);
    target.inject(c.action, 1, c.fault);
    const size_t values = calls("value", target.udn()).size();
    ASSERT_EQ(issue(c.action, next_owner(), target.udn(), 1), 0);
    // A failure, whether as a response or as the value callback the core
    // gives some unreadable replies.
    ASSERT_TRUE(run_until(
        [&] {
            return !calls("response", target.udn()).empty() ||
                   calls("value", target.udn()).size() > values;
        },
        kTimeoutMs + kSlackMs));
    // Longer than a failed description read would take to lose it.
    settle(kReadMs + 1000);
    EXPECT_TRUE(calls("lost", target.udn()).empty()) << c.name << ": reported lost";
    expect_serves(target);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AnsweringRenderer,
    ::testing::Values(AliveCase{"SoapFault", "GetVolume", Fault{Reply::kError, 501}},
                      AliveCase{"MalformedReply", "GetVolume", Fault{Reply::kMalformed}},
                      // No complete reply, but the description answers.
                      AliveCase{"CutReply", "GetMute", Fault{Reply::kCut}},
                      AliveCase{"NoReplyInTime", "GetMute", Fault{Reply::kNoReply}}),
    [](const ::testing::TestParamInfo<AliveCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rcfault
