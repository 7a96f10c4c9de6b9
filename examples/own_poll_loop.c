/*
 * own_poll_loop: an application with its own poll() loop and no GLib.
 * The library runs on its built-in loop, which such an application drives
 * itself: it polls the library's one descriptor (rendercli_loop_fd) beside
 * its own (standard input here), waits no longer than the library's next
 * timer (rendercli_loop_timeout_ms), and calls rendercli_loop_dispatch()
 * when the descriptor is readable or the time has come. The library's
 * callbacks run inside that dispatch, in this thread.
 *
 *   own_poll_loop [SECONDS]
 *
 * Prints each renderer found and lost; ends on a "q" line, or after SECONDS
 * (default 10). Exit status 0 when at least one renderer was found.
 *
 * Build: cc own_poll_loop.c $(pkg-config --cflags --libs rendercli)
 */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <rendercli.h>
#include <rendercli_loop.h>

static int renderers_found, stop_done;

static void found(const char *udn, void *info, const char *name, const char *location) {
    (void)info;
    printf("found: %s  %s  %s\n", name ? name : "(unnamed)", udn, location);
    fflush(stdout);
    ++renderers_found;
}

static void lost(const char *udn) {
    printf("lost: %s\n", udn);
    fflush(stdout);
}

static int stopped(void *cookie, int status) {
    (void)cookie;
    (void)status;
    stop_done = 1;
    return 0;
}

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* One turn: wait at most `limit_ms` for the library's descriptor, its next
 * timer or stdin, then let the library do what is ready. Returns 1 when
 * stdin has something to read. */
static int turn(int watch_stdin, int limit_ms) {
    struct pollfd fds[2];
    int timeout = rendercli_loop_timeout_ms();
    if (timeout < 0 || timeout > limit_ms) timeout = limit_ms;
    fds[0].fd = rendercli_loop_fd();
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = watch_stdin ? STDIN_FILENO : -1; /* poll() skips fd -1 */
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    if (poll(fds, 2, timeout) < 0) return 0; /* EINTR: just turn again */
    rendercli_loop_dispatch();               /* whatever is ready or due */
    return (fds[1].revents & (POLLIN | POLLHUP)) != 0;
}

int main(int argc, char **argv) {
    rendercli_callbacks cb;
    long long end = now_ms() + (argc > 1 ? atoi(argv[1]) : 10) * 1000LL;
    int watch_stdin = 1;
    char line[64];

    memset(&cb, 0, sizeof cb);
    cb.found = found;
    cb.lost = lost;
    if (rendercli_init(&cb) != 0 || rendercli_loop_fd() < 0) {
        fprintf(stderr, "cannot start\n");
        return 1;
    }

    for (long long now; (now = now_ms()) < end;) {
        if (!turn(watch_stdin, (int)(end - now) + 1)) continue;
        if (!fgets(line, sizeof line, stdin))
            watch_stdin = 0; /* EOF: stop watching */
        else if (line[0] == 'q')
            break;
    }

    rendercli_deinit(stopped); /* its completion arrives through the loop */
    end = now_ms() + 5000;
    while (!stop_done && now_ms() < end) turn(0, 100);
    return renderers_found > 0 ? 0 : 1;
}
