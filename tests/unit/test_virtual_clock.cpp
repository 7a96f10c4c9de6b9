/*
 * The virtual-clock timers: firing order, the slot emptied before its
 * handler, re-arming from the handler, cancelling, the system clock that
 * follows virtual time, and the misuse the clock counts.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "runtime_services.h"
#include "virtual_clock.h"

namespace {

// Drives timers through a clock that moves only when a test advances it, so the due times checked
// here are exact offsets from one start value. Tests arm one-shot timers through a shared helper,
// and a common handler writes what it sees into the probe passed as its context. The test then
// compares those notes, the slots and the clock's counters with what it expects. Clock state is
// global to the process, so the fixture resets it around each test.
constexpr int64_t kStart = 1'000'000;

// Fixes the arguments the clock accepts: group 0, kind 2, no flags, one-shot and both spares zero.
// Only the period, handler and context vary.
int arm(void **slot, int period, ctimer_handler handler, void *context) {
    return ctimer_setup_internal(0, slot, 2, 0, period, 1, handler, context, 0, 0);
}

struct Probe {
    std::vector<std::string> *log;
    const char *name;
    void **slot;
    // Starts as a non-null marker, so a null found later proves that the handler ran and saw an
    // empty slot.
    void *slot_in_handler = reinterpret_cast<void *>(1);
    int64_t time_in_handler = -1;
    int rearm_period = 0;  // > 0: arm the own slot again from the handler
    int fired = 0;
};

void record(void *, void *context) {
    auto *p = static_cast<Probe *>(context);
    p->log->push_back(p->name);
    // The slot has to be read before the re-arm below, which fills it again.
    p->slot_in_handler = *p->slot;
    p->time_in_handler = static_cast<int64_t>(::time(nullptr));
    ++p->fired;
    // The count is already raised here, so a re-arming probe fires three times in all: the first
    // two firings arm again and the third does not.
    if (p->rearm_period > 0 && p->fired < 3) arm(p->slot, p->rearm_period, record, p);
}

class VirtualClock : public ::testing::Test {
protected:
    std::vector<std::string> log;
    void SetUp() override { vclock_reset(kStart); }
    // A test may end with timers still armed, as the first one does with d. They point at locals
    // of the finished test body, so they must be dropped before a later advance could fire them.
    void TearDown() override { vclock_reset(kStart); }
};

TEST_F(VirtualClock, FiresInDueOrderThenArmingOrder) {
    void *s[4] = {};
    Probe a{&log, "a", &s[0]}, b{&log, "b", &s[1]}, c{&log, "c", &s[2]}, d{&log, "d", &s[3]};
    ASSERT_EQ(arm(&s[0], 3, record, &a), 0);
    ASSERT_EQ(arm(&s[1], 2, record, &b), 0);
    ASSERT_EQ(arm(&s[2], 3, record, &c), 0);
    ASSERT_EQ(arm(&s[3], 5, record, &d), 0);
    EXPECT_EQ(vclock_armed(), 4u);
    EXPECT_EQ(vclock_next_due(), 2);
    EXPECT_EQ(vclock_slot_period(&s[0]), 3);

    EXPECT_EQ(vclock_advance(1), 0u);
    EXPECT_EQ(vclock_advance(3), 3u);  // to kStart+4: b at +2, then a, c at +3
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(vclock_now(), kStart + 4);
    EXPECT_EQ(b.time_in_handler, kStart + 2);  // time() reads the due time
    EXPECT_EQ(a.time_in_handler, kStart + 3);
    // The next due time is relative to now: d is due at +5 and the clock stands at +4.
    EXPECT_EQ(vclock_next_due(), 1);
    EXPECT_EQ(vclock_slot_period(&s[0]), -1);
    EXPECT_NE(s[3], nullptr);
    EXPECT_EQ(vclock_misuse_count(), 0u);
}

TEST_F(VirtualClock, SlotIsEmptyInTheHandlerAndCanBeArmedAgain) {
    void *slot = nullptr;
    Probe p{&log, "p", &slot};
    p.rearm_period = 2;
    ASSERT_EQ(arm(&slot, 2, record, &p), 0);
    // Each new period counts from the due time of the firing that armed it, not from the target of
    // the advance. Counted from +10, the second firing would fall at +12, outside this call.
    EXPECT_EQ(vclock_advance(10), 3u);  // fires at +2, +4, +6; stops re-arming
    EXPECT_EQ(p.slot_in_handler, nullptr);
    EXPECT_EQ(p.time_in_handler, kStart + 6);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(vclock_armed(), 0u);
    EXPECT_EQ(vclock_misuse_count(), 0u) << vclock_last_misuse();
}

TEST_F(VirtualClock, CancelEmptiesTheSlotAndKeepsItFromFiring) {
    void *s1 = nullptr, *s2 = nullptr;
    Probe a{&log, "a", &s1}, b{&log, "b", &s2};
    arm(&s1, 2, record, &a);
    arm(&s2, 2, record, &b);
    EXPECT_EQ(ctimer_unsetup_internal(&s1, 2), 0);
    EXPECT_EQ(s1, nullptr);
    EXPECT_EQ(ctimer_unsetup_internal(&s1, 2), 0);  // an empty slot is harmless
    EXPECT_EQ(vclock_advance(5), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));
    EXPECT_EQ(vclock_misuse_count(), 0u);
}

struct CancelOther {
    void **victim;
    int fired = 0;
};

void cancel_other(void *, void *context) {
    auto *c = static_cast<CancelOther *>(context);
    ++c->fired;
    ctimer_unsetup_internal(c->victim, 2);
}

TEST_F(VirtualClock, HandlerCanCancelATimerDueAtTheSameTime) {
    void *first = nullptr, *second = nullptr;
    CancelOther canceller{&second};
    Probe victim{&log, "victim", &second};
    arm(&first, 3, cancel_other, &canceller);
    arm(&second, 3, record, &victim);
    // Both timers are due at +3 and the canceller was armed first. The return value counts
    // handlers run, so the cancelled victim is left out.
    EXPECT_EQ(vclock_advance(3), 1u);
    EXPECT_EQ(canceller.fired, 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(vclock_armed(), 0u);
}

TEST_F(VirtualClock, RunAllStopsWhenNothingIsArmedOrAtTheLimit) {
    void *slot = nullptr;
    Probe p{&log, "p", &slot};
    arm(&slot, 7, record, &p);
    EXPECT_EQ(vclock_run_all(100), 1u);
    // With nothing left to fire the clock stays at the last due time instead of moving on to the
    // limit of 100.
    EXPECT_EQ(vclock_now(), kStart + 7);

    p.rearm_period = 5;
    // Restarts the count that caps re-arming, since the first run already raised it to 1.
    p.fired = 0;
    arm(&slot, 5, record, &p);
    EXPECT_EQ(vclock_run_all(12), 2u);  // +5, +10; the third would be at +15
    // A timer is still armed for +15, so here the clock does move to the full limit of 12.
    EXPECT_EQ(vclock_now(), kStart + 7 + 12);
    EXPECT_EQ(vclock_armed(), 1u);

    vclock_reset(42);  // drops it without running it
    EXPECT_EQ(vclock_armed(), 0u);
    EXPECT_EQ(vclock_now(), 42);
    EXPECT_EQ(::time(nullptr), 42);
    time_t out = 0;
    ::time(&out);
    EXPECT_EQ(out, 42);
    EXPECT_EQ(vclock_advance(100), 0u);
    EXPECT_EQ(p.fired, 2);
}

TEST_F(VirtualClock, RecordsTheLatestSetupArguments) {
    void *slot = nullptr;
    Probe p{&log, "p", &slot};
    arm(&slot, 3, record, &p);
    int args[6];
    void *got_slot = nullptr, *got_handler = nullptr, *got_context = nullptr;
    vclock_last_setup_args(args, &got_slot, &got_handler, &got_context);
    // The order is group, kind, flags, one-shot, spare1, spare2; the period of 3 is not among
    // them.
    EXPECT_EQ(std::vector<int>(args, args + 6), (std::vector<int>{0, 2, 0, 1, 0, 0}));
    EXPECT_EQ(got_slot, &slot);
    EXPECT_EQ(got_handler, reinterpret_cast<void *>(record));
    EXPECT_EQ(got_context, &p);
}

TEST_F(VirtualClock, CountsMisuse) {
    void *slot = nullptr;
    Probe p{&log, "p", &slot};
    // Each row departs from an acceptable call in a single argument, so a refusal can be pinned on
    // that argument.
    struct Case {
        const char *what;
        int group, kind, flags, period, one_shot, spare1, spare2;
    } refused[] = {
        {"zero period", 0, 2, 0, 0, 1, 0, 0}, {"negative period", 0, 2, 0, -3, 1, 0, 0},
        {"group", 1, 2, 0, 2, 1, 0, 0},       {"kind", 0, 1, 0, 2, 1, 0, 0},
        {"flags", 0, 2, 4, 2, 1, 0, 0},       {"repeating", 0, 2, 0, 2, 0, 0, 0},
        {"spare1", 0, 2, 0, 2, 1, 1, 0},      {"spare2", 0, 2, 0, 2, 1, 0, 1},
    };
    size_t expected = 0;
    for (const Case &c : refused) {
        EXPECT_EQ(ctimer_setup_internal(c.group, &slot, c.kind, c.flags, c.period, c.one_shot,
                                        record, &p, c.spare1, c.spare2),
                  -1)
            << c.what;
        EXPECT_EQ(vclock_misuse_count(), ++expected) << c.what;
        EXPECT_EQ(slot, nullptr) << c.what;
    }
    EXPECT_EQ(vclock_armed(), 0u);

    // Arming over a live timer: counted; the new timer owns the slot and
    // the old one still fires (without touching the slot).
    arm(&slot, 2, record, &p);
    void *first = slot;
    arm(&slot, 4, record, &p);
    EXPECT_EQ(vclock_misuse_count(), ++expected);
    EXPECT_NE(slot, first);
    // Only the replaced timer, due at +2, fires; its successor is due at +4 and keeps the slot.
    EXPECT_EQ(vclock_advance(2), 1u);
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(ctimer_unsetup_internal(&slot, 3), -1);  // wrong kind
    EXPECT_EQ(vclock_misuse_count(), ++expected);
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(ctimer_unsetup_internal(&slot, 2), 0);

    // A stale handle in a slot is not a timer.
    void *stale = first;
    // The handle belongs to the timer that fired above. Unlike the wrong-kind call, which leaves
    // the slot alone, this failure also empties it.
    EXPECT_EQ(ctimer_unsetup_internal(&stale, 2), -1);
    EXPECT_EQ(stale, nullptr);
    EXPECT_EQ(vclock_misuse_count(), ++expected);
    ASSERT_NE(vclock_last_misuse(), nullptr);

    vclock_reset(kStart);
    EXPECT_EQ(vclock_misuse_count(), 0u);
    EXPECT_EQ(vclock_last_misuse(), nullptr);
}

void advance_inside(void *, void *) { vclock_advance(1); }

TEST_F(VirtualClock, AdvancingFromAHandlerIsMisuse) {
    void *slot = nullptr;
    arm(&slot, 1, advance_inside, nullptr);
    // The outer advance still completes and counts its handler. The nested call adds one misuse
    // and no time, so the clock ends at +1, not +2.
    EXPECT_EQ(vclock_advance(1), 1u);
    EXPECT_EQ(vclock_misuse_count(), 1u);
    EXPECT_EQ(vclock_now(), kStart + 1);
}

}  // namespace
