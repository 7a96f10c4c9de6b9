/*
 * server_tracks: a media library on the application interface
 * (rendercli_servers.h). It waits for the first media server and the
 * first renderer, walks the server's containers from the root (at most
 * 64 of them, a page of each) and lists every audio track it finds, then
 * plays one of them on the renderer and prints which res was chosen and
 * why. It exits once the play has its outcome (status 0 when it played),
 * or after 60 seconds (status 1).
 *
 *   server_tracks [TRACK-NUMBER]        the track to play, from 1 (default 1)
 *
 * Build: cc server_tracks.c $(pkg-config --cflags --libs rendercli)
 */
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rendercli_servers.h>

#define MAX_CONTAINERS 64
#define MAX_TRACKS 256

static GMainLoop *loop;
static rendercli_app_renderer *renderer;
static rendercli_server *server;
static int status = 1, stopped, walking, played;
static long wanted = 1;

/* The walk: containers still to browse, tracks found. */
static char *pending[MAX_CONTAINERS];
static int pending_count, browsed;
static char *track_ids[MAX_TRACKS];
static int track_count;

static void browse_next(void);

static int is_audio(const char *upnp_class) {
    return upnp_class != NULL && strncmp(upnp_class, "object.item.audioItem", 21) == 0;
}

static void play_done(void *user, int code, const rendercli_server_play_report *report) {
    (void)user;
    if (code == 0) {
        printf("playing: %s\n", report->title ? report->title : report->object_id);
        printf("res: %s (%s)\n", report->uri, report->reason);
        status = 0;
    } else {
        printf("play: %d (%s)\n", code, rendercli_strerror(code));
    }
    g_main_loop_quit(loop);
}

static void play_wanted(void) {
    int rc;
    if (played) return;
    played = 1;
    if (wanted < 1 || wanted > track_count) {
        printf("no track %ld among %d\n", wanted, track_count);
        g_main_loop_quit(loop);
        return;
    }
    rc = rendercli_server_play(renderer, server, track_ids[wanted - 1], 0, play_done, NULL, NULL);
    if (rc != 0) {
        printf("play refused: %s\n", rendercli_strerror(rc));
        g_main_loop_quit(loop);
    }
}

static void page_read(void *user, int code, const rendercli_server_page *page) {
    size_t i;
    (void)user;
    if (code == RENDERCLI_E_STOPPED) return; /* the run is over */
    if (code != 0) {
        printf("browse: %d (%s)\n", code, rendercli_strerror(code));
    } else {
        for (i = 0; i < page->count; ++i) {
            const rendercli_object *o = &page->objects[i];
            if (o->is_container) {
                if (pending_count < MAX_CONTAINERS && browsed + pending_count < MAX_CONTAINERS)
                    pending[pending_count++] = g_strdup(o->id);
            } else if (is_audio(o->upnp_class) && track_count < MAX_TRACKS) {
                track_ids[track_count++] = g_strdup(o->id);
                printf("track %d: %s | %s | %s\n", track_count, o->title ? o->title : "",
                       o->artist ? o->artist : "", o->album ? o->album : "");
            }
        }
    }
    browse_next();
}

/* Browses the next container of the walk, or plays once there is none. */
static void browse_next(void) {
    char *id;
    if (pending_count == 0) {
        walking = 0;
        printf("tracks: %d\n", track_count);
        play_wanted();
        return;
    }
    id = pending[0];
    memmove(pending, pending + 1, sizeof pending[0] * (size_t)--pending_count);
    ++browsed;
    if (rendercli_server_browse(server, id, RENDERCLI_BROWSE_CHILDREN, "*", 0, 0, NULL, page_read,
                                NULL) != 0)
        browse_next();
    g_free(id);
}

static void start_when_ready(void) {
    if (renderer == NULL || server == NULL || walking || played) return;
    walking = 1;
    pending[pending_count++] = g_strdup("0");
    browse_next();
}

static void server_found(void *user, rendercli_server *s, const rendercli_server_info *info) {
    (void)user;
    printf("server: %s  %s\n", info->name ? info->name : "(unnamed)", info->udn);
    if (server == NULL) server = s;
    start_when_ready();
}

static void server_lost(void *user, rendercli_server *s) {
    (void)user;
    if (s == server) {
        printf("the server went away\n");
        server = NULL;
        g_main_loop_quit(loop);
    }
}

static void renderer_found(void *user, rendercli_app_renderer *r,
                           const rendercli_app_renderer_info *info) {
    (void)user;
    printf("renderer: %s  %s\n", info->name ? info->name : "(unnamed)", info->udn);
    if (renderer == NULL) renderer = r;
    start_when_ready();
}

static gboolean give_up(gpointer unused) {
    (void)unused;
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

static void library_stopped(void *user, int code) {
    (void)user;
    (void)code;
    stopped = 1;
    g_main_loop_quit(loop);
}

int main(int argc, char **argv) {
    rendercli_app_callbacks callbacks = {0};
    rendercli_server_callbacks server_callbacks = {0};
    int rc, i;
    if (argc > 1) wanted = strtol(argv[1], NULL, 10);
    loop = g_main_loop_new(NULL, FALSE);
    callbacks.found = renderer_found;
    rc = rendercli_app_init(&callbacks, NULL);
    if (rc != 0) {
        fprintf(stderr, "cannot start: %s\n", rendercli_strerror(rc));
        return 1;
    }
    server_callbacks.found = server_found;
    server_callbacks.lost = server_lost;
    rc = rendercli_servers_watch(&server_callbacks, NULL);
    if (rc != 0) {
        fprintf(stderr, "cannot watch for servers: %s\n", rendercli_strerror(rc));
        rendercli_app_shutdown(NULL, NULL);
        return 1;
    }
    g_timeout_add_seconds(60, give_up, NULL);
    g_main_loop_run(loop);
    /* A browse or play still running completes with RENDERCLI_E_STOPPED
     * before this returns. */
    if (rendercli_app_shutdown(library_stopped, NULL) == 0) {
        guint bound = g_timeout_add_seconds(5, give_up, NULL);
        g_main_loop_run(loop);
        if (stopped) g_source_remove(bound);
    }
    for (i = 0; i < track_count; ++i) g_free(track_ids[i]);
    for (i = 0; i < pending_count; ++i) g_free(pending[i]);
    g_main_loop_unref(loop);
    return status;
}
