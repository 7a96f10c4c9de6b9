/*
 * Renderers that leave: with byebye, silently (found out when max-age
 * runs out), or to come back at another location; and many renderers at
 * once. A byebye counts only from the address that announced the
 * renderer: another LAN device cannot make it go. Losses reach the application once, pending requests are not left
 * hanging, the record's memory goes with it, and the others stay served.
 */
#include <string>

#include "fault_commands.h"
#include "fault_harness.h"
#include "lan_peer.h"
#include "upnpapi_gupnp.h"

namespace rcfault {
namespace {

using rcsim::Fault;
using rcsim::Reply;

constexpr unsigned kTimeoutMs = 1500;

TEST_F(FaultTest, ByebyeLosesRendererAndDropsItsRequests) {
    // An action timeout longer than the way of a byebye to the loss (a
    // grace of 1.5 s, and more on a loaded machine), so that the request is
    // still pending when its renderer goes.
    constexpr unsigned kLongTimeoutMs = 9000;
    constexpr unsigned kLossWaitMs = 6000;
    rcsim::Renderer &bystander = add_renderer("Bystander");
    start_library(kLongTimeoutMs);
    const size_t base = live();
    rcsim::Renderer &target = add_renderer("Target");
    await_ready(target);

    target.inject("GetVolume", 1, Fault{Reply::kNoReply});
    ASSERT_EQ(issue("GetVolume", next_owner(), target.udn(), 1), 0);
    ASSERT_TRUE(run_until([&] { return target.held_replies() == 1; }, 3000));
    const int64_t bye = now_ms();
    target.byebye();
    const auto lost = wait_call("lost", target.udn(), kLossWaitMs);
    ASSERT_TRUE(lost) << "no loss reported after byebye";
    const int64_t took = lost->at_ms - bye;
    // The dropped request gets no report, not even when its action fails.
    settle(kLongTimeoutMs + 1000);
    EXPECT_FALSE(wait_response(1, 10)) << "a dropped request was reported";
    EXPECT_EQ(calls("lost", target.udn()).size(), 1u);
    EXPECT_EQ(issue("GetVolume", next_owner(), target.udn(), 2), RENDERCLI_E_NORENDERER);
    expect_serves(bystander);
    const size_t after = live_back_to(base);
    EXPECT_EQ(after, base);
    report("byebye with a request pending",
           "lost after " + std::to_string(took) + " ms, request dropped without report", base,
           after);
}

TEST_F(FaultTest, ByebyeFromAnotherAddressIsIgnored) {
    constexpr unsigned kSpoofMs = 4000;  // well past the loss grace of 1.5 s
    constexpr unsigned kLossWaitMs = 6000;
    rcsim::Renderer &target = add_renderer("Target");
    start_library(kTimeoutMs);
    const size_t base = live();
    const std::string udn = target.udn();
    // Every form of byebye a renderer sends for its root device; only the
    // device type's reaches the control point, the others must not either.
    const std::string kinds[] = {kRendererType, "upnp:rootdevice", udn};
    SsdpSender spoofer("127.0.0.2");
    const int64_t started = now_ms();
    unsigned sent = 0;
    while (now_ms() - started < kSpoofMs) {
        for (const auto &kind : kinds) sent += spoofer.send(ssdp_byebye(udn, kind));
        settle(100);
    }
    ASSERT_GT(sent, 0u) << "no spoofed byebye went out";
    EXPECT_TRUE(calls("lost", udn).empty()) << "a byebye from another address dropped it";
    expect_serves(target);

    const int64_t bye = now_ms();
    target.byebye();
    const auto lost = wait_call("lost", udn, kLossWaitMs, calls("lost", udn).size());
    ASSERT_TRUE(lost) << "its own byebye did not drop it";
    report("byebye for a renderer from another address",
           std::to_string(sent) + " ignored; its own lost it after " +
               std::to_string(lost->at_ms - bye) + " ms",
           base, live());
}

// Nothing is asked of it, so only its max-age tells (a failed command
// tells sooner: test_unreachable_faults.cpp).
TEST_F(FaultTest, VanishedRendererExpiresWithMaxAge) {
    constexpr unsigned kMaxAge = 3;
    rcsim::Renderer &bystander = add_renderer("Bystander");
    start_library(kTimeoutMs);
    const size_t base = live();
    rcsim::Renderer &target = add_renderer("Target", kMaxAge);
    await_ready(target);

    const int64_t gone = now_ms();
    target.vanish();
    const auto lost = wait_call("lost", target.udn(), (kMaxAge + 4) * 1000);
    ASSERT_TRUE(lost) << "vanished renderer never expired";
    const int64_t took = lost->at_ms - gone;
    EXPECT_GE(took, 500) << "lost at once: a byebye must have gone out";
    EXPECT_LE(took, (kMaxAge + 3) * 1000);
    expect_serves(bystander);
    const size_t after = live_back_to(base);
    EXPECT_EQ(after, base);
    report("vanish without byebye, max-age 3 s", "lost after " + std::to_string(took) + " ms", base,
           after);
}

TEST_F(FaultTest, RendererBackAtAnotherLocationReplacesRecord) {
    rcsim::Renderer &bystander = add_renderer("Bystander");
    rcsim::Renderer &first = add_renderer("Wanderer", 30);
    start_library(kTimeoutMs);
    const size_t before = live();
    const std::string udn = first.udn();
    const std::string old_location = first.location();
    first.vanish();

    rcsim::RendererOptions options;
    options.udn = udn;
    options.friendly_name = "Wanderer";
    std::string error;
    auto back = rcsim::Renderer::start(options, &error);
    ASSERT_TRUE(back) << error;
    ASSERT_NE(back->location(), old_location);
    reset_calls();
    const auto found = wait_call("found", udn, 8000);
    ASSERT_TRUE(found) << "not found at its new location";
    EXPECT_EQ(found->text[1].value_or(""), back->location());
    const auto lost = calls("lost", udn);
    ASSERT_EQ(lost.size(), 1u) << "the old record is lost first";
    EXPECT_LE(lost[0].at_ms, found->at_ms);
    renderers_.push_back(std::move(back));
    await_ready(*renderers_.back());
    expect_serves(*renderers_.back());
    expect_serves(bystander);
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    report("back at another location", "lost, then found at the new location; served", before,
           after);
}

TEST_F(FaultTest, ManyRenderersAreServedSideBySide) {
    constexpr int kCount = 12;
    for (int i = 0; i < kCount; ++i) add_renderer("Room " + std::to_string(i));
    start_library(kTimeoutMs);
    const size_t before = live();
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(issue("GetVolume", next_owner(), renderers_[i]->udn(), 100 + i), 0);
    ASSERT_TRUE(run_until([&] { return calls("value").size() >= kCount * 2u; }, 8000));
    for (const auto &r : renderers_) expect_serves(*r);
    EXPECT_TRUE(calls("response").empty());
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    report("12 renderers in one process", "all found, every query answered", before, after);
}

}  // namespace
}  // namespace rcfault

namespace rcfault {
namespace {

// A renderer that hangs: still announced, its HTTP port no longer accepts
// connections. The first request is queued by the kernel and never read;
// later ones never get through the handshake. Each must still end in a
// failure within the action timeout or with the renderer's loss, which the
// first timeout brings about within a few seconds, and the library must
// still stop.
TEST_F(FaultTest, FrozenRendererStillTimesOut) {
    rcsim::Renderer &bystander = add_renderer("Bystander");
    start_library(kTimeoutMs);
    const size_t before = live();
    rcsim::Renderer &target = add_renderer("Frozen");
    await_ready(target);
    target.freeze();
    const int64_t sent = now_ms();
    ASSERT_EQ(issue("GetVolume", next_owner(), target.udn(), 1), 0);
    // Many at once behind it: they fail with it or go with the renderer,
    // and the stop below must not wait for any of them.
    for (int tag = 10; tag < 22; ++tag)
        ASSERT_EQ(issue("GetVolume", next_owner(), target.udn(), tag), 0);
    const auto response = wait_response(1, kTimeoutMs + 3000);
    ASSERT_TRUE(response) << "a request to a frozen renderer got no outcome";
    EXPECT_EQ(response->op, -RENDERCLI_OP_GET_VOLUME);
    EXPECT_LT(response->error, 0) << "an adapter failure code";
    const int64_t took = response->at_ms - sent;
    EXPECT_LE(took, kTimeoutMs + 1500);
    const auto lost = wait_call("lost", target.udn(), 3000 + 3000);
    ASSERT_TRUE(lost) << "the frozen renderer is not reported lost";
    settle(kTimeoutMs + 1000);
    EXPECT_LE(calls("response", target.udn()).size(), 13u) << "at most one report per request";
    EXPECT_EQ(calls("lost", target.udn()).size(), 1u);
    expect_serves(bystander);
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    EXPECT_GE(stop_library(), 0) << "the stop waits for actions to the frozen renderer";
    report("frozen renderer (accepts no connections)",
           std::to_string(response->error) + " after " + std::to_string(took) + " ms; lost after " +
               std::to_string(lost->at_ms - sent) + " ms",
           before, after);
}

}  // namespace
}  // namespace rcfault
