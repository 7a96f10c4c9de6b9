/*
 * The GLib timers: armed on the thread-default main context, fired with
 * the slot already empty, cancelled by destroying their source, and never
 * leaving a dangling handle in a slot when their context goes away. This
 * suite runs real main-loop iterations (about one second in all, bounded
 * by a deadline); it links the GLib timers instead of the virtual clock.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "runtime_services.h"

namespace {

int arm(void **slot, int period, ctimer_handler handler, void *context) {
    return ctimer_setup_internal(0, slot, 2, 0, period, 1, handler, context, 0, 0);
}

struct Probe {
    void **slot = nullptr;
    void *slot_in_handler = reinterpret_cast<void *>(1);
    bool rearm = false;
    int fired = 0;
    GMainContext *context_in_handler = nullptr;
};

void on_timer(void *, void *context) {
    auto *p = static_cast<Probe *>(context);
    ++p->fired;
    p->slot_in_handler = *p->slot;
    p->context_in_handler = g_main_context_get_thread_default();
    if (p->rearm) arm(p->slot, 60, on_timer, p);
}

// Iterates `context` until `done` holds or a few seconds pass.
template <typename Done>
bool iterate_until(GMainContext *context, Done done) {
    gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(context, TRUE);
    return done();
}

class GlibTimer : public ::testing::Test {
protected:
    GMainContext *context = nullptr;
    void SetUp() override {
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
    }
    void TearDown() override {
        if (context) {
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        }
    }
};

TEST_F(GlibTimer, FiresOnTheThreadDefaultContextWithTheSlotEmpty) {
    void *slot = nullptr;
    Probe p;
    p.slot = &slot;
    p.rearm = true;
    ASSERT_EQ(arm(&slot, 1, on_timer, &p), 0);
    ASSERT_NE(slot, nullptr);
    void *first = slot;

    // Nothing fires from the global default context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(p.fired, 0);

    gint64 armed_at = g_get_monotonic_time();
    ASSERT_TRUE(iterate_until(context, [&] { return p.fired > 0; }));
    gint64 elapsed = g_get_monotonic_time() - armed_at;
    EXPECT_GE(elapsed, G_USEC_PER_SEC * 9 / 10);  // a millisecond timer, not a coarse one
    EXPECT_EQ(p.fired, 1);
    EXPECT_EQ(p.slot_in_handler, nullptr);
    EXPECT_EQ(p.context_in_handler, context);

    // Re-armed from the handler: a new timer, which cancelling removes.
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(slot, first);
    EXPECT_EQ(ctimer_unsetup_internal(&slot, 2), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_FALSE(g_main_context_pending(context));
}

TEST_F(GlibTimer, CancelRemovesTheSourceAndEmptySlotsAreHarmless) {
    void *slot = nullptr;
    Probe p;
    p.slot = &slot;
    ASSERT_EQ(arm(&slot, 1, on_timer, &p), 0);
    EXPECT_EQ(ctimer_unsetup_internal(&slot, 2), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(ctimer_unsetup_internal(&slot, 2), 0);
    EXPECT_EQ(ctimer_unsetup_internal(nullptr, 2), 0);
    // No source is left to dispatch, now or when it would have been due.
    EXPECT_FALSE(g_main_context_iteration(context, FALSE));
    EXPECT_EQ(p.fired, 0);
}

TEST_F(GlibTimer, ContextGoingAwayEmptiesTheSlot) {
    void *slot = nullptr;
    Probe p;
    p.slot = &slot;
    ASSERT_EQ(arm(&slot, 30, on_timer, &p), 0);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    context = nullptr;
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(p.fired, 0);
}

TEST_F(GlibTimer, RefusesBadArguments) {
    void *slot = nullptr;
    EXPECT_EQ(arm(&slot, 0, on_timer, nullptr), -1);
    EXPECT_EQ(arm(&slot, -1, on_timer, nullptr), -1);
    EXPECT_EQ(arm(&slot, 1, nullptr, nullptr), -1);
    EXPECT_EQ(arm(nullptr, 1, on_timer, nullptr), -1);
    EXPECT_EQ(slot, nullptr);
}

}  // namespace
