/*
 * The loop interface on a GLib main context (platform/loop/glib_loop.cpp),
 * on pipes and GLib's real clock, briefly (every wait is bounded): watches
 * report what they watch for and stop when changed or freed, also from a
 * callback of the same iteration; timeouts fire once, not before their
 * time, and can be armed again and disarmed.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "glib_loop.h"

namespace {

using rcloop::kNever;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void put() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
};

class GlibLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = rcloop::glib_loop_new(nullptr);  // the thread default just pushed
        api_ = rcloop::glib_loop_api(loop_);
    }
    void TearDown() override {
        rcloop::glib_loop_free(loop_);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // Iterates until `done` or `ms` passed.
    template <typename Done>
    bool run_until(Done done, int ms) {
        const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
        while (!done()) {
            if (g_get_monotonic_time() >= end) return false;
            g_main_context_iteration(context_, FALSE);
            g_usleep(1000);
        }
        return true;
    }
    // Iterates for `ms` without a condition (to see that nothing comes).
    void idle(int ms) {
        run_until([] { return false; }, ms);
    }

    GMainContext *context_ = nullptr;
    rcloop::GlibLoop *loop_ = nullptr;
    const rcloop::Loop *api_ = nullptr;
};

struct Seen {
    std::vector<unsigned> events;
    const rcloop::Loop *api = nullptr;
    rcloop::Watch *other = nullptr;
    bool free_self = false;
};

void on_watch(rcloop::Watch *w, int, unsigned events, void *data) {
    auto *seen = static_cast<Seen *>(data);
    seen->events.push_back(events);
    if (seen->other) seen->api->watch_free(seen->other);
    if (seen->free_self) seen->api->watch_free(w);
}

TEST_F(GlibLoopTest, WatchReportsWhatItWatchesForUntilChanged) {
    Pipe p;
    Seen seen;
    seen.api = api_;
    rcloop::Watch *w = api_->watch_new(api_->impl, p.fds[0], rcloop::kReadable, on_watch, &seen);
    ASSERT_NE(w, nullptr);
    idle(20);
    EXPECT_TRUE(seen.events.empty()) << "nothing to read yet";
    p.put();
    ASSERT_TRUE(run_until([&] { return !seen.events.empty(); }, 2000));
    EXPECT_EQ(seen.events[0], unsigned(rcloop::kReadable));
    api_->watch_update(w, 0);
    const size_t before = seen.events.size();
    idle(20);
    EXPECT_EQ(seen.events.size(), before) << "a watch for nothing reported";
    api_->watch_update(w, rcloop::kReadable);
    ASSERT_TRUE(run_until([&] { return seen.events.size() > before; }, 2000));
    api_->watch_free(w);
    const size_t after = seen.events.size();
    idle(20);
    EXPECT_EQ(seen.events.size(), after) << "a freed watch reported";
}

TEST_F(GlibLoopTest, WatchesFreedFromACallbackAreNotCalledInThatIteration) {
    Pipe a, b;
    Seen first, second;
    first.api = second.api = api_;
    rcloop::Watch *wa = api_->watch_new(api_->impl, a.fds[0], rcloop::kReadable, on_watch, &first);
    rcloop::Watch *wb = api_->watch_new(api_->impl, b.fds[0], rcloop::kReadable, on_watch, &second);
    first.other = wb;
    second.other = wa;
    first.free_self = second.free_self = true;
    a.put();
    b.put();
    ASSERT_TRUE(run_until([&] { return first.events.size() + second.events.size() > 0; }, 2000));
    idle(20);
    EXPECT_EQ(first.events.size() + second.events.size(), 1u);
}

struct Fired {
    int calls = 0;
    int64_t at = 0;
    const rcloop::Loop *api = nullptr;
    int64_t rearm_to = kNever;
};

void on_timeout(rcloop::Timeout *t, void *data) {
    auto *f = static_cast<Fired *>(data);
    ++f->calls;
    f->at = f->api->now_ms(f->api->impl);
    if (f->rearm_to != kNever) {
        f->api->timeout_update(t, f->rearm_to);
        f->rearm_to = kNever;
    }
}

TEST_F(GlibLoopTest, TimeoutsFireOnceNotEarlyAndCanBeArmedAgain) {
    Fired f;
    f.api = api_;
    const int64_t start = api_->now_ms(api_->impl);
    EXPECT_LE(start, g_get_monotonic_time() / 1000) << "the clock is GLib's monotonic one";
    rcloop::Timeout *t = api_->timeout_new(api_->impl, start + 30, on_timeout, &f);
    ASSERT_NE(t, nullptr);
    f.rearm_to = start + 60;  // armed again from its callback
    ASSERT_TRUE(run_until([&] { return f.calls == 2; }, 2000));
    EXPECT_GE(f.at, start + 60);
    idle(40);
    EXPECT_EQ(f.calls, 2) << "a timeout fires once per arming";
    // Disarmed before it is due: it does not fire.
    api_->timeout_update(t, api_->now_ms(api_->impl) + 20);
    api_->timeout_update(t, kNever);
    idle(50);
    EXPECT_EQ(f.calls, 2);
    // Armed for a time already past: it fires at once.
    api_->timeout_update(t, start);
    ASSERT_TRUE(run_until([&] { return f.calls == 3; }, 2000));
    api_->timeout_free(t);
    // One left on the loop goes with it.
    api_->timeout_new(api_->impl, kNever, on_timeout, &f);
}

}  // namespace
