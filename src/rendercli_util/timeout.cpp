/*
 * The library's two timer calls, on top of the runtime's one-shot timers.
 * Every timer the library arms (position poll, retry) goes through here
 * with the same fixed arguments.
 */
#define RC_MODULE "rendercli_util"
#include "rendercli_private.h"

namespace {
constexpr int kTimerGroup = 0;
constexpr int kTimerKind = 2;
constexpr int kTimerFlags = 0;
constexpr int kOneShot = 1;
}  // namespace

int rendercli_setup_timeout(void **slot, int period_seconds, rendercli_timer_handler handler,
                            void *context) {
    return ctimer_setup_internal(kTimerGroup, slot, kTimerKind, kTimerFlags, period_seconds,
                                 kOneShot, handler, context, 0, 0);
}

int rendercli_remove_timeout(void **slot) { return ctimer_unsetup_internal(slot, kTimerKind); }
