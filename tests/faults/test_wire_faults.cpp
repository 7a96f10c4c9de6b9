/*
 * Faults on the wire itself, below SOAP: a renderer whose replies never
 * end. While it attacks, the other renderer's commands are answered in
 * time, the attacker's fail, and the tracked allocator returns to its
 * level.
 */
#include <glib.h>

#include <algorithm>
#include <string>

#include "fault_commands.h"
#include "fault_harness.h"

namespace rcfault {
namespace {

using rcsim::Fault;
using rcsim::Reply;

constexpr unsigned kTimeoutMs = 3000;
// How long the attack goes on: past the action timeout, so that a reply
// read to the timeout is part of it.
constexpr int64_t kAttackMs = 4000;
// Queries the hostile renderer answers with an endless trailer.
constexpr const char *kAttacks[] = {"GetMute", "GetTransportInfo", "GetMediaInfo", "GetVolume"};
constexpr int kAttackCount = sizeof kAttacks / sizeof kAttacks[0];
// Generous: an idle GetVolume is answered within a few milliseconds, also
// under the sanitizers; a reader that decodes each reply again from its
// start after every read holds the loop for hundreds of milliseconds per
// read, and the healthy renderer's answers wait behind it.
constexpr int64_t kAnsweredWithinMs = 500;

// The longest gap between the ticks of a 10 ms timer: how long the loop
// was held.
struct stall_meter {
    gint64 last = g_get_monotonic_time();
    gint64 longest = 0;
    guint source = g_timeout_add(10, tick, this);
    ~stall_meter() { g_source_remove(source); }
    static gboolean tick(gpointer data) {
        auto *m = static_cast<stall_meter *>(data);
        const gint64 now = g_get_monotonic_time();
        m->longest = std::max(m->longest, now - m->last);
        m->last = now;
        return G_SOURCE_CONTINUE;
    }
};

class WireFault : public FaultTest {};

// Each reply's last chunk is followed by "0\r\n" without end, as fast as
// the library reads. The hostile renderer is asked again as soon as each
// command of it ends, and the healthy one's volume all the while.
TEST_F(WireFault, EndlessTrailerLeavesTheOtherRendererServed) {
    rcsim::Renderer &hostile = add_renderer("Hostile");
    rcsim::Renderer &healthy = add_renderer("Healthy");
    start_library(kTimeoutMs);
    const size_t before = live();
    for (const char *action : kAttacks) hostile.inject(action, 1000, Fault{Reply::kEndlessTrailer});

    stall_meter meter;
    // One command of each kind in flight at all times, each on a
    // connection of its own.
    int tags[kAttackCount];
    int next_tag = 1000;
    for (int i = 0; i < kAttackCount; ++i) {
        tags[i] = next_tag++;
        ASSERT_EQ(issue(kAttacks[i], next_owner(), hostile.udn(), tags[i]), 0);
    }
    int attacks_ended = 0;
    int64_t slowest = 0;
    int asked_healthy = 0;
    const int64_t start = now_ms();
    while (now_ms() - start < kAttackMs) {
        const size_t had = calls("value", healthy.udn()).size();
        const int64_t asked = now_ms();
        ASSERT_EQ(rendercli_get_volume(next_owner(), healthy.udn().c_str(), "0", 1), 0);
        ++asked_healthy;
        const auto value = wait_call("value", healthy.udn(), 10000, had);
        ASSERT_TRUE(value) << "the healthy renderer was not answered";
        slowest = std::max(slowest, value->at_ms - asked);
        // A hostile command that ended is sent again: the attack goes on.
        for (int i = 0; i < kAttackCount; ++i) {
            if (!wait_response(tags[i], 0)) continue;
            ++attacks_ended;
            tags[i] = next_tag++;
            ASSERT_EQ(issue(kAttacks[i], next_owner(), hostile.udn(), tags[i]), 0);
        }
        settle(20);
    }
    for (int tag : tags) {
        ASSERT_TRUE(wait_response(tag, kTimeoutMs + 2000));
        ++attacks_ended;
    }
    EXPECT_LE(slowest, kAnsweredWithinMs);

    hostile.clear_faults();
    expect_serves(hostile);
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    report("queries with an endless trailer for " + std::to_string(kAttackMs) + " ms",
           std::to_string(attacks_ended) + " hostile replies failed; " +
               std::to_string(asked_healthy) + " healthy GetVolume, slowest " +
               std::to_string(slowest) + " ms; loop held at most " +
               std::to_string(meter.longest / 1000) + " ms",
           before, after);
}

}  // namespace
}  // namespace rcfault
