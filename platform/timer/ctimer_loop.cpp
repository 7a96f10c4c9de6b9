/*
 * The one-shot timers of the real library, on the library's loop
 * (stack_loop.h): the thread that runs it is the one the stack's callbacks
 * run on, so handlers share the library's one thread.
 *
 * The slot holds a pointer to a small record that knows its timeout. The
 * loop counts milliseconds, so a 2-second timer fires neither a second
 * early nor late.
 */
#include <climits>
#include <cstdint>

#include "runtime_services.h"
#include "stack_loop.h"

namespace {

struct LoopTimer {
    const rcloop::Loop *loop;
    rcloop::Timeout *timeout;
    void **slot;  // null once the slot no longer refers to this timer
    ctimer_handler handler;
    void *context;
};

void timer_fired(rcloop::Timeout *, void *data) {
    auto *t = static_cast<LoopTimer *>(data);
    // Empty the slot first: the handler may arm the same slot again, or
    // release the memory that holds it, so the slot is not touched after.
    if (t->slot && *t->slot == t) *t->slot = nullptr;
    t->slot = nullptr;
    t->loop->timeout_free(t->timeout);  // allowed from its own callback
    t->handler(t, t->context);
    delete t;
}

}  // namespace

extern "C" {

int ctimer_setup_internal(int group, void **slot, int kind, int flags, int period_seconds,
                          int one_shot, ctimer_handler handler, void *context, int spare1,
                          int spare2) {
    (void)group;
    (void)kind;
    (void)flags;
    (void)spare1;
    (void)spare2;
    if (!slot || !handler || period_seconds <= 0 || !one_shot) return -1;
    if (period_seconds > INT_MAX / 1000) return -1;
    const rcloop::Loop *loop = rcloop::stack_loop();
    if (!loop) return -1;

    auto *t = new LoopTimer{loop, nullptr, slot, handler, context};
    const int64_t due = loop->now_ms(loop->impl) + int64_t(period_seconds) * 1000;
    t->timeout = loop->timeout_new(loop->impl, due, timer_fired, t);
    if (!t->timeout) {
        delete t;
        return -1;
    }
    *slot = t;
    return 0;
}

int ctimer_unsetup_internal(void **slot, int kind) {
    (void)kind;
    if (!slot || !*slot) return 0;
    auto *t = static_cast<LoopTimer *>(*slot);
    *slot = nullptr;
    t->loop->timeout_free(t->timeout);
    delete t;
    return 0;
}

}  // extern "C"
