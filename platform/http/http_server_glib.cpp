/*
 * The GLib binding of the server engine: an epoll set in one unix-fd
 * source, a timeout source for the engine's wake-up, and a stop that
 * waits for the dispatch under way (a handler may stop the server from
 * inside it).
 */
#include "http_server_glib.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>

namespace rc_http {

namespace {

constexpr int kEventsPerWake = 64;

}  // namespace

struct glib_server : server_loop {
    GMainContext *context = nullptr;  // owned reference
    int epoll = -1;
    GSource *io = nullptr;
    GSource *timer = nullptr;
    http_server *engine = nullptr;
    bool dispatching = false;
    bool stopped = false;       // stopped inside a dispatch: freed at its end
    bool free_pending = false;  // or by an idle source

    void watch(int fd, uint32_t events, uint64_t key) override {
        epoll_event ev{};
        ev.data.u64 = key;
        if (events & want_read) ev.events |= EPOLLIN;
        if (events & want_write) ev.events |= EPOLLOUT;
        if (events & want_hangup) ev.events |= EPOLLRDHUP;
        if (!events) {
            epoll_ctl(epoll, EPOLL_CTL_DEL, fd, &ev);
            return;
        }
        if (epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT)
            epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    }

    void wake_at(int64_t due_us) override {
        if (timer) {
            g_source_destroy(timer);
            g_source_unref(timer);
            timer = nullptr;
        }
        if (due_us < 0) return;
        const int64_t wait_us = due_us - now_us();
        const guint ms =
            wait_us <= 0 ? 0 : guint(std::min<int64_t>((wait_us + 999) / 1000, G_MAXINT));
        timer = g_timeout_source_new(ms);
        g_source_set_callback(timer, on_timer, this, nullptr);
        g_source_attach(timer, context);
    }

    int64_t now_us() const override { return g_get_monotonic_time(); }

    static gboolean on_timer(gpointer data) {
        auto *s = static_cast<glib_server *>(data);
        g_source_unref(s->timer);
        s->timer = nullptr;
        s->dispatch_timer();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_ready(int, GIOCondition, gpointer data) {
        return static_cast<glib_server *>(data)->dispatch_io();
    }

    void dispatch_timer() {
        if (stopped) return;
        dispatching = true;
        engine->expired();
        finish_dispatch();
    }

    gboolean dispatch_io() {
        if (stopped) return G_SOURCE_CONTINUE;  // freed by its idle source
        epoll_event events[kEventsPerWake];
        const int n = epoll_wait(epoll, events, kEventsPerWake, 0);
        dispatching = true;
        for (int i = 0; i < n && !stopped; ++i) {
            uint32_t seen = 0;
            if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) seen |= want_read;
            if (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) seen |= want_write;
            if (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) seen |= want_hangup;
            engine->ready(events[i].data.u64, seen);
        }
        return finish_dispatch() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    // False once the server is gone.
    bool finish_dispatch() {
        dispatching = false;
        if (!stopped) return true;
        if (free_pending) return true;
        free_all();
        return false;
    }

    void free_all() {
        delete engine;
        engine = nullptr;
        wake_at(-1);
        if (io) {
            g_source_destroy(io);
            g_source_unref(io);
            io = nullptr;
        }
        if (epoll >= 0) close(epoll);
        epoll = -1;
        g_main_context_unref(context);
        delete this;
    }
};

glib_server *glib_server_start(int listening_fd, const server_bounds &bounds,
                               server_handler *handler, GMainContext *context) {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        close(listening_fd);
        return nullptr;
    }
    fcntl(listening_fd, F_SETFL, fcntl(listening_fd, F_GETFL) | O_NONBLOCK);
    auto *s = new glib_server;
    GMainContext *ctx = context ? context : g_main_context_get_thread_default();
    s->context = g_main_context_ref(ctx ? ctx : g_main_context_default());
    s->epoll = epoll;
    s->engine = new http_server(listening_fd, bounds, handler, s);
    s->io = g_unix_fd_source_new(epoll, G_IO_IN);
    g_source_set_callback(s->io,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(
                              static_cast<GUnixFDSourceFunc>(glib_server::on_ready))),
                          s, nullptr);
    // GLib takes a source that may not recurse out of the poll set while
    // it runs, and puts it back after; each change wakes the loop for one
    // more, idle, turn. The dispatch never runs the loop.
    g_source_set_can_recurse(s->io, TRUE);
    g_source_attach(s->io, s->context);
    return s;
}

void glib_server_stop(glib_server *server) {
    if (!server || server->stopped) return;
    server->stopped = true;
    server->engine->close_all();
    if (server->dispatching) return;  // freed at the dispatch's end
    if (!server->engine->busy()) return server->free_all();
    // Stopped from a handler the engine called outside a dispatch (a held
    // exchange tried again): freed once that call is over.
    server->free_pending = true;
    GSource *later = g_idle_source_new();
    g_source_set_callback(
        later,
        [](gpointer data) {
            static_cast<glib_server *>(data)->free_all();
            return G_SOURCE_REMOVE;
        },
        server, nullptr);
    g_source_attach(later, server->context);
    g_source_unref(later);
}

http_server &glib_server_engine(glib_server *server) { return *server->engine; }

bool glib_server_busy(const glib_server *server) {
    return server->dispatching || server->engine->busy();
}

}  // namespace rc_http
