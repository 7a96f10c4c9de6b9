/*
 * The built-in epoll loop (platform/loop/epoll_loop.cpp) on pipes and a
 * clock of the test's own: watches report what they watch for and stop
 * when changed or freed, also from inside a callback of the same turn;
 * timeouts fire once, in order of their time, not before it, and not again
 * in the turn that armed them again; a turn's wait ends at the nearest
 * timeout.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "epoll_loop.h"

namespace {

using rcloop::kNever;

struct TestClock {
    int64_t now = 1000;
    static int64_t read(void *data) { return static_cast<TestClock *>(data)->now; }
};

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void put() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    void close_writer() {
        close(fds[1]);
        fds[1] = -1;
    }
};

class EpollLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop_ = rcloop::epoll_loop_new(TestClock::read, &clock_);
        ASSERT_NE(loop_, nullptr);
        api_ = rcloop::epoll_loop_api(loop_);
    }
    void TearDown() override { rcloop::epoll_loop_free(loop_); }
    int turn() { return rcloop::epoll_loop_iterate(loop_, 0); }

    TestClock clock_;
    rcloop::EpollLoop *loop_ = nullptr;
    const rcloop::Loop *api_ = nullptr;
};

struct Seen {
    std::vector<std::string> calls;
    const rcloop::Loop *api = nullptr;
    rcloop::Watch *other_watch = nullptr;
    rcloop::Timeout *other_timeout = nullptr;
    int64_t rearm_to = kNever;
    rcloop::Timeout *postpone = nullptr;  // armed 1 s later by the callback
    bool free_self = false;
};

void on_watch(rcloop::Watch *w, int, unsigned events, void *data) {
    auto *seen = static_cast<Seen *>(data);
    seen->calls.push_back("watch " + std::to_string(events));
    if (seen->other_watch) seen->api->watch_free(seen->other_watch);
    if (seen->other_timeout) seen->api->timeout_free(seen->other_timeout);
    if (seen->free_self) seen->api->watch_free(w);
}

struct Named {
    Seen *seen;
    const char *name;
};

void on_timeout(rcloop::Timeout *t, void *data) {
    auto *named = static_cast<Named *>(data);
    Seen *seen = named->seen;
    seen->calls.push_back(named->name);
    if (seen->rearm_to != kNever) seen->api->timeout_update(t, seen->rearm_to);
    if (seen->other_timeout && seen->other_timeout != t) {
        seen->api->timeout_free(seen->other_timeout);
        seen->other_timeout = nullptr;
    }
    if (seen->postpone && seen->postpone != t) {
        seen->api->timeout_update(seen->postpone, seen->api->now_ms(seen->api->impl) + 1000);
        seen->postpone = nullptr;
    }
    if (seen->free_self) seen->api->timeout_free(t);
}

TEST_F(EpollLoopTest, WatchReportsWhatItWatchesForUntilChanged) {
    Pipe p;
    Seen seen;
    seen.api = api_;
    rcloop::Watch *w = api_->watch_new(api_->impl, p.fds[0], rcloop::kReadable, on_watch, &seen);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(turn(), 0) << "nothing to read yet";
    p.put();
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"watch 1"});
    // Level-triggered: unread data is reported again, until the watch
    // watches for nothing; then even a hang-up is not reported.
    api_->watch_update(w, 0);
    p.close_writer();
    EXPECT_EQ(turn(), 0);
    api_->watch_update(w, rcloop::kReadable);
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(seen.calls.back(), "watch " + std::to_string(rcloop::kReadable | rcloop::kHangup));
    api_->watch_free(w);
    EXPECT_EQ(turn(), 0);
    EXPECT_EQ(seen.calls.size(), 2u);
}

TEST_F(EpollLoopTest, WatchesFreedFromACallbackAreNotCalledInThatTurn) {
    Pipe a, b;
    Seen first, second;
    first.api = second.api = api_;
    rcloop::Watch *wa = api_->watch_new(api_->impl, a.fds[0], rcloop::kReadable, on_watch, &first);
    rcloop::Watch *wb = api_->watch_new(api_->impl, b.fds[0], rcloop::kReadable, on_watch, &second);
    ASSERT_TRUE(wa && wb);
    // Whichever comes first frees the other and itself.
    first.other_watch = wb;
    second.other_watch = wa;
    first.free_self = second.free_self = true;
    a.put();
    b.put();
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(first.calls.size() + second.calls.size(), 1u);
    EXPECT_EQ(turn(), 0);
}

TEST_F(EpollLoopTest, WritableAndUnwatchableDescriptors) {
    Pipe p;
    Seen seen;
    rcloop::Watch *w = api_->watch_new(api_->impl, p.fds[1], rcloop::kWritable, on_watch, &seen);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(seen.calls.back(), "watch " + std::to_string(rcloop::kWritable));
    api_->watch_free(w);
    EXPECT_EQ(api_->watch_new(api_->impl, -1, rcloop::kReadable, on_watch, &seen), nullptr);
    char name[] = "/tmp/rc-epoll-XXXXXX";
    int file = mkstemp(name);
    ASSERT_GE(file, 0);
    unlink(name);
    EXPECT_EQ(api_->watch_new(api_->impl, file, rcloop::kReadable, on_watch, &seen), nullptr)
        << "epoll cannot watch a regular file";
    close(file);
}

TEST_F(EpollLoopTest, TimeoutsFireOnceInOrderAndNotEarly) {
    Seen seen;
    seen.api = api_;
    Named late{&seen, "late"}, early{&seen, "early"}, idle{&seen, "idle"};
    rcloop::Timeout *t1 = api_->timeout_new(api_->impl, 1200, on_timeout, &late);
    rcloop::Timeout *t2 = api_->timeout_new(api_->impl, 1100, on_timeout, &early);
    rcloop::Timeout *t3 = api_->timeout_new(api_->impl, kNever, on_timeout, &idle);
    ASSERT_TRUE(t1 && t2 && t3);
    clock_.now = 1099;
    EXPECT_EQ(turn(), 0);
    clock_.now = 1500;
    EXPECT_EQ(turn(), 2);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"early", "late"}));
    clock_.now = 5000;
    EXPECT_EQ(turn(), 0) << "a timeout fires once";
    api_->timeout_update(t1, 5000);
    api_->timeout_update(t2, 5000);
    api_->timeout_update(t2, kNever);  // disarmed again
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(seen.calls.back(), "late");
    EXPECT_EQ(api_->now_ms(api_->impl), 5000);
    api_->timeout_free(t1);
    api_->timeout_free(t2);
    api_->timeout_free(t3);
}

TEST_F(EpollLoopTest, TimeoutRearmedOrFreedFromACallback) {
    Seen seen;
    seen.api = api_;
    Named a{&seen, "a"}, b{&seen, "b"};
    rcloop::Timeout *ta = api_->timeout_new(api_->impl, 1000, on_timeout, &a);
    rcloop::Timeout *tb = api_->timeout_new(api_->impl, 1000, on_timeout, &b);
    ASSERT_TRUE(ta && tb);
    // `a` comes first (same time, made first): it frees `b` and arms itself
    // again for a time already past, which waits for the next turn.
    seen.other_timeout = tb;
    seen.rearm_to = 900;
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"a"});
    seen.rearm_to = kNever;
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(turn(), 0);
    // Due together, the first puts the second off: it waits for its new time.
    Named c{&seen, "c"};
    rcloop::Timeout *tc = api_->timeout_new(api_->impl, 1000, on_timeout, &c);
    api_->timeout_update(ta, 1000);
    seen.postpone = tc;
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(seen.calls.back(), "a");
    clock_.now = 1999;
    EXPECT_EQ(turn(), 0);
    clock_.now = 2000;
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(seen.calls.back(), "c");
    // Freed from its own callback.
    seen.free_self = true;
    api_->timeout_update(ta, 2000);
    EXPECT_EQ(turn(), 1);
    EXPECT_EQ(turn(), 0);
    api_->timeout_free(tc);
}

TEST(EpollLoop, WaitEndsAtTheNearestTimeoutAndQuitEndsARun) {
    // The real clock, briefly: a turn that may wait long returns when a
    // timeout 20 ms away is due, and a run ends when a callback quits it.
    rcloop::EpollLoop *loop = rcloop::epoll_loop_new();
    ASSERT_NE(loop, nullptr);
    const rcloop::Loop *api = rcloop::epoll_loop_api(loop);
    const int64_t start = api->now_ms(api->impl);
    struct Quit {
        rcloop::EpollLoop *loop;
        int calls = 0;
    } quit{loop};
    auto on_due = [](rcloop::Timeout *, void *data) {
        auto *q = static_cast<Quit *>(data);
        ++q->calls;
        rcloop::epoll_loop_quit(q->loop);
    };
    api->timeout_new(api->impl, start + 20, on_due, &quit);
    EXPECT_EQ(rcloop::epoll_loop_run(loop), 0);
    EXPECT_EQ(quit.calls, 1);
    EXPECT_GE(api->now_ms(api->impl), start + 20);
    rcloop::epoll_loop_free(loop);  // frees the timeout with it
}

}  // namespace
