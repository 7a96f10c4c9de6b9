/*
 * How the loop suites drive the library's loop: through the public calls
 * only, so that one suite runs on the built-in loop alone and, built with
 * RC_TEST_GLIB, on the built-in loop under a GLib main context that the
 * fixture pushes as the thread default. Every wait is bounded.
 */
#ifndef RC_TEST_LOOP_DRIVE_H
#define RC_TEST_LOOP_DRIVE_H

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#ifdef RC_TEST_GLIB
#include <glib.h>
#endif

#include "rendercli_loop.h"
#include "stack_loop.h"

namespace loop_test {

inline int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Runs the loop until `done` holds or `ms` have passed.
template <typename Done>
bool run_until(Done done, int ms) {
    const int64_t end = now_ms() + ms;
    while (!done()) {
        if (now_ms() >= end) return false;
        EXPECT_EQ(rendercli_loop_run(2), 0);
    }
    return true;
}

// Runs the loop for `ms` (to see that nothing comes).
inline void idle(int ms) { EXPECT_EQ(rendercli_loop_run(ms), 0); }

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void put() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
};

// Chooses the library's loop in the mode of this build, and lets it go.
class LoopFixture : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef RC_TEST_GLIB
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
#endif
        loop_ = rcloop::stack_loop();
        ASSERT_NE(loop_, nullptr);
#ifdef RC_TEST_GLIB
        ASSERT_EQ(rcloop::stack_loop_mode(), rcloop::LoopMode::kGlib);
#else
        ASSERT_EQ(rcloop::stack_loop_mode(), rcloop::LoopMode::kBuiltin);
#endif
    }
    void TearDown() override {
        rcloop::stack_loop_release();
        EXPECT_EQ(rcloop::stack_loop_mode(), rcloop::LoopMode::kUnchosen)
            << "something was left on the loop";
#ifdef RC_TEST_GLIB
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
#endif
    }

    rcloop::Loop *loop_ = nullptr;
#ifdef RC_TEST_GLIB
    GMainContext *context_ = nullptr;
#endif
};

}  // namespace loop_test

#endif
