/*
 * The loop interface on a GLib main context. Each watch and each timeout
 * is a GSource of its own, made with g_source_new so that the handle is
 * the source: freeing one destroys it, and GLib keeps its memory until a
 * dispatch that may be under way returns. A dispatch reads what it needs
 * before it calls back and touches nothing after, since the callback may
 * free the very source it runs in.
 */
#include "glib_loop.h"

#include <algorithm>
#include <vector>

namespace rcloop {

struct Watch {
    GSource source;  // first: the handle is the source
    GlibLoop *loop;
    gpointer tag;
    int fd;
    unsigned events;
    WatchCallback callback;
    void *data;
};

struct Timeout {
    GSource source;
    GlibLoop *loop;
    int64_t due_ms;
    TimeoutCallback callback;
    void *data;
};

struct GlibLoop {
    GMainContext *context = nullptr;
    Loop api{};
    std::vector<GSource *> sources;  // every watch and timeout not yet freed
};

namespace {

GIOCondition conditions(unsigned events) {
    unsigned out = 0;
    if (events & kReadable) out |= G_IO_IN | G_IO_PRI;
    if (events & kWritable) out |= G_IO_OUT;
    // GLib reports errors and hang-ups only when asked for.
    if (events) out |= G_IO_ERR | G_IO_HUP;
    return GIOCondition(out);
}

unsigned loop_events(GIOCondition condition) {
    unsigned out = 0;
    if (condition & (G_IO_IN | G_IO_PRI)) out |= kReadable;
    if (condition & G_IO_OUT) out |= kWritable;
    if (condition & (G_IO_ERR | G_IO_NVAL)) out |= kError;
    if (condition & G_IO_HUP) out |= kHangup;
    return out;
}

gboolean watch_dispatch(GSource *source, GSourceFunc, gpointer) {
    auto *w = reinterpret_cast<Watch *>(source);
    unsigned got = loop_events(g_source_query_unix_fd(source, w->tag));
    // What an earlier callback of this turn stopped watching for.
    got &= w->events ? (w->events | kError | kHangup) : 0u;
    if (got) w->callback(w, w->fd, got, w->data);  // may free w
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_watch_funcs = {nullptr, nullptr, watch_dispatch, nullptr, nullptr, nullptr};

gint64 ready_time(int64_t due_ms) { return due_ms == kNever ? -1 : gint64(due_ms) * 1000; }

gboolean timeout_dispatch(GSource *source, GSourceFunc, gpointer) {
    auto *t = reinterpret_cast<Timeout *>(source);
    // Disarmed, or armed later, by an earlier callback of this turn.
    if (t->due_ms == kNever || t->due_ms * 1000 > g_source_get_time(source))
        return G_SOURCE_CONTINUE;
    t->due_ms = kNever;  // once; the callback may arm it again
    g_source_set_ready_time(source, -1);
    t->callback(t, t->data);  // may free t
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_timeout_funcs = {nullptr, nullptr, timeout_dispatch, nullptr, nullptr, nullptr};

void forget(GlibLoop *loop, GSource *source) {
    loop->sources.erase(std::remove(loop->sources.begin(), loop->sources.end(), source),
                        loop->sources.end());
    g_source_destroy(source);
    g_source_unref(source);
}

Watch *watch_new(void *impl, int fd, unsigned events, WatchCallback callback, void *data) {
    auto *loop = static_cast<GlibLoop *>(impl);
    if (!loop || fd < 0 || !callback) return nullptr;
    GSource *source = g_source_new(&g_watch_funcs, sizeof(Watch));
    auto *w = reinterpret_cast<Watch *>(source);
    w->loop = loop;
    w->fd = fd;
    w->events = events & (kReadable | kWritable);
    w->callback = callback;
    w->data = data;
    w->tag = g_source_add_unix_fd(source, fd, conditions(w->events));
    g_source_attach(source, loop->context);
    loop->sources.push_back(source);
    return w;
}

void watch_update(Watch *w, unsigned events) {
    if (!w) return;
    w->events = events & (kReadable | kWritable);
    g_source_modify_unix_fd(&w->source, w->tag, conditions(w->events));
}

void watch_free(Watch *w) {
    if (w) forget(w->loop, &w->source);
}

Timeout *timeout_new(void *impl, int64_t due_ms, TimeoutCallback callback, void *data) {
    auto *loop = static_cast<GlibLoop *>(impl);
    if (!loop || !callback) return nullptr;
    GSource *source = g_source_new(&g_timeout_funcs, sizeof(Timeout));
    auto *t = reinterpret_cast<Timeout *>(source);
    t->loop = loop;
    t->due_ms = due_ms < 0 ? kNever : due_ms;
    t->callback = callback;
    t->data = data;
    g_source_set_ready_time(source, ready_time(t->due_ms));
    g_source_attach(source, loop->context);
    loop->sources.push_back(source);
    return t;
}

void timeout_update(Timeout *t, int64_t due_ms) {
    if (!t) return;
    t->due_ms = due_ms < 0 ? kNever : due_ms;
    g_source_set_ready_time(&t->source, ready_time(t->due_ms));
}

void timeout_free(Timeout *t) {
    if (t) forget(t->loop, &t->source);
}

int64_t now_ms(void *) { return g_get_monotonic_time() / 1000; }

}  // namespace

GlibLoop *glib_loop_new(GMainContext *context) {
    auto *loop = new GlibLoop;
    loop->context = context ? g_main_context_ref(context) : g_main_context_ref_thread_default();
    loop->api = Loop{loop,        watch_new,      watch_update, watch_free,
                     timeout_new, timeout_update, timeout_free, now_ms};
    return loop;
}

void glib_loop_free(GlibLoop *loop) {
    if (!loop) return;
    while (!loop->sources.empty()) forget(loop, loop->sources.back());
    g_main_context_unref(loop->context);
    delete loop;
}

const Loop *glib_loop_api(GlibLoop *loop) { return loop ? &loop->api : nullptr; }

}  // namespace rcloop
