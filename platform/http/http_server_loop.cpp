/*
 * The server engine on the loop interface (http_server_loop.h): an epoll
 * set in one watch, a timeout for the engine's wake-up, and a stop that
 * waits for the call under way (a handler may stop the server from inside
 * it).
 */
#include "http_server_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>

namespace rc_http {

namespace {

constexpr int kEventsPerWake = 64;

}  // namespace

struct loop_server : server_loop {
    const rcloop::Loop *loop = nullptr;
    int epoll = -1;
    rcloop::Watch *io = nullptr;
    rcloop::Timeout *timer = nullptr;  // the engine's wake-up
    rcloop::Timeout *later = nullptr;  // frees a server stopped outside a dispatch
    http_server *engine = nullptr;
    bool dispatching = false;
    bool stopped = false;  // stopped inside a dispatch: freed at its end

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
        if (!timer) return;
        // Rounded up: woken early, the engine would find nothing due.
        loop->timeout_update(timer, due_us < 0 ? rcloop::kNever : (due_us + 999) / 1000);
    }

    int64_t now_us() const override { return loop->now_ms(loop->impl) * 1000; }

    static void on_timer(rcloop::Timeout *, void *data) {
        auto *s = static_cast<loop_server *>(data);
        if (s->stopped) return;
        s->dispatching = true;
        s->engine->expired();
        s->finish_dispatch();
    }

    static void on_ready(rcloop::Watch *, int, unsigned, void *data) {
        auto *s = static_cast<loop_server *>(data);
        if (s->stopped) return;
        epoll_event events[kEventsPerWake];
        const int n = epoll_wait(s->epoll, events, kEventsPerWake, 0);
        s->dispatching = true;
        for (int i = 0; i < n && !s->stopped; ++i) {
            uint32_t seen = 0;
            if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) seen |= want_read;
            if (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) seen |= want_write;
            if (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) seen |= want_hangup;
            s->engine->ready(events[i].data.u64, seen);
        }
        s->finish_dispatch();
    }

    void finish_dispatch() {
        dispatching = false;
        if (stopped && !later) free_all();
    }

    void free_all() {
        delete engine;
        engine = nullptr;
        loop->timeout_free(timer);
        loop->timeout_free(later);
        loop->watch_free(io);  // out of the loop before the set is closed
        if (epoll >= 0) close(epoll);
        delete this;
    }
};

loop_server *loop_server_start(int listening_fd, const server_bounds &bounds,
                               server_handler *handler, const rcloop::Loop *loop) {
    const int epoll = loop ? epoll_create1(EPOLL_CLOEXEC) : -1;
    if (epoll < 0) {
        close(listening_fd);
        return nullptr;
    }
    fcntl(listening_fd, F_SETFL, fcntl(listening_fd, F_GETFL) | O_NONBLOCK);
    auto *s = new loop_server;
    s->loop = loop;
    s->epoll = epoll;
    s->io = loop->watch_new(loop->impl, epoll, rcloop::kReadable, loop_server::on_ready, s);
    s->timer = loop->timeout_new(loop->impl, rcloop::kNever, loop_server::on_timer, s);
    if (!s->io || !s->timer) {
        close(listening_fd);
        s->free_all();
        return nullptr;
    }
    // The engine watches the listening socket from its constructor on.
    s->engine = new http_server(listening_fd, bounds, handler, s);
    return s;
}

void loop_server_stop(loop_server *server) {
    if (!server || server->stopped) return;
    server->stopped = true;
    server->engine->close_all();
    if (server->dispatching) return;  // freed at the dispatch's end
    if (!server->engine->busy()) return server->free_all();
    // Stopped from a handler the engine called outside a dispatch (a held
    // exchange tried again): freed once that call is over.
    const rcloop::Loop *loop = server->loop;
    server->later = loop->timeout_new(
        loop->impl, loop->now_ms(loop->impl),
        [](rcloop::Timeout *, void *data) {
            auto *s = static_cast<loop_server *>(data);
            s->loop->timeout_free(s->later);
            s->later = nullptr;
            s->free_all();
        },
        server);
}

http_server &loop_server_engine(loop_server *server) { return *server->engine; }

bool loop_server_busy(const loop_server *server) {
    return server->dispatching || server->engine->busy();
}

}  // namespace rc_http
