/*
 * The library's loop (platform/loop/stack_loop.cpp, loop_calls.cpp) in the
 * mode of this build: the built-in loop alone, or (RC_TEST_GLIB) under the
 * GLib context that was the thread default when it was chosen. On pipes
 * and the real clock, briefly: watches report what they watch for and stop
 * when changed or freed, also from a callback of the same turn; timeouts
 * fire once, not early, and can be armed again; deferred calls never come
 * from inside the call that defers; the loop is let go only once nothing
 * is on it, and not in the middle of a turn; the public calls run, quit
 * and refuse. The built-in build also takes an application's loop table.
 */
#include <poll.h>

#include <vector>

#include "loop_drive.h"

namespace {

using loop_test::idle;
using loop_test::LoopFixture;
using loop_test::Pipe;
using loop_test::run_until;
using rcloop::kNever;

using StackLoop = LoopFixture;

struct Seen {
    std::vector<unsigned> events;
    rcloop::Loop *loop = nullptr;
    rcloop::Watch *other = nullptr;
    bool free_self = false;
};

void on_watch(rcloop::Watch *w, int, unsigned events, void *data) {
    auto *seen = static_cast<Seen *>(data);
    seen->events.push_back(events);
    if (seen->other) seen->loop->watch_free(seen->other);
    if (seen->free_self) seen->loop->watch_free(w);
}

TEST_F(StackLoop, WatchReportsWhatItWatchesForUntilChanged) {
    Pipe p;
    Seen seen;
    seen.loop = loop_;
    rcloop::Watch *w = loop_->watch_new(loop_->impl, p.fds[0], rcloop::kReadable, on_watch, &seen);
    ASSERT_NE(w, nullptr);
    idle(20);
    EXPECT_TRUE(seen.events.empty()) << "nothing to read yet";
    p.put();
    ASSERT_TRUE(run_until([&] { return !seen.events.empty(); }, 2000));
    EXPECT_EQ(seen.events[0], unsigned(rcloop::kReadable));
    loop_->watch_update(w, 0);
    const size_t before = seen.events.size();
    idle(20);
    EXPECT_EQ(seen.events.size(), before) << "a watch for nothing reported";
    loop_->watch_update(w, rcloop::kReadable);
    ASSERT_TRUE(run_until([&] { return seen.events.size() > before; }, 2000));
    loop_->watch_free(w);
    const size_t after = seen.events.size();
    idle(20);
    EXPECT_EQ(seen.events.size(), after) << "a freed watch reported";
}

TEST_F(StackLoop, WatchFreedFromAnothersCallbackIsNotCalledInThatTurn) {
    Pipe a, b;
    Seen first, second;
    first.loop = second.loop = loop_;
    rcloop::Watch *wa =
        loop_->watch_new(loop_->impl, a.fds[0], rcloop::kReadable, on_watch, &first);
    rcloop::Watch *wb =
        loop_->watch_new(loop_->impl, b.fds[0], rcloop::kReadable, on_watch, &second);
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
    rcloop::Loop *loop = nullptr;
    int64_t rearm_to = kNever;
};

void on_timeout(rcloop::Timeout *t, void *data) {
    auto *f = static_cast<Fired *>(data);
    ++f->calls;
    f->at = f->loop->now_ms(f->loop->impl);
    if (f->rearm_to != kNever) {
        f->loop->timeout_update(t, f->rearm_to);
        f->rearm_to = kNever;
    }
}

TEST_F(StackLoop, TimeoutsFireOnceNotEarlyAndCanBeArmedAgain) {
    Fired f;
    f.loop = loop_;
    const int64_t start = loop_->now_ms(loop_->impl);
    EXPECT_LE(start, loop_test::now_ms()) << "the clock is the monotonic one";
    rcloop::Timeout *t = loop_->timeout_new(loop_->impl, start + 30, on_timeout, &f);
    ASSERT_NE(t, nullptr);
    f.rearm_to = start + 60;  // armed again from its callback
    ASSERT_TRUE(run_until([&] { return f.calls == 2; }, 2000));
    EXPECT_GE(f.at, start + 60);
    idle(40);
    EXPECT_EQ(f.calls, 2) << "a timeout fires once per arming";
    loop_->timeout_update(t, loop_->now_ms(loop_->impl) + 20);
    loop_->timeout_update(t, kNever);
    idle(50);
    EXPECT_EQ(f.calls, 2) << "disarmed before it was due";
    loop_->timeout_update(t, start);  // a time already past
    ASSERT_TRUE(run_until([&] { return f.calls == 3; }, 2000));
    loop_->timeout_free(t);
}

TEST_F(StackLoop, DeferredCallsComeFromTheLoopAndCanBeCancelled) {
    struct Calls {
        int n = 0;
        bool again = false;
    } calls;
    auto count = [](void *data) {
        auto *c = static_cast<Calls *>(data);
        ++c->n;
        if (c->again) {
            c->again = false;
            rcloop::defer(
                +[](void *d) { static_cast<Calls *>(d)->n += 10; }, c);
        }
    };
    calls.again = true;
    ASSERT_NE(rcloop::defer(count, &calls), nullptr);
    rcloop::Deferred *cancelled = rcloop::defer(count, &calls);
    EXPECT_EQ(calls.n, 0) << "called from inside defer()";
    rcloop::defer_cancel(cancelled);
    ASSERT_TRUE(run_until([&] { return calls.n >= 11; }, 2000));
    idle(20);
    EXPECT_EQ(calls.n, 11) << "one deferred call, one it deferred, none cancelled";
}

struct Releaser {
    rcloop::Loop *loop = nullptr;
    rcloop::LoopMode mode_after_release = rcloop::LoopMode::kUnchosen;
    int dispatch_inside = 0, run_inside = 0;
};

void release_from_callback(rcloop::Timeout *t, void *data) {
    auto *r = static_cast<Releaser *>(data);
    r->loop->timeout_free(t);
    rcloop::stack_loop_release();
    r->mode_after_release = rcloop::stack_loop_mode();
    r->dispatch_inside = rendercli_loop_dispatch();
    r->run_inside = rendercli_loop_run(0);
}

TEST_F(StackLoop, LetGoOnlyWhenEmptyAndAfterTheTurn) {
    const rcloop::LoopMode mode = rcloop::stack_loop_mode();
    Releaser r;
    r.loop = loop_;
    rcloop::Timeout *t = loop_->timeout_new(loop_->impl, kNever, release_from_callback, &r);
    rcloop::stack_loop_release();
    EXPECT_EQ(rcloop::stack_loop_mode(), mode) << "let go with a timeout on it";
    loop_->timeout_update(t, loop_->now_ms(loop_->impl));
    ASSERT_TRUE(run_until([&] { return rcloop::stack_loop_mode() != mode; }, 2000));
    EXPECT_EQ(r.mode_after_release, mode) << "let go in the middle of a turn";
    EXPECT_EQ(r.dispatch_inside, RENDERCLI_E_FAILED);
    EXPECT_EQ(r.run_inside, RENDERCLI_E_FAILED);
    EXPECT_EQ(rcloop::stack_loop_mode(), rcloop::LoopMode::kUnchosen);
    // Chosen again at the next use.
    loop_ = rcloop::stack_loop();
    EXPECT_EQ(rcloop::stack_loop_mode(), mode);
}

TEST_F(StackLoop, RunEndsAtAQuitFromACallbackOrAtItsTime) {
    rcloop::Timeout *t = loop_->timeout_new(
        loop_->impl, loop_->now_ms(loop_->impl) + 10,
        [](rcloop::Timeout *, void *) { rendercli_loop_quit(); }, nullptr);
    const int64_t start = loop_test::now_ms();
    EXPECT_EQ(rendercli_loop_run(-1), 0);  // ended by the quit
    EXPECT_GE(loop_test::now_ms(), start + 10);
    loop_->timeout_free(t);
    rendercli_loop_quit();  // no run under way: forgotten
    const int64_t again = loop_test::now_ms();
    EXPECT_EQ(rendercli_loop_run(30), 0);
    EXPECT_GE(loop_test::now_ms(), again + 30) << "a quit outside a run ended the next one";
}

#ifdef RC_TEST_GLIB

// The context's own iteration drives the loop, on the context that was the
// thread default when the loop was chosen, whatever is pushed since.
TEST_F(StackLoop, RunsOnTheContextThatWasTheThreadDefault) {
    EXPECT_EQ(rendercli_loop_fd(), -1);
    EXPECT_EQ(rendercli_loop_timeout_ms(), -1);
    GMainContext *other = g_main_context_new();
    g_main_context_push_thread_default(other);
    Pipe p;
    Seen seen;
    rcloop::Watch *w = loop_->watch_new(loop_->impl, p.fds[0], rcloop::kReadable, on_watch, &seen);
    p.put();
    for (int i = 0; i < 20; ++i) g_main_context_iteration(other, FALSE);
    EXPECT_TRUE(seen.events.empty()) << "called from another context";
    const gint64 end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (seen.events.empty() && g_get_monotonic_time() < end)
        g_main_context_iteration(context_, TRUE);
    EXPECT_EQ(seen.events.size(), 1u);
    loop_->watch_free(w);
    g_main_context_pop_thread_default(other);
    g_main_context_unref(other);
}

// A callback that runs a nested iteration of the context (a dialog's own
// main loop, say): the loop's descriptor, readable with work the loop can
// only do after that callback, must not wake the nested iteration again
// and again; the work is done once the callback has returned.
struct Nested {
    GMainContext *context = nullptr;
    Pipe *later = nullptr;
    int iterations = 0;
    bool over = false;
};

void nest(rcloop::Watch *w, int fd, unsigned events, void *data) {
    auto *n = static_cast<Nested *>(data);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 1);
    (void)w;
    (void)events;
    n->later->put();  // ready now, for a turn after this callback
    GSource *end = g_timeout_source_new(60);
    g_source_set_callback(
        end,
        [](gpointer d) {
            static_cast<Nested *>(d)->over = true;
            return G_SOURCE_REMOVE;
        },
        n, nullptr);
    g_source_attach(end, n->context);
    g_source_unref(end);
    while (!n->over) {
        g_main_context_iteration(n->context, TRUE);
        ++n->iterations;
    }
}

TEST_F(StackLoop, ANestedIterationIsNotWokenByTheLoop) {
    Pipe first, later;
    Nested n;
    n.context = context_;
    n.later = &later;
    Seen seen;
    rcloop::Watch *a = loop_->watch_new(loop_->impl, first.fds[0], rcloop::kReadable, nest, &n);
    rcloop::Watch *b =
        loop_->watch_new(loop_->impl, later.fds[0], rcloop::kReadable, on_watch, &seen);
    first.put();
    ASSERT_TRUE(run_until([&] { return n.over; }, 2000));
    EXPECT_LT(n.iterations, 10) << "the nested iteration spun";
    EXPECT_TRUE(seen.events.empty()) << "a turn inside a turn";
    ASSERT_TRUE(run_until([&] { return !seen.events.empty(); }, 2000)) << "the work never came";
    loop_->watch_free(a);
    loop_->watch_free(b);
}

#else

TEST_F(StackLoop, PublicCallsDriveTheBuiltInLoop) {
    const int fd = rendercli_loop_fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rendercli_loop_timeout_ms(), -1) << "nothing armed";
    EXPECT_EQ(rendercli_loop_dispatch(), 0) << "nothing ready";
    Fired f;
    f.loop = loop_;
    rcloop::Timeout *t =
        loop_->timeout_new(loop_->impl, loop_->now_ms(loop_->impl) + 500, on_timeout, &f);
    const int wait = rendercli_loop_timeout_ms();
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 500);
    Pipe p;
    Seen seen;
    rcloop::Watch *w = loop_->watch_new(loop_->impl, p.fds[0], rcloop::kReadable, on_watch, &seen);
    p.put();
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1) << "the loop's descriptor shows a ready watch";
    EXPECT_EQ(rendercli_loop_dispatch(), 1);
    EXPECT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(f.calls, 0);
    loop_->timeout_update(t, loop_->now_ms(loop_->impl));
    EXPECT_EQ(rendercli_loop_timeout_ms(), 0);
    char c;
    ASSERT_EQ(read(p.fds[0], &c, 1), 1);
    EXPECT_EQ(rendercli_loop_dispatch(), 1);
    EXPECT_EQ(f.calls, 1);
    loop_->watch_free(w);
    loop_->timeout_free(t);
}

// An application's table, here over a built-in loop of the test's own;
// each handle is a record of the test's, as an application's would be.
struct AppLoop {
    rcloop::EpollLoop *loop = rcloop::epoll_loop_new();
    int watches = 0, timeouts = 0;
    const rcloop::Loop *api() const { return rcloop::epoll_loop_api(loop); }
    ~AppLoop() { rcloop::epoll_loop_free(loop); }
};
AppLoop *g_app = nullptr;

struct rendercli_loop_watch_rec {
    rcloop::Watch *watch;
    rendercli_loop_watch_callback callback;
    void *data;
};
struct rendercli_loop_timeout_rec {
    rcloop::Timeout *timeout;
    rendercli_loop_timeout_callback callback;
    void *data;
};
using WatchRec = rendercli_loop_watch_rec;
using TimeoutRec = rendercli_loop_timeout_rec;
rendercli_loop_watch *handle(WatchRec *r) { return reinterpret_cast<rendercli_loop_watch *>(r); }
WatchRec *rec(rendercli_loop_watch *w) { return reinterpret_cast<WatchRec *>(w); }
rendercli_loop_timeout *handle(TimeoutRec *r) {
    return reinterpret_cast<rendercli_loop_timeout *>(r);
}
TimeoutRec *rec(rendercli_loop_timeout *t) { return reinterpret_cast<TimeoutRec *>(t); }

rendercli_loop_table app_table() {
    rendercli_loop_table t{};
    t.userdata = g_app;
    t.watch_new = [](void *u, int fd, unsigned events, rendercli_loop_watch_callback cb,
                     void *data) {
        auto *a = static_cast<AppLoop *>(u);
        auto *r = new WatchRec{nullptr, cb, data};
        r->watch = a->api()->watch_new(
            a->api()->impl, fd, events,
            [](rcloop::Watch *, int fd, unsigned ev, void *d) {
                auto *r = static_cast<WatchRec *>(d);
                r->callback(handle(r), fd, ev, r->data);
            },
            r);
        ++a->watches;
        return handle(r);
    };
    t.watch_update = [](rendercli_loop_watch *w, unsigned events) {
        g_app->api()->watch_update(rec(w)->watch, events);
    };
    t.watch_free = [](rendercli_loop_watch *w) {
        --g_app->watches;
        g_app->api()->watch_free(rec(w)->watch);
        delete rec(w);
    };
    t.timeout_new = [](void *u, int64_t due, rendercli_loop_timeout_callback cb, void *data) {
        auto *a = static_cast<AppLoop *>(u);
        auto *r = new TimeoutRec{nullptr, cb, data};
        r->timeout = a->api()->timeout_new(
            a->api()->impl, due,
            [](rcloop::Timeout *, void *d) {
                auto *r = static_cast<TimeoutRec *>(d);
                r->callback(handle(r), r->data);
            },
            r);
        ++a->timeouts;
        return handle(r);
    };
    t.timeout_update = [](rendercli_loop_timeout *to, int64_t due) {
        g_app->api()->timeout_update(rec(to)->timeout, due);
    };
    t.timeout_free = [](rendercli_loop_timeout *to) {
        --g_app->timeouts;
        g_app->api()->timeout_free(rec(to)->timeout);
        delete rec(to);
    };
    t.now_ms = [](void *u) {
        const rcloop::Loop *api = static_cast<AppLoop *>(u)->api();
        return api->now_ms(api->impl);
    };
    return t;
}

TEST(ApplicationLoop, TheLibraryWaitsOnTheApplicationsTable) {
    AppLoop app;
    g_app = &app;
    rendercli_loop_table table = app_table();
    rendercli_loop_table partial = table;
    partial.now_ms = nullptr;
    EXPECT_EQ(rendercli_set_loop(&partial), RENDERCLI_E_INVALID);
    ASSERT_EQ(rendercli_set_loop(&table), 0);
    rcloop::Loop *loop = rcloop::stack_loop();
    ASSERT_EQ(rcloop::stack_loop_mode(), rcloop::LoopMode::kApplication);

    Pipe p;
    Seen seen;
    seen.loop = loop;
    rcloop::Watch *w = loop->watch_new(loop->impl, p.fds[0], rcloop::kReadable, on_watch, &seen);
    Fired f;
    f.loop = loop;
    rcloop::Timeout *t = loop->timeout_new(loop->impl, loop->now_ms(loop->impl), on_timeout, &f);
    EXPECT_EQ(app.watches, 1);
    EXPECT_EQ(app.timeouts, 1);
    EXPECT_EQ(rendercli_loop_fd(), -1);
    EXPECT_EQ(rendercli_loop_run(10), RENDERCLI_E_FAILED);
    EXPECT_EQ(rendercli_loop_dispatch(), RENDERCLI_E_FAILED);
    EXPECT_EQ(rendercli_set_loop(&table), RENDERCLI_E_RUNNING) << "replaced while in use";
    EXPECT_EQ(rendercli_set_loop(nullptr), RENDERCLI_E_RUNNING);

    p.put();
    for (int i = 0; i < 100 && (seen.events.empty() || f.calls == 0); ++i)
        rcloop::epoll_loop_iterate(app.loop, 20);
    EXPECT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(f.calls, 1);
    loop->watch_free(w);
    loop->timeout_free(t);
    EXPECT_EQ(app.watches + app.timeouts, 0) << "freed through the table";
    rcloop::stack_loop_release();  // as at a stop: the application's loop stays
    EXPECT_EQ(rcloop::stack_loop_mode(), rcloop::LoopMode::kApplication);
    EXPECT_EQ(rendercli_set_loop(nullptr), 0);
    EXPECT_EQ(rcloop::stack_loop_mode(), rcloop::LoopMode::kUnchosen);
    g_app = nullptr;
}

#endif

}  // namespace
