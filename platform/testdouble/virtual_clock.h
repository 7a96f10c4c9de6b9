/*
 * Virtual clock behind the test variant of the ctimer_* calls. Time moves
 * only when a test advances it; due handlers then run in due order, in the
 * caller's thread, each with its slot already reading empty. The system
 * clock seen by code linked with this variant follows it: ctimer_virtual.cpp
 * defines time(), which replaces the C library's for the whole test binary.
 *
 * Misuse is counted rather than tolerated: arming a slot that still holds
 * a live timer, a non-positive period, or timer arguments other than the
 * library's fixed ones. Tests assert that the count stays 0.
 */
#ifndef VIRTUAL_CLOCK_H
#define VIRTUAL_CLOCK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Drop every armed timer (without running it) and set the time. */
void vclock_reset(int64_t now_seconds);
int64_t vclock_now(void);
/* Advance by `seconds`, running every handler that falls due, in order of
 * due time and then of arming. Returns the number of handlers run. */
size_t vclock_advance(int64_t seconds);
/* Run timers until none is armed or `max_seconds` have passed. */
size_t vclock_run_all(int64_t max_seconds);
size_t vclock_armed(void);
/* Seconds until the next armed timer fires, or -1 when none is armed. */
int64_t vclock_next_due(void);
/* Period of the timer armed in this slot, or -1. */
int vclock_slot_period(void *const *slot);
/* The arguments of the latest ctimer_setup_internal call, in order: the six
 * fixed integers (group, kind, flags, one_shot, spare1, spare2; the library
 * passes 0, 2, 0, 1, 0, 0), the slot, the handler and the context. The
 * period is read with vclock_slot_period. */
void vclock_last_setup_args(int args_out[6], void **slot_out, void **handler_out,
                            void **context_out);
size_t vclock_misuse_count(void);
const char *vclock_last_misuse(void);

#ifdef __cplusplus
}
#endif

#endif /* VIRTUAL_CLOCK_H */
