/*
 * The GLib driver of the built-in loop (glib_source.h). GLib's source
 * table and its GSource header are stable ABI across GLib 2.x, so they are
 * mirrored here rather than taken from GLib's headers; the handful of
 * functions needed are found with dlsym in the process's global scope.
 *
 * The source stays in GLib's poll set while it dispatches (can-recurse):
 * GLib would otherwise take its descriptor out and put it back at every
 * dispatch, and each change wakes the loop for one more, idle, turn.
 */
#include "glib_source.h"

#include <dlfcn.h>

namespace rcloop {

namespace {

// GLib's own types, by their documented layout.
using gboolean = int;
struct GMainContext;
struct GSource;
struct GSourceFuncs {
    gboolean (*prepare)(GSource *source, int *timeout_ms);
    gboolean (*check)(GSource *source);
    gboolean (*dispatch)(GSource *source, void *callback, void *user_data);
    void (*finalize)(GSource *source);
    void *closure_callback;
    void *closure_marshal;
};
// GSource's public header; g_source_new needs a size at least its own.
struct GSourceHeader {
    void *callback_data;
    void *callback_funcs;
    const GSourceFuncs *source_funcs;
    unsigned ref_count;
    GMainContext *context;
    int priority;
    unsigned flags;
    unsigned source_id;
    void *poll_fds;
    GSource *prev;
    GSource *next;
    char *name;
    void *priv;
};
constexpr unsigned kIoIn = 1;  // G_IO_IN

struct Glib {
    GMainContext *(*context_ref_thread_default)();
    void (*context_unref)(GMainContext *);
    gboolean (*context_iteration)(GMainContext *, gboolean);
    void (*context_wakeup)(GMainContext *);
    GSource *(*source_new)(GSourceFuncs *, unsigned);
    void *(*source_add_unix_fd)(GSource *, int, unsigned);
    unsigned (*source_query_unix_fd)(GSource *, void *);
    void (*source_modify_unix_fd)(GSource *, void *, unsigned);
    void (*source_set_can_recurse)(GSource *, gboolean);
    void (*source_set_name)(GSource *, const char *);
    unsigned (*source_attach)(GSource *, GMainContext *);
    void (*source_destroy)(GSource *);
    void (*source_unref)(GSource *);
};

template <typename Fn>
bool look_up(Fn *out, const char *name) {
    void *symbol = dlsym(RTLD_DEFAULT, name);
    *out = reinterpret_cast<Fn>(symbol);
    return symbol != nullptr;
}

// Null when any function is missing. Looked up again at each choice of
// the loop until found: a library loaded later (dlopen) may bring GLib.
const Glib *glib() {
    static Glib g;
    static bool found = false;
    if (found) return &g;
    found = look_up(&g.context_ref_thread_default, "g_main_context_ref_thread_default") &&
            look_up(&g.context_unref, "g_main_context_unref") &&
            look_up(&g.context_iteration, "g_main_context_iteration") &&
            look_up(&g.context_wakeup, "g_main_context_wakeup") &&
            look_up(&g.source_new, "g_source_new") &&
            look_up(&g.source_add_unix_fd, "g_source_add_unix_fd") &&
            look_up(&g.source_query_unix_fd, "g_source_query_unix_fd") &&
            look_up(&g.source_modify_unix_fd, "g_source_modify_unix_fd") &&
            look_up(&g.source_set_can_recurse, "g_source_set_can_recurse") &&
            look_up(&g.source_set_name, "g_source_set_name") &&
            look_up(&g.source_attach, "g_source_attach") &&
            look_up(&g.source_destroy, "g_source_destroy") &&
            look_up(&g.source_unref, "g_source_unref");
    return found ? &g : nullptr;
}

}  // namespace

struct GlibSource {
    GSource *source = nullptr;
    GMainContext *context = nullptr;
    void *tag = nullptr;
    EpollLoop *loop = nullptr;
    void (*turn)(void *) = nullptr;
    void *cookie = nullptr;
    bool muted = false;  // out of the poll set during a nested iteration
};

namespace {

// One source per process (the library's loop is one), so the source
// finds its driver here rather than in memory of its own.
GlibSource *g_current = nullptr;

gboolean prepare(GSource *source, int *timeout_ms) {
    if (!g_current) return false;
    if (epoll_loop_dispatching(g_current->loop)) {
        // An iteration nested in one of the loop's callbacks (a dialog's
        // own main loop, say): the loop cannot take a turn until that
        // callback returns, so its descriptor must not keep waking the
        // nested iteration. Put back once the turn is over.
        if (!g_current->muted) glib()->source_modify_unix_fd(source, g_current->tag, 0);
        g_current->muted = true;
        return false;
    }
    *timeout_ms = epoll_loop_timeout_ms(g_current->loop);
    return *timeout_ms == 0;
}

gboolean check(GSource *source) {
    if (!g_current || g_current->muted) return false;
    if (glib()->source_query_unix_fd(source, g_current->tag) & kIoIn) return true;
    return epoll_loop_timeout_ms(g_current->loop) == 0;
}

gboolean dispatch(GSource *source, void *, void *) {
    GlibSource *s = g_current;
    if (!s || epoll_loop_dispatching(s->loop)) return true;  // nested: the outer turn goes on
    s->turn(s->cookie);                                      // may detach the source
    if (g_current == s && s->muted) {
        glib()->source_modify_unix_fd(source, s->tag, kIoIn);
        s->muted = false;
    }
    return true;  // G_SOURCE_CONTINUE; a detach destroys it
}

GSourceFuncs g_funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

GlibSource *glib_source_attach(EpollLoop *loop, void (*turn)(void *cookie), void *cookie) {
    const Glib *g = glib();
    if (!g || !loop || !turn || g_current) return nullptr;
    auto *s = new GlibSource;
    s->loop = loop;
    s->turn = turn;
    s->cookie = cookie;
    s->context = g->context_ref_thread_default();
    s->source = g->source_new(&g_funcs, sizeof(GSourceHeader));
    s->tag = g->source_add_unix_fd(s->source, epoll_loop_fd(loop), kIoIn);
    g->source_set_can_recurse(s->source, true);
    g->source_set_name(s->source, "rendercli loop");
    g->source_attach(s->source, s->context);
    g_current = s;
    return s;
}

void glib_source_detach(GlibSource *s) {
    if (!s) return;
    const Glib *g = glib();
    if (g_current == s) g_current = nullptr;
    // GLib holds the source through a dispatch under way.
    g->source_destroy(s->source);
    g->source_unref(s->source);
    g->context_unref(s->context);
    delete s;
}

void glib_source_iterate(GlibSource *s, bool may_block) {
    if (s) glib()->context_iteration(s->context, may_block);
}

void glib_source_wakeup(GlibSource *s) {
    if (s) glib()->context_wakeup(s->context);
}

}  // namespace rcloop
