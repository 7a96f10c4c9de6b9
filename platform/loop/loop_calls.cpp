/*
 * The public calls of rendercli_loop.h: driving the built-in loop, running
 * it (or the GLib context it is attached to) for a bounded time, and an
 * application's loop table adapted to the library's loop interface.
 *
 * The application's table knows its own watch and timeout types, and calls
 * back with them; each of ours is a small record that holds the
 * application's handle and our callback, and is what the library sees.
 */
#include <time.h>

#include <climits>
#include <cstdint>

#include "rendercli_loop.h"
#include "stack_loop.h"

namespace {

bool g_quit = false;
bool g_running = false;

// ---- the application's table -------------------------------------------

rendercli_loop_table g_table{};
unsigned g_live = 0;  // watches and timeouts on the table, not yet freed

struct AppWatch {
    rendercli_loop_watch *handle;
    rcloop::WatchCallback callback;
    void *data;
};

struct AppTimeout {
    rendercli_loop_timeout *handle;
    rcloop::TimeoutCallback callback;
    void *data;
};

rcloop::Watch *as_watch(AppWatch *w) { return reinterpret_cast<rcloop::Watch *>(w); }
AppWatch *as_app(rcloop::Watch *w) { return reinterpret_cast<AppWatch *>(w); }
rcloop::Timeout *as_timeout(AppTimeout *t) { return reinterpret_cast<rcloop::Timeout *>(t); }
AppTimeout *as_app(rcloop::Timeout *t) { return reinterpret_cast<AppTimeout *>(t); }

void watch_called(rendercli_loop_watch *, int fd, unsigned events, void *data) {
    auto *w = static_cast<AppWatch *>(data);
    w->callback(as_watch(w), fd, events, w->data);
}

void timeout_called(rendercli_loop_timeout *, void *data) {
    auto *t = static_cast<AppTimeout *>(data);
    t->callback(as_timeout(t), t->data);
}

rcloop::Watch *app_watch_new(void *, int fd, unsigned events, rcloop::WatchCallback callback,
                             void *data) {
    if (fd < 0 || !callback) return nullptr;
    auto *w = new AppWatch{nullptr, callback, data};
    w->handle = g_table.watch_new(g_table.userdata, fd, events, watch_called, w);
    if (!w->handle) {
        delete w;
        return nullptr;
    }
    ++g_live;
    return as_watch(w);
}

void app_watch_update(rcloop::Watch *watch, unsigned events) {
    if (watch) g_table.watch_update(as_app(watch)->handle, events);
}

void app_watch_free(rcloop::Watch *watch) {
    if (!watch) return;
    AppWatch *w = as_app(watch);
    g_table.watch_free(w->handle);
    delete w;
    --g_live;
}

rcloop::Timeout *app_timeout_new(void *, int64_t due_ms, rcloop::TimeoutCallback callback,
                                 void *data) {
    if (!callback) return nullptr;
    auto *t = new AppTimeout{nullptr, callback, data};
    t->handle = g_table.timeout_new(g_table.userdata, due_ms < 0 ? -1 : due_ms, timeout_called, t);
    if (!t->handle) {
        delete t;
        return nullptr;
    }
    ++g_live;
    return as_timeout(t);
}

void app_timeout_update(rcloop::Timeout *timeout, int64_t due_ms) {
    if (timeout) g_table.timeout_update(as_app(timeout)->handle, due_ms < 0 ? -1 : due_ms);
}

void app_timeout_free(rcloop::Timeout *timeout) {
    if (!timeout) return;
    AppTimeout *t = as_app(timeout);
    g_table.timeout_free(t->handle);
    delete t;
    --g_live;
}

int64_t app_now_ms(void *) { return g_table.now_ms(g_table.userdata); }

bool app_in_use() { return g_live > 0; }

bool complete(const rendercli_loop_table &t) {
    return t.watch_new && t.watch_update && t.watch_free && t.timeout_new && t.timeout_update &&
           t.timeout_free && t.now_ms;
}

// ---- running -----------------------------------------------------------

bool inside_turn() {
    rcloop::EpollLoop *builtin = rcloop::stack_loop_builtin();
    return builtin && rcloop::epoll_loop_dispatching(builtin);
}

void deadline_passed(rcloop::Timeout *, void *) {}  // only wakes the wait

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Ends, besides a quit or its time, when the loop is let go under it
// (nothing of the library is left to run), and then touches nothing of it.
int run_glib(int timeout_ms) {
    rcloop::Loop *loop = rcloop::stack_loop();
    const unsigned generation = rcloop::stack_loop_generation();
    const int64_t until = timeout_ms >= 0 ? monotonic_ms() + timeout_ms : -1;
    rcloop::Timeout *deadline = nullptr;
    if (until >= 0) {
        deadline = loop->timeout_new(loop->impl, until, deadline_passed, nullptr);
        rcloop::stack_loop_own(+1);
    }
    auto same_loop = [&] { return rcloop::stack_loop_generation() == generation; };
    while (!g_quit && same_loop() && (until < 0 || monotonic_ms() < until))
        rcloop::stack_loop_iterate_glib(true);
    if (deadline && same_loop()) {
        loop->timeout_free(deadline);
        rcloop::stack_loop_own(-1);
    }
    return 0;
}

int run_builtin(int timeout_ms) {
    const unsigned generation = rcloop::stack_loop_generation();
    const int64_t until = timeout_ms >= 0 ? monotonic_ms() + timeout_ms : -1;
    while (!g_quit && rcloop::stack_loop_generation() == generation) {
        int wait = -1;
        if (until >= 0) {
            const int64_t left = until - monotonic_ms();
            if (left <= 0) break;
            wait = left > INT_MAX ? INT_MAX : int(left);
        }
        if (rcloop::stack_loop_turn(wait) < 0) return RENDERCLI_E_FAILED;
    }
    return 0;
}

}  // namespace

extern "C" {

int rendercli_loop_fd(void) {
    if (!rcloop::stack_loop() || rcloop::stack_loop_mode() != rcloop::LoopMode::kBuiltin) return -1;
    return rcloop::epoll_loop_fd(rcloop::stack_loop_builtin());
}

int rendercli_loop_timeout_ms(void) {
    if (!rcloop::stack_loop() || rcloop::stack_loop_mode() != rcloop::LoopMode::kBuiltin) return -1;
    return rcloop::epoll_loop_timeout_ms(rcloop::stack_loop_builtin());
}

int rendercli_loop_dispatch(void) {
    if (!rcloop::stack_loop() || inside_turn()) return RENDERCLI_E_FAILED;
    switch (rcloop::stack_loop_mode()) {
    case rcloop::LoopMode::kBuiltin: {
        const int calls = rcloop::stack_loop_turn(0);
        return calls < 0 ? RENDERCLI_E_FAILED : calls;
    }
    case rcloop::LoopMode::kGlib: rcloop::stack_loop_iterate_glib(false); return 0;
    default: return RENDERCLI_E_FAILED;
    }
}

int rendercli_loop_run(int timeout_ms) {
    if (!rcloop::stack_loop() || inside_turn() || g_running) return RENDERCLI_E_FAILED;
    const rcloop::LoopMode mode = rcloop::stack_loop_mode();
    if (mode != rcloop::LoopMode::kBuiltin && mode != rcloop::LoopMode::kGlib)
        return RENDERCLI_E_FAILED;
    g_quit = false;
    g_running = true;
    const int result =
        mode == rcloop::LoopMode::kGlib ? run_glib(timeout_ms) : run_builtin(timeout_ms);
    g_running = false;
    g_quit = false;
    return result;
}

void rendercli_loop_quit(void) {
    if (!g_running) return;
    g_quit = true;
    rcloop::stack_loop_wakeup_glib();
}

int rendercli_set_loop(const rendercli_loop_table *table) {
    if (table && !complete(*table)) return RENDERCLI_E_INVALID;
    if (!table) return rcloop::stack_loop_clear_application() ? 0 : RENDERCLI_E_RUNNING;
    if (rcloop::stack_loop_mode() == rcloop::LoopMode::kApplication && app_in_use())
        return RENDERCLI_E_RUNNING;
    const rcloop::Loop loop{nullptr,         app_watch_new,      app_watch_update, app_watch_free,
                            app_timeout_new, app_timeout_update, app_timeout_free, app_now_ms};
    const rendercli_loop_table before = g_table;
    g_table = *table;
    if (!rcloop::stack_loop_set_application(loop, app_in_use)) {
        g_table = before;
        return RENDERCLI_E_RUNNING;
    }
    return 0;
}

}  // extern "C"
