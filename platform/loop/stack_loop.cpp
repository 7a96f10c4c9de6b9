/*
 * The choice of the library's loop (stack_loop.h), its release, and the
 * one-shot deferrals built on it.
 *
 * A release asked for from inside a turn of the built-in loop waits for
 * the turn's end: the loop is still walking its lists then.
 */
#include "stack_loop.h"

#include "glib_source.h"

namespace rcloop {

namespace {

struct State {
    LoopMode mode = LoopMode::kUnchosen;
    Loop loop{};                             // what stack_loop() hands out
    EpollLoop *builtin = nullptr;            // modes (b) and (c)
    GlibSource *glib = nullptr;              // mode (b)
    bool (*application_in_use)() = nullptr;  // mode (a)
    bool release_pending = false;
    size_t own = 0;  // timeouts of the public calls' own, which do not keep it
};
unsigned g_generation = 0;
State g_state;

bool in_use() {
    switch (g_state.mode) {
    case LoopMode::kApplication: return g_state.application_in_use && g_state.application_in_use();
    case LoopMode::kGlib:
    case LoopMode::kBuiltin: return epoll_loop_size(g_state.builtin) > g_state.own;
    case LoopMode::kUnchosen: break;
    }
    return false;
}

void let_go() {
    glib_source_detach(g_state.glib);
    epoll_loop_free(g_state.builtin);
    g_state = State{};
    ++g_generation;
}

void release_if_idle() {
    // The application's loop stays the choice until the application says
    // otherwise (rendercli_set_loop).
    if (g_state.mode == LoopMode::kUnchosen || g_state.mode == LoopMode::kApplication) return;
    if (in_use()) return;
    if (g_state.builtin && epoll_loop_dispatching(g_state.builtin)) {
        g_state.release_pending = true;
        return;
    }
    let_go();
}

// One turn of the built-in loop, for the GLib source.
void glib_turn(void *) {
    epoll_loop_iterate(g_state.builtin, 0);
    if (g_state.release_pending) {
        g_state.release_pending = false;
        release_if_idle();
    }
}

bool choose() {
    g_state.builtin = epoll_loop_new();
    if (!g_state.builtin) return false;
    g_state.loop = *epoll_loop_api(g_state.builtin);
    g_state.glib = glib_source_attach(g_state.builtin, glib_turn, nullptr);
    g_state.mode = g_state.glib ? LoopMode::kGlib : LoopMode::kBuiltin;
    return true;
}

}  // namespace

Loop *stack_loop() {
    if (g_state.mode == LoopMode::kUnchosen && !choose()) return nullptr;
    return &g_state.loop;
}

LoopMode stack_loop_mode() { return g_state.mode; }

void stack_loop_release() { release_if_idle(); }

bool stack_loop_set_application(const Loop &loop, bool (*loop_in_use)()) {
    if (in_use()) return false;
    if (g_state.builtin && epoll_loop_dispatching(g_state.builtin)) return false;
    let_go();
    g_state.mode = LoopMode::kApplication;
    g_state.loop = loop;
    g_state.application_in_use = loop_in_use;
    return true;
}

bool stack_loop_clear_application() {
    if (g_state.mode != LoopMode::kApplication) return true;
    if (in_use()) return false;
    let_go();
    return true;
}

EpollLoop *stack_loop_builtin() { return g_state.builtin; }

unsigned stack_loop_generation() { return g_generation; }

void stack_loop_own(int delta) { g_state.own += delta; }

int stack_loop_turn(int max_wait_ms) {
    if (g_state.mode != LoopMode::kBuiltin) return -1;
    const int calls = epoll_loop_iterate(g_state.builtin, max_wait_ms);
    if (g_state.release_pending) {
        g_state.release_pending = false;
        release_if_idle();
    }
    return calls;
}

bool stack_loop_iterate_glib(bool may_block) {
    if (g_state.mode != LoopMode::kGlib) return false;
    glib_source_iterate(g_state.glib, may_block);
    return true;
}

void stack_loop_wakeup_glib() {
    if (g_state.mode == LoopMode::kGlib) glib_source_wakeup(g_state.glib);
}

struct Deferred {
    const Loop *loop;
    Timeout *timeout;
    void (*fn)(void *);
    void *data;
};

namespace {

void deferred_due(Timeout *, void *data) {
    auto *d = static_cast<Deferred *>(data);
    void (*fn)(void *) = d->fn;
    void *fn_data = d->data;
    defer_cancel(d);  // gone before the call, which may defer again
    fn(fn_data);
}

}  // namespace

Deferred *defer(void (*fn)(void *data), void *data) {
    Loop *loop = stack_loop();
    if (!loop || !fn) return nullptr;
    auto *d = new Deferred{loop, nullptr, fn, data};
    d->timeout = loop->timeout_new(loop->impl, loop->now_ms(loop->impl), deferred_due, d);
    if (!d->timeout) {
        delete d;
        return nullptr;
    }
    return d;
}

void defer_cancel(Deferred *d) {
    if (!d) return;
    d->loop->timeout_free(d->timeout);
    delete d;
}

}  // namespace rcloop
