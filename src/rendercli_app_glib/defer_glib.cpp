/*
 * The deferral the application layer asks of its platform, as an idle
 * source on the thread's GLib main context: it runs once the stack's
 * callback that asked for it has returned to the loop.
 */
#include <glib.h>

#include "app_private.h"

namespace {

gboolean run_once(gpointer data) {
    reinterpret_cast<void (*)(void)>(data)();
    return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" void rc_app_defer_platform(void (*run)(void)) {
    GMainContext *context = g_main_context_ref_thread_default();
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once, reinterpret_cast<gpointer>(run), nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
    g_main_context_unref(context);
}
