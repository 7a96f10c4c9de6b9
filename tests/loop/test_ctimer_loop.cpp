/*
 * The library's one-shot timers on its loop (platform/timer/ctimer_loop.cpp),
 * in the mode of this build (see loop_drive.h): fired no earlier than their
 * period, once, with the slot already empty when the handler runs (which
 * may arm the same slot again); cancelled for good; bad arguments refused.
 * An armed timer keeps the loop from being let go. Real time, about two
 * seconds in all, every wait bounded.
 */
#include "loop_drive.h"
#include "runtime_services.h"

namespace {

using loop_test::idle;
using loop_test::run_until;

int arm(void **slot, int period, ctimer_handler handler, void *context) {
    return ctimer_setup_internal(0, slot, 2, 0, period, 1, handler, context, 0, 0);
}

struct Probe {
    void **slot = nullptr;
    void *slot_in_handler = reinterpret_cast<void *>(1);
    int rearm = 0;  // arms the slot again from the handler, this many times
    int fired = 0;
    int64_t at = 0;
};

void on_timer(void *, void *context) {
    auto *p = static_cast<Probe *>(context);
    ++p->fired;
    p->at = loop_test::now_ms();
    p->slot_in_handler = *p->slot;
    if (p->rearm-- > 0) {
        EXPECT_EQ(arm(p->slot, 1, on_timer, p), 0);
    }
}

using LoopTimer = loop_test::LoopFixture;

TEST_F(LoopTimer, FiresOnceAfterItsPeriodWithTheSlotEmpty) {
    void *slot = nullptr;
    Probe p;
    p.slot = &slot;
    p.rearm = 1;
    const int64_t armed_at = loop_test::now_ms();
    ASSERT_EQ(arm(&slot, 1, on_timer, &p), 0);
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(run_until([&] { return p.fired > 0; }, 5000));
    EXPECT_GE(p.at - armed_at, 1000) << "fired before its second";
    EXPECT_EQ(p.slot_in_handler, nullptr) << "the slot still held the timer in its handler";
    ASSERT_NE(slot, nullptr) << "armed again from the handler";
    ASSERT_TRUE(run_until([&] { return p.fired == 2; }, 5000));
    EXPECT_EQ(slot, nullptr);
    idle(50);
    EXPECT_EQ(p.fired, 2);
}

TEST_F(LoopTimer, CancelledTimersNeverFireAndEmptySlotsAreHarmless) {
    void *slot = nullptr;
    Probe p;
    p.slot = &slot;
    ASSERT_EQ(arm(&slot, 1, on_timer, &p), 0);
    rcloop::stack_loop_release();
    EXPECT_NE(rcloop::stack_loop_mode(), rcloop::LoopMode::kUnchosen)
        << "the loop was let go under an armed timer";
    EXPECT_EQ(ctimer_unsetup_internal(&slot, 2), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(ctimer_unsetup_internal(&slot, 2), 0);
    EXPECT_EQ(ctimer_unsetup_internal(nullptr, 2), 0);
    EXPECT_EQ(rendercli_loop_timeout_ms(), -1) << "nothing left armed";
    idle(1100);
    EXPECT_EQ(p.fired, 0);
}

TEST_F(LoopTimer, RefusesBadArguments) {
    void *slot = nullptr;
    EXPECT_EQ(arm(&slot, 0, on_timer, nullptr), -1);
    EXPECT_EQ(arm(&slot, -1, on_timer, nullptr), -1);
    EXPECT_EQ(arm(&slot, 1, nullptr, nullptr), -1);
    EXPECT_EQ(arm(nullptr, 1, on_timer, nullptr), -1);
    EXPECT_EQ(ctimer_setup_internal(0, &slot, 2, 0, 1, 0, on_timer, nullptr, 0, 0), -1)
        << "only one-shot timers";
    EXPECT_EQ(slot, nullptr);
}

}  // namespace
