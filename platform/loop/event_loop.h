/*
 * A small event-loop interface: watch a descriptor for events, timeouts
 * that fire once and can be armed again, and the monotonic clock. A stack
 * written against it runs on whatever loop the application has, through a
 * table of functions in the manner of a poll abstraction, without a
 * thread of its own and without knowing the loop.
 *
 * The library runs on one of them (stack_loop.h): the built-in epoll loop
 * (epoll_loop.h), alone or driven from a GLib main context, or a table of
 * the application's own (rendercli_loop.h).
 *
 * Rules common to all:
 *  - every callback comes from the loop's own dispatch, never from inside
 *    one of these calls;
 *  - a callback may add, change or free any watch or timeout, its own
 *    included; one freed (or disarmed) is not called again, not even later
 *    in the same turn of the loop;
 *  - a timeout due at a turn fires once in it; one armed again from its
 *    callback for a time already past fires at the next turn, so no
 *    timeout can keep the loop from its descriptors;
 *  - times are milliseconds of the monotonic clock, as `now_ms` gives them.
 */
#ifndef RC_EVENT_LOOP_H
#define RC_EVENT_LOOP_H

#include <cstdint>

namespace rcloop {

// Events of a watch; kError and kHangup are reported whenever any event
// is watched for.
enum : unsigned { kReadable = 1u, kWritable = 2u, kError = 4u, kHangup = 8u };

// A timeout that is not armed.
constexpr int64_t kNever = -1;

struct Watch;
struct Timeout;

using WatchCallback = void (*)(Watch *watch, int fd, unsigned events, void *data);
using TimeoutCallback = void (*)(Timeout *timeout, void *data);

struct Loop {
    void *impl;
    // Watches `fd` for `events` (0: for nothing, until updated); null when
    // the descriptor cannot be watched.
    Watch *(*watch_new)(void *impl, int fd, unsigned events, WatchCallback callback, void *data);
    void (*watch_update)(Watch *watch, unsigned events);
    void (*watch_free)(Watch *watch);
    // A timeout due at `due_ms` (kNever: not armed).
    Timeout *(*timeout_new)(void *impl, int64_t due_ms, TimeoutCallback callback, void *data);
    void (*timeout_update)(Timeout *timeout, int64_t due_ms);
    void (*timeout_free)(Timeout *timeout);
    int64_t (*now_ms)(void *impl);
};

}  // namespace rcloop

#endif
