/*
 * minimal_player: the smallest useful application of librendercli. It
 * starts the library, prints every renderer found, hands URL to the first
 * one and plays it, then exits once the renderer has both answered Play and
 * reported PLAYING (status 0) or after 30 seconds (status 1), stopping the
 * library on the way out. The event and the answer travel on different
 * connections, so either may come first.
 *
 *   minimal_player URL [PROTOCOL_INFO]    e.g. http-get:*:audio/x-wav:*
 *
 * Build: cc minimal_player.c $(pkg-config --cflags --libs rendercli)
 */
#include <glib.h>
#include <stdio.h>
#include <string.h>

#include <rendercli.h>

static GMainLoop *loop;
static const char *url, *protocol_info;
static char chosen[256];          /* UDN of the first renderer */
static int set_url_req, play_req; /* their addresses tell the requests apart */
static int status = 1;
static int play_answered, playing;

static void quit_when_playing(void) {
    if (play_answered && playing) {
        status = 0;
        g_main_loop_quit(loop);
    }
}

static void found(const char *udn, void *info, const char *name, const char *location) {
    (void)info;
    printf("renderer: %s  %s  %s\n", name ? name : "(unnamed)", udn, location);
    if (chosen[0]) return;
    snprintf(chosen, sizeof chosen, "%s", udn);
    if (rendercli_set_url(&set_url_req, udn, "0", url, NULL, NULL, "minimal_player", NULL, NULL,
                          NULL, NULL, NULL, NULL, protocol_info, NULL, NULL, RENDERCLI_CLASS_AUDIO,
                          1) != 0)
        g_main_loop_quit(loop);
}

static gboolean play(gpointer unused) {
    (void)unused;
    if (rendercli_start_playing(&play_req, chosen, "0", 2) != 0) g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

static void response(int op, int error, void *owner, const char *udn, int tag) {
    (void)udn;
    (void)tag;
    printf("response: operation %d, error %d\n", op, error);
    if (op < 0) {
        g_main_loop_quit(loop);
        return;
    }
    /* Not from here: a request made inside this callback would be completed
     * with the outcome being reported now. */
    if (owner == &set_url_req) g_idle_add(play, NULL);
    if (owner == &play_req) {
        if (error != 0) {
            g_main_loop_quit(loop);
            return;
        }
        play_answered = 1;
        quit_when_playing();
    }
}

static void trans_state(const char *udn, const char *state) {
    printf("state: %s\n", state);
    if (strcmp(udn, chosen) == 0 && strcmp(state, "PLAYING") == 0) {
        playing = 1;
        quit_when_playing();
    }
}

static void duration(const char *udn, const char *text) {
    (void)udn;
    printf("duration: %s\n", text);
}

static gboolean give_up(gpointer unused) {
    (void)unused;
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

static int stopped(void *cookie, int stop_status) {
    (void)cookie;
    (void)stop_status;
    g_main_loop_quit(loop);
    return 0;
}

int main(int argc, char **argv) {
    rendercli_callbacks cb;
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL [PROTOCOL_INFO]\n", argv[0]);
        return 2;
    }
    url = argv[1];
    protocol_info = argc > 2 ? argv[2] : NULL;
    memset(&cb, 0, sizeof cb);
    cb.found = found;
    cb.trans_state = trans_state; /* delivered only along with trans_duration */
    cb.trans_duration = duration;
    cb.response = response;

    loop = g_main_loop_new(NULL, FALSE); /* the library runs in this loop */
    if (rendercli_init(&cb) != 0) {
        fprintf(stderr, "cannot start\n");
        return 1;
    }
    g_timeout_add_seconds(30, give_up, NULL);
    g_main_loop_run(loop);
    rendercli_deinit(stopped); /* completes in the loop */
    g_timeout_add_seconds(5, give_up, NULL);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return status;
}
