/*
 * The one-shot timers of the real library, on the GLib main context that is
 * the thread default when a timer is armed (the context the UPnP stack's
 * callbacks run on, so handlers share the library's one thread).
 *
 * The slot holds a pointer to a small record that owns nothing but knows
 * its source. Second-granularity timeout sources would let a 2-second
 * timer fire up to a second early or late, so a millisecond source is used.
 * The record is freed by the source's destroy notification, whichever way
 * the source ends: fired, cancelled, or dropped with its context.
 */
#include "runtime_services.h"

#include <glib.h>

#include <climits>

namespace {

struct GlibTimer {
    GSource *source;  // borrowed: the context owns the attached source
    void **slot;      // null once the slot no longer refers to this timer
    ctimer_handler handler;
    void *context;
};

gboolean timer_fired(gpointer data) {
    auto *t = static_cast<GlibTimer *>(data);
    // Empty the slot first: the handler may arm the same slot again, or
    // release the memory that holds it, so the slot is not touched after.
    if (*t->slot == t) *t->slot = nullptr;
    t->slot = nullptr;
    t->handler(t, t->context);
    return G_SOURCE_REMOVE;
}

void timer_destroyed(gpointer data) {
    auto *t = static_cast<GlibTimer *>(data);
    // Only reached with the slot still pointing here when the context went
    // away under an armed timer; the slot must not keep a dangling handle.
    if (t->slot && *t->slot == t) *t->slot = nullptr;
    g_free(t);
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

    auto *t = g_new0(GlibTimer, 1);
    t->slot = slot;
    t->handler = handler;
    t->context = context;
    t->source = g_timeout_source_new(static_cast<guint>(period_seconds) * 1000u);
    g_source_set_callback(t->source, timer_fired, t, timer_destroyed);

    GMainContext *main_context = g_main_context_ref_thread_default();
    g_source_attach(t->source, main_context);
    g_main_context_unref(main_context);
    g_source_unref(t->source);
    *slot = t;
    return 0;
}

int ctimer_unsetup_internal(void **slot, int kind) {
    (void)kind;
    if (!slot || !*slot) return 0;
    auto *t = static_cast<GlibTimer *>(*slot);
    *slot = nullptr;
    t->slot = nullptr;
    // Destroying the source runs timer_destroyed, which frees the record.
    g_source_destroy(t->source);
    return 0;
}

}  // extern "C"
