/*
 * The built-in loop on epoll. Watches and timeouts freed while the loop
 * dispatches are only marked, and go at the end of the turn: an event
 * already taken from epoll may still name them, and their memory must not
 * be taken by a new one in the same turn.
 *
 * Timeouts are few (a stack keeps a handful), so they sit in a plain list
 * and the nearest is found by a walk.
 */
#include "epoll_loop.h"

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace rcloop {

struct Watch {
    EpollLoop *loop;
    int fd;
    unsigned events;
    WatchCallback callback;
    void *data;
    bool registered = false;  // in the epoll set (not while it watches for nothing)
    bool dead = false;
};

struct Timeout {
    EpollLoop *loop;
    int64_t due_ms;
    TimeoutCallback callback;
    void *data;
    uint64_t arming = 0;  // counts every update, so a turn knows a rearmed one
    bool dead = false;
};

struct EpollLoop {
    int epoll_fd = -1;
    Clock clock = nullptr;
    void *clock_data = nullptr;
    Loop api{};
    std::vector<Watch *> watches;
    std::vector<Timeout *> timeouts;
    bool dispatching = false;
    bool quit = false;
};

namespace {

int64_t monotonic_ms(void *) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

uint32_t epoll_events(unsigned events) {
    uint32_t out = 0;
    if (events & kReadable) out |= EPOLLIN;
    if (events & kWritable) out |= EPOLLOUT;
    return out;
}

unsigned loop_events(uint32_t events) {
    unsigned out = 0;
    if (events & (EPOLLIN | EPOLLPRI)) out |= kReadable;
    if (events & EPOLLOUT) out |= kWritable;
    if (events & EPOLLERR) out |= kError;
    if (events & EPOLLHUP) out |= kHangup;
    return out;
}

// Brings the epoll set in line with what the watch wants: a watch for
// nothing leaves the set, or epoll would go on reporting errors and
// hang-ups for it.
bool apply(Watch *w) {
    epoll_event ev{};
    ev.events = epoll_events(w->events);
    ev.data.ptr = w;
    if (w->events == 0) {
        if (w->registered) epoll_ctl(w->loop->epoll_fd, EPOLL_CTL_DEL, w->fd, &ev);
        w->registered = false;
        return true;
    }
    int op = w->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(w->loop->epoll_fd, op, w->fd, &ev) != 0) return false;
    w->registered = true;
    return true;
}

Watch *watch_new(void *impl, int fd, unsigned events, WatchCallback callback, void *data) {
    auto *loop = static_cast<EpollLoop *>(impl);
    if (!loop || fd < 0 || !callback) return nullptr;
    auto *w = new Watch{loop, fd, events & (kReadable | kWritable), callback, data};
    if (!apply(w)) {  // a descriptor epoll cannot watch (a regular file, say)
        delete w;
        return nullptr;
    }
    loop->watches.push_back(w);
    return w;
}

void watch_update(Watch *w, unsigned events) {
    if (!w || w->dead) return;
    w->events = events & (kReadable | kWritable);
    if (!apply(w)) {
        // The descriptor went (closed under us): it can report nothing more.
        w->events = 0;
        w->registered = false;
    }
}

void watch_free(Watch *w) {
    if (!w || w->dead) return;
    w->events = 0;
    apply(w);
    w->dead = true;
    EpollLoop *loop = w->loop;
    if (loop->dispatching) return;  // goes at the end of the turn
    loop->watches.erase(std::remove(loop->watches.begin(), loop->watches.end(), w),
                        loop->watches.end());
    delete w;
}

Timeout *timeout_new(void *impl, int64_t due_ms, TimeoutCallback callback, void *data) {
    auto *loop = static_cast<EpollLoop *>(impl);
    if (!loop || !callback) return nullptr;
    auto *t = new Timeout{loop, due_ms < 0 ? kNever : due_ms, callback, data};
    loop->timeouts.push_back(t);
    return t;
}

void timeout_update(Timeout *t, int64_t due_ms) {
    if (!t || t->dead) return;
    t->due_ms = due_ms < 0 ? kNever : due_ms;
    ++t->arming;
}

void timeout_free(Timeout *t) {
    if (!t || t->dead) return;
    t->dead = true;
    t->due_ms = kNever;
    EpollLoop *loop = t->loop;
    if (loop->dispatching) return;
    loop->timeouts.erase(std::remove(loop->timeouts.begin(), loop->timeouts.end(), t),
                         loop->timeouts.end());
    delete t;
}

int64_t now_ms(void *impl) {
    auto *loop = static_cast<EpollLoop *>(impl);
    return loop->clock(loop->clock_data);
}

void sweep(EpollLoop *loop) {
    auto dead_watch = [](Watch *w) {
        if (!w->dead) return false;
        delete w;
        return true;
    };
    loop->watches.erase(std::remove_if(loop->watches.begin(), loop->watches.end(), dead_watch),
                        loop->watches.end());
    auto dead_timeout = [](Timeout *t) {
        if (!t->dead) return false;
        delete t;
        return true;
    };
    loop->timeouts.erase(std::remove_if(loop->timeouts.begin(), loop->timeouts.end(), dead_timeout),
                         loop->timeouts.end());
}

// Milliseconds to wait: up to the nearest armed timeout, at most `max`.
int wait_ms(EpollLoop *loop, int max) {
    int64_t now = loop->clock(loop->clock_data);
    int64_t wait = max < 0 ? -1 : max;
    for (const Timeout *t : loop->timeouts) {
        if (t->dead || t->due_ms == kNever) continue;
        int64_t left = std::max<int64_t>(0, t->due_ms - now);
        if (wait < 0 || left < wait) wait = left;
    }
    return int(std::min<int64_t>(wait, 0x7fffffff));
}

int fire_due_timeouts(EpollLoop *loop) {
    int64_t now = loop->clock(loop->clock_data);
    struct due {
        Timeout *timeout;
        uint64_t arming;
        int64_t at;
    };
    std::vector<due> list;
    for (Timeout *t : loop->timeouts)
        if (!t->dead && t->due_ms != kNever && t->due_ms <= now)
            list.push_back({t, t->arming, t->due_ms});
    std::stable_sort(list.begin(), list.end(),
                     [](const due &a, const due &b) { return a.at < b.at; });
    int calls = 0;
    for (const due &d : list) {
        Timeout *t = d.timeout;
        // Freed, disarmed or armed again by an earlier callback of this turn.
        if (t->dead || t->arming != d.arming) continue;
        t->due_ms = kNever;  // once; the callback may arm it again
        ++t->arming;
        t->callback(t, t->data);
        ++calls;
    }
    return calls;
}

}  // namespace

EpollLoop *epoll_loop_new(Clock clock, void *clock_data) {
    int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return nullptr;
    auto *loop = new EpollLoop;
    loop->epoll_fd = fd;
    loop->clock = clock ? clock : monotonic_ms;
    loop->clock_data = clock_data;
    loop->api = Loop{loop,        watch_new,      watch_update, watch_free,
                     timeout_new, timeout_update, timeout_free, now_ms};
    return loop;
}

void epoll_loop_free(EpollLoop *loop) {
    if (!loop) return;
    for (Watch *w : loop->watches) delete w;
    for (Timeout *t : loop->timeouts) delete t;
    close(loop->epoll_fd);
    delete loop;
}

const Loop *epoll_loop_api(EpollLoop *loop) { return loop ? &loop->api : nullptr; }

int epoll_loop_iterate(EpollLoop *loop, int max_wait_ms) {
    if (!loop || loop->dispatching) return -1;  // not from inside a callback
    epoll_event events[kEventsPerTurn];
    int n = epoll_wait(loop->epoll_fd, events, kEventsPerTurn, wait_ms(loop, max_wait_ms));
    if (n < 0 && errno != EINTR) return -1;
    loop->dispatching = true;
    int calls = 0;
    for (int i = 0; i < n; ++i) {
        auto *w = static_cast<Watch *>(events[i].data.ptr);
        if (w->dead || w->events == 0) continue;
        unsigned got = loop_events(events[i].events);
        // What an earlier callback of this turn stopped watching for.
        got &= w->events | kError | kHangup;
        if (!got) continue;
        w->callback(w, w->fd, got, w->data);
        ++calls;
    }
    calls += fire_due_timeouts(loop);
    loop->dispatching = false;
    sweep(loop);
    return calls;
}

int epoll_loop_run(EpollLoop *loop) {
    if (!loop) return -1;
    loop->quit = false;
    while (!loop->quit)
        if (epoll_loop_iterate(loop, -1) < 0) return -1;
    return 0;
}

void epoll_loop_quit(EpollLoop *loop) {
    if (loop) loop->quit = true;
}

int epoll_loop_fd(const EpollLoop *loop) { return loop ? loop->epoll_fd : -1; }

int epoll_loop_timeout_ms(EpollLoop *loop) { return loop ? wait_ms(loop, -1) : -1; }

size_t epoll_loop_size(const EpollLoop *loop) {
    if (!loop) return 0;
    size_t n = 0;
    for (const Watch *w : loop->watches) n += !w->dead;
    for (const Timeout *t : loop->timeouts) n += !t->dead;
    return n;
}

bool epoll_loop_dispatching(const EpollLoop *loop) { return loop && loop->dispatching; }

}  // namespace rcloop
