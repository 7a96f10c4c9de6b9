/*
 * app_player: a player on the application interface (rendercli_app.h). It
 * plays a URL, or serves a local file, on the first renderer found, prints
 * each command's own outcome and the renderer's transport state, and exits
 * once Play has succeeded and the renderer says PLAYING (status 0; the two
 * travel on different connections, so either may come first) or after 30
 * seconds (status 1). GetVolume is queued before Play, so no command is
 * left waiting when it exits; the stop's own completion ends the run.
 *
 *   app_player URL-or-FILE [MIME-TYPE]      e.g. tone.wav audio/x-wav
 *
 * Build: cc app_player.c $(pkg-config --cflags --libs rendercli)
 */
#include <glib.h>
#include <stdio.h>
#include <string.h>

#include <rendercli_app.h>

static GMainLoop *loop;
static const char *media, *mime;
static rendercli_app_renderer *chosen;
static int status = 1;
static int play_answered, playing;
static int stopped;

static void quit_when_playing(void) {
    if (play_answered && playing) {
        status = 0;
        g_main_loop_quit(loop);
    }
}

static void outcome(void *what, int code) {
    printf("%s: %d (%s)\n", (const char *)what, code, rendercli_strerror(code));
    if (code != 0) status = 1;
    if (code != 0) g_main_loop_quit(loop);
    if (code == 0 && strcmp(what, "Play") == 0) play_answered = 1;
    quit_when_playing();
}

static void volume_read(void *what, int code, int volume) {
    printf("%s: %d (%s), volume %d\n", (const char *)what, code, rendercli_strerror(code), volume);
}

static void state_changed(void *user, rendercli_app_renderer *r,
                          rendercli_app_transport_state state) {
    (void)user;
    (void)r;
    printf("state: %s\n", rendercli_app_state_name(state));
    if (state == RENDERCLI_APP_STATE_PLAYING) playing = 1;
    quit_when_playing();
}

static void found(void *user, rendercli_app_renderer *r, const rendercli_app_renderer_info *info) {
    rendercli_app_events events = {0};
    rendercli_app_metadata md = {0};
    const char *url = media;
    (void)user;
    printf("renderer: %s  %s\n", info->name ? info->name : "(unnamed)", info->udn);
    if (chosen) return;
    chosen = r;
    events.transport_state = state_changed;
    rendercli_app_watch(r, &events, NULL);
    if (!strstr(media, "://") && rendercli_app_serve_file(r, media, mime, &url) != 0) {
        fprintf(stderr, "cannot serve %s\n", media);
        g_main_loop_quit(loop);
        return;
    }
    md.title = "app_player";
    md.protocol_info = mime ? g_strdup_printf("http-get:*:%s:*", mime) : NULL;
    /* Queued one after another; each outcome reaches its own callback. A
     * command that returns non-zero was not queued and gets no callback. */
    if (rendercli_app_set_uri(r, url, &md, outcome, "SetAVTransportURI") != 0 ||
        rendercli_app_get_volume(r, volume_read, "GetVolume") != 0 ||
        rendercli_app_play(r, outcome, "Play") != 0) {
        fprintf(stderr, "a command was refused\n");
        g_main_loop_quit(loop);
    }
    g_free((char *)md.protocol_info);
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
    int rc;
    if (argc < 2) {
        fprintf(stderr, "usage: %s URL-or-FILE [MIME-TYPE]\n", argv[0]);
        return 2;
    }
    media = argv[1];
    mime = argc > 2 ? argv[2] : NULL;
    loop = g_main_loop_new(NULL, FALSE);
    callbacks.found = found;
    rc = rendercli_app_init(&callbacks, NULL);
    if (rc != 0) {
        fprintf(stderr, "cannot start: %s\n", rendercli_strerror(rc));
        return 1;
    }
    g_timeout_add_seconds(30, give_up, NULL);
    g_main_loop_run(loop);
    /* Commands still queued (after a failure or the time-out) complete
     * with RENDERCLI_E_STOPPED before this returns; the stack then stops
     * from the loop. */
    if (rendercli_app_shutdown(library_stopped, NULL) == 0) {
        guint bound = g_timeout_add_seconds(5, give_up, NULL);
        g_main_loop_run(loop);
        if (stopped) g_source_remove(bound);
    }
    g_main_loop_unref(loop);
    return status;
}
