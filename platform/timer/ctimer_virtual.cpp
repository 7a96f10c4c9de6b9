/*
 * The test variant of the one-shot timers: timers on a virtual clock that
 * moves only when a test advances it. Due handlers run in the caller's
 * thread in order of due time, then of arming, each with its slot already
 * empty. The system clock of everything linked with this variant follows
 * the virtual one, through the time() defined at the end.
 *
 * Timer records are plain heap objects, not tracked: the tracked allocator
 * accounts for the core's objects only. Misuse of the timer calls is
 * counted (with the last message kept) rather than tolerated, so that a
 * test can assert there was none.
 */
#include "runtime_services.h"
#include "virtual_clock.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The library's fixed timer arguments, as ctimer_setup_internal receives
// them (the period is the only variable besides slot, handler, context).
constexpr int kGroup = 0;
constexpr int kKind = 2;
constexpr int kFlags = 0;
constexpr int kOneShot = 1;
constexpr int kSpare = 0;

struct Timer {
    int64_t due;
    uint64_t order;  // arming sequence: ties on `due` fire in this order
    int period;
    void **slot;  // null once another timer was armed over this one
    ctimer_handler handler;
    void *context;
};

struct Clock {
    std::atomic<int64_t> now{0};
    std::vector<Timer *> armed;
    uint64_t next_order = 0;
    bool advancing = false;
    size_t misuse = 0;
    std::string last_misuse;
    int last_args[6] = {};
    void *last_slot = nullptr;
    void *last_handler = nullptr;
    void *last_context = nullptr;
};

Clock &clock_state() {
    static Clock instance;
    return instance;
}

void misuse(const std::string &what) {
    Clock &c = clock_state();
    ++c.misuse;
    c.last_misuse = what;
}

// Index of the armed timer `handle` in c.armed, or -1 when it is none.
long find_armed(const Clock &c, const void *handle) {
    if (!handle) return -1;
    for (size_t i = 0; i < c.armed.size(); ++i)
        if (c.armed[i] == handle) return static_cast<long>(i);
    return -1;
}

// The armed timer due first (ties: armed first) if it is due by `limit`.
long next_due_by(const Clock &c, int64_t limit) {
    long best = -1;
    for (size_t i = 0; i < c.armed.size(); ++i) {
        const Timer *t = c.armed[i];
        if (t->due > limit) continue;
        if (best < 0) {
            best = static_cast<long>(i);
            continue;
        }
        const Timer *b = c.armed[static_cast<size_t>(best)];
        if (t->due < b->due || (t->due == b->due && t->order < b->order))
            best = static_cast<long>(i);
    }
    return best;
}

void drop_all(Clock &c) {
    for (Timer *t : c.armed) delete t;
    c.armed.clear();
}

// Fires every timer due by `limit` and leaves the clock at the time of the
// last one fired. Handlers may arm, cancel, or reset the clock.
size_t fire_due_by(int64_t limit) {
    Clock &c = clock_state();
    size_t fired = 0;
    for (;;) {
        long index = next_due_by(c, limit);
        if (index < 0) break;
        Timer *t = c.armed[static_cast<size_t>(index)];
        c.armed.erase(c.armed.begin() + index);
        if (t->due > c.now) c.now = t->due;
        // The slot reads empty before the handler runs, so that the handler
        // can arm it again. A slot that already holds another timer (armed
        // over this one, which is counted as misuse) is left alone.
        if (t->slot && *t->slot == t) *t->slot = nullptr;
        t->handler(t, t->context);
        delete t;
        ++fired;
    }
    return fired;
}

}  // namespace

extern "C" {

int ctimer_setup_internal(int group, void **slot, int kind, int flags, int period_seconds,
                          int one_shot, ctimer_handler handler, void *context, int spare1,
                          int spare2) {
    Clock &c = clock_state();
    const int args[6] = {group, kind, flags, one_shot, spare1, spare2};
    for (int i = 0; i < 6; ++i) c.last_args[i] = args[i];
    c.last_slot = slot;
    c.last_handler = reinterpret_cast<void *>(handler);
    c.last_context = context;

    if (group != kGroup || kind != kKind || flags != kFlags || one_shot != kOneShot ||
        spare1 != kSpare || spare2 != kSpare) {
        misuse("ctimer_setup_internal: fixed arguments (" + std::to_string(group) + ", slot, " +
               std::to_string(kind) + ", " + std::to_string(flags) + ", period, " +
               std::to_string(one_shot) + ", handler, context, " + std::to_string(spare1) + ", " +
               std::to_string(spare2) +
               ") differ from (0, slot, 2, 0, period, 1, handler, "
               "context, 0, 0)");
        return -1;
    }
    if (!slot || !handler) {
        misuse("ctimer_setup_internal: null slot or handler");
        return -1;
    }
    if (period_seconds <= 0) {
        misuse("ctimer_setup_internal: period " + std::to_string(period_seconds) +
               " is not positive");
        return -1;
    }
    long earlier = find_armed(c, *slot);
    if (earlier >= 0) {
        // The earlier timer stays armed, as it would with a real timer
        // service, but nothing can cancel it any more; it no longer touches
        // the slot, whose owner may free it after cancelling the new one.
        misuse("ctimer_setup_internal: slot still holds an armed timer");
        c.armed[static_cast<size_t>(earlier)]->slot = nullptr;
    }
    auto *t =
        new Timer{c.now + period_seconds, c.next_order++, period_seconds, slot, handler, context};
    c.armed.push_back(t);
    *slot = t;
    return 0;
}

int ctimer_unsetup_internal(void **slot, int kind) {
    Clock &c = clock_state();
    if (kind != kKind) {
        misuse("ctimer_unsetup_internal: kind " + std::to_string(kind) + " is not 2");
        return -1;
    }
    if (!slot) {
        misuse("ctimer_unsetup_internal: null slot address");
        return -1;
    }
    if (!*slot) return 0;
    long index = find_armed(c, *slot);
    if (index < 0) {
        // A handle that is neither empty nor armed: a stale copy, which a
        // real timer service would dereference after it was freed.
        misuse("ctimer_unsetup_internal: slot holds no armed timer");
        *slot = nullptr;
        return -1;
    }
    delete c.armed[static_cast<size_t>(index)];
    c.armed.erase(c.armed.begin() + index);
    *slot = nullptr;
    return 0;
}

void vclock_reset(int64_t now_seconds) {
    Clock &c = clock_state();
    drop_all(c);
    c.now = now_seconds;
    c.next_order = 0;
    c.misuse = 0;
    c.last_misuse.clear();
    for (int &a : c.last_args) a = 0;
    c.last_slot = c.last_handler = c.last_context = nullptr;
}

int64_t vclock_now(void) { return clock_state().now; }

size_t vclock_advance(int64_t seconds) {
    Clock &c = clock_state();
    if (seconds < 0) {
        misuse("vclock_advance: negative step");
        return 0;
    }
    if (c.advancing) {
        misuse("vclock_advance: called from a timer handler");
        return 0;
    }
    c.advancing = true;
    int64_t target = c.now + seconds;
    size_t fired = fire_due_by(target);
    if (c.now < target) c.now = target;
    c.advancing = false;
    return fired;
}

size_t vclock_run_all(int64_t max_seconds) {
    Clock &c = clock_state();
    if (max_seconds < 0) {
        misuse("vclock_run_all: negative limit");
        return 0;
    }
    if (c.advancing) {
        misuse("vclock_run_all: called from a timer handler");
        return 0;
    }
    c.advancing = true;
    int64_t limit = c.now + max_seconds;
    size_t fired = fire_due_by(limit);
    // With timers still armed the whole span has passed; otherwise time
    // stops where the last handler ran.
    if (!c.armed.empty() && c.now < limit) c.now = limit;
    c.advancing = false;
    return fired;
}

size_t vclock_armed(void) { return clock_state().armed.size(); }

int64_t vclock_next_due(void) {
    Clock &c = clock_state();
    long index = next_due_by(c, INT64_MAX);
    if (index < 0) return -1;
    return c.armed[static_cast<size_t>(index)]->due - c.now;
}

int vclock_slot_period(void *const *slot) {
    if (!slot) return -1;
    Clock &c = clock_state();
    long index = find_armed(c, *slot);
    return index < 0 ? -1 : c.armed[static_cast<size_t>(index)]->period;
}

void vclock_last_setup_args(int args_out[6], void **slot_out, void **handler_out,
                            void **context_out) {
    Clock &c = clock_state();
    if (args_out)
        for (int i = 0; i < 6; ++i) args_out[i] = c.last_args[i];
    if (slot_out) *slot_out = c.last_slot;
    if (handler_out) *handler_out = c.last_handler;
    if (context_out) *context_out = c.last_context;
}

size_t vclock_misuse_count(void) { return clock_state().misuse; }

const char *vclock_last_misuse(void) {
    Clock &c = clock_state();
    return c.last_misuse.empty() ? nullptr : c.last_misuse.c_str();
}

// The system clock as code linked with this variant sees it. Defined here,
// in the executable, it takes the place of the C library's time() for the
// whole test binary: the core's retry windows, but also the test's own
// code and any other library in the process that calls time() read the
// virtual clock (clock_gettime and gettimeofday are not affected). A suite
// that needs wall-clock seconds from time() must not link rc_testdouble.
time_t time(time_t *out) {
    time_t now = static_cast<time_t>(clock_state().now.load());
    if (out) *out = now;
    return now;
}

}  // extern "C"
