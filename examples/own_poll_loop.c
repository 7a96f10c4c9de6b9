/*
 * own_poll_loop: an application that keeps its own poll() loop and drives
 * the GLib main context that librendercli runs in, instead of running a
 * GMainLoop. Each turn asks the context which descriptors and timeout it
 * needs (prepare/query), polls them together with the application's own
 * descriptor (standard input here), and lets the context check and dispatch
 * what became ready. The library's callbacks run inside that dispatch.
 *
 *   own_poll_loop [SECONDS]
 *
 * Prints each renderer found and lost; ends on a "q" line, or after SECONDS
 * (default 10). Exit status 0 when at least one renderer was found.
 *
 * Build: cc own_poll_loop.c $(pkg-config --cflags --libs rendercli)
 */
#include <glib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <rendercli.h>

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

/* One turn: wait at most `limit_ms` (-1: no limit of our own) for GLib's
 * descriptors or stdin. Returns 1 when stdin has something to read. */
static int turn(GMainContext *ctx, int watch_stdin, int limit_ms) {
    static GPollFD *gfds;
    static struct pollfd *pfds;
    static gint capacity;
    gint max_priority, timeout, n, i;

    g_main_context_prepare(ctx, &max_priority);
    while ((n = g_main_context_query(ctx, max_priority, &timeout, gfds, capacity)) > capacity) {
        capacity = n;
        gfds = g_renew(GPollFD, gfds, capacity);
        pfds = g_renew(struct pollfd, pfds, capacity + 1);
    }
    if (!pfds) pfds = g_new(struct pollfd, 1);
    for (i = 0; i < n; ++i) {
        pfds[i].fd = gfds[i].fd;
        pfds[i].events = (short)gfds[i].events;
        pfds[i].revents = 0;
    }
    pfds[n].fd = watch_stdin ? STDIN_FILENO : -1; /* poll() skips fd -1 */
    pfds[n].events = POLLIN;
    pfds[n].revents = 0;
    if (limit_ms >= 0 && (timeout < 0 || timeout > limit_ms)) timeout = limit_ms;

    if (poll(pfds, (nfds_t)n + 1, timeout) < 0) n = 0; /* EINTR: just turn again */
    for (i = 0; i < n; ++i) gfds[i].revents = (gushort)pfds[i].revents;
    if (g_main_context_check(ctx, max_priority, gfds, n)) g_main_context_dispatch(ctx);
    return (pfds[n].revents & (POLLIN | POLLHUP)) != 0;
}

int main(int argc, char **argv) {
    GMainContext *ctx = g_main_context_default();
    rendercli_callbacks cb;
    gint64 end = g_get_monotonic_time() + (argc > 1 ? atoi(argv[1]) : 10) * G_TIME_SPAN_SECOND;
    int watch_stdin = 1;
    char line[64];

    memset(&cb, 0, sizeof cb);
    cb.found = found;
    cb.lost = lost;
    g_main_context_acquire(ctx); /* this thread owns the context */
    if (rendercli_init(&cb) != 0) {
        fprintf(stderr, "cannot start\n");
        return 1;
    }

    for (gint64 now; (now = g_get_monotonic_time()) < end;) {
        if (!turn(ctx, watch_stdin, (int)((end - now) / 1000) + 1)) continue;
        if (!fgets(line, sizeof line, stdin))
            watch_stdin = 0; /* EOF: stop watching */
        else if (line[0] == 'q')
            break;
    }

    rendercli_deinit(stopped); /* its completion arrives through the context */
    end = g_get_monotonic_time() + 5 * G_TIME_SPAN_SECOND;
    while (!stop_done && g_get_monotonic_time() < end) turn(ctx, 0, 100);
    g_main_context_release(ctx);
    return renderers_found > 0 ? 0 : 1;
}
