/*
 * A renderer whose documents never end: its AVTransport SCPD, or its
 * description (the read the announcement gate makes), or an SCPD that
 * trickles in for ever without growing much. Both are read at discovery without anyone
 * asking, so an unbounded reader grows the process by whatever the device
 * streams. The reader must cut each stream early, the process must stay
 * small, and a renderer beside it must be served as before.
 */
#include <algorithm>
#include <string>

#include "fault_commands.h"
#include "fault_harness.h"
#include "lan_peer.h"
#include "rendercli.h"

namespace rcfault {
namespace {

constexpr unsigned kTimeoutMs = 1500;
// What the simulator may have written into a cut stream: the read bound
// plus what sat in both sockets' buffers when the reader stopped (a few
// MiB on loopback).
constexpr size_t kCutWithin = size_t(16) << 20;
// Growth of the peak resident set over the whole case; the simulator's
// stream alone reaches 64 MiB when nothing cuts it.
constexpr long kGrowthKib = 24 * 1024;

class EndlessReadTest : public FaultTest {
protected:
    static std::string state(const rcsim::Renderer &renderer) {
        std::string text;
        for (const auto &read : renderer.endless_reads())
            text += std::to_string(read.sent) + (read.done ? " done; " : " running; ");
        return text;
    }

    void expect_cut(rcsim::Endless mode, const char *what) {
        const long peak_before = peak_rss_kib();
        rcsim::Renderer &bystander = add_renderer("Bystander");
        rcsim::RendererOptions options;
        options.friendly_name = "Endless";
        options.endless = mode;
        rcsim::Renderer &hostile = add_renderer(options);
        start_library(kTimeoutMs, false);
        await_ready(bystander);
        const size_t before = live();
        const auto all_done = [&hostile] {
            const auto reads = hostile.endless_reads();
            if (reads.empty()) return false;
            for (const auto &read : reads)
                if (!read.done) return false;
            return true;
        };
        ASSERT_TRUE(run_until(all_done, 20000))
            << "the endless read did not end: " << state(hostile);
        settle(500);  // a retry of the read, if one comes, ends too
        ASSERT_TRUE(run_until(all_done, 20000)) << "a later endless read did not end";
        size_t most = 0;
        for (const auto &read : hostile.endless_reads()) {
            EXPECT_TRUE(read.cut) << "the reader took the whole " << read.sent << " bytes";
            EXPECT_LT(read.sent, kCutWithin);
            most = std::max(most, read.sent);
        }
        if (rss_tells_leaks()) {
            EXPECT_LT(peak_rss_kib() - peak_before, kGrowthKib);
        }
        expect_serves(bystander);
        report(what,
               "cut after " + std::to_string(most / 1024) + " KiB of " +
                   std::to_string(hostile.endless_reads().size()) + " read(s); peak RSS +" +
                   std::to_string(peak_rss_kib() - peak_before) + " KiB",
               before, live());
    }
};

TEST_F(EndlessReadTest, EndlessScpdIsCut) { expect_cut(rcsim::Endless::kScpd, "endless SCPD"); }

// Small but never done: the read's deadline (10 s) ends it.
TEST_F(EndlessReadTest, TrickledScpdIsCutAtItsDeadline) {
    expect_cut(rcsim::Endless::kScpdTrickle, "SCPD trickled for ever");
}

TEST_F(EndlessReadTest, EndlessDescriptionIsCut) {
    expect_cut(rcsim::Endless::kDescription, "endless description");
}

}  // namespace
}  // namespace rcfault
