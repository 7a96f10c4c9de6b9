/*
 * The built-in loop: epoll for the descriptors, a list of timeouts, and a
 * clock that a test may replace. The application runs it from its own
 * thread; everything the loop calls runs there, one callback at a time
 * (the threading rule of the GLib binding holds with "the thread that runs
 * the loop" for "the thread of the main context").
 */
#ifndef RC_EPOLL_LOOP_H
#define RC_EPOLL_LOOP_H

#include <cstddef>
#include <cstdint>

#include "event_loop.h"

namespace rcloop {

struct EpollLoop;

// The monotonic clock, or a test's own: milliseconds.
using Clock = int64_t (*)(void *data);

// Null when epoll is not to be had. `clock` null: CLOCK_MONOTONIC.
EpollLoop *epoll_loop_new(Clock clock = nullptr, void *clock_data = nullptr);
// Frees the loop with every watch and timeout still on it (their owners
// must not free them afterwards).
void epoll_loop_free(EpollLoop *loop);
const Loop *epoll_loop_api(EpollLoop *loop);

// One turn: waits up to `max_wait_ms` (-1: as long as needed; never past
// the nearest timeout) for descriptors, then calls the watches that have
// events (at most kEventsPerTurn) and the timeouts due at that moment.
// The number of callbacks made; -1 when the wait failed.
constexpr int kEventsPerTurn = 64;
int epoll_loop_iterate(EpollLoop *loop, int max_wait_ms);
// Turns until epoll_loop_quit; 0, or -1 when a wait failed.
int epoll_loop_run(EpollLoop *loop);
void epoll_loop_quit(EpollLoop *loop);

// For a loop that is driven from outside (another loop polls it): the
// descriptor that is readable while a watch has events, and the
// milliseconds until the nearest armed timeout (0: one is due; -1: none).
int epoll_loop_fd(const EpollLoop *loop);
int epoll_loop_timeout_ms(EpollLoop *loop);
// How many watches and timeouts are on it (not freed).
size_t epoll_loop_size(const EpollLoop *loop);
// Whether a turn is under way (a callback of it is running).
bool epoll_loop_dispatching(const EpollLoop *loop);

}  // namespace rcloop

#endif
