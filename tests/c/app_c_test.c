/*
 * The application interface driven from C99 (-pedantic, every warning an
 * error) through its callbacks, on the stack double and the virtual clock:
 * one case per group, named on the command line (start, codes, found,
 * command, query, events, serve, stop). It includes the installed headers
 * only, rendercli_app.h without rendercli.h, and defines names of the
 * library's core interface for itself: the application header must leave
 * them free.
 *
 * The double and the clock are declared here, not included: their headers
 * bring the stack's types, which an application of rendercli_app.h never
 * sees. Every case ends the way an application does (renderers lost or the
 * library stopped, the stack's stop finished) and then checks that no
 * tracked block is left and the double saw no misuse.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rendercli_app.h"
#include "upnpapi_gupnp.h"

/* Names of rendercli.h, taken by the application for its own. */
typedef struct varstruct {
    int mine;
} varstruct;
typedef struct restart_state {
    int mine;
} restart_state;
static int g_device_list;
static int play_request(const char *what) { return what != NULL && g_device_list == 0; }

/* ---- the stack double and the virtual clock ---- */
void sd_reset(void);
void sd_set_start_status(int status);
void *sd_device_new(void);
void sd_device_set_actions(void *device, const char *const *names);
void sd_announce(void *device, const char *udn, const char *friendly_name, const char *location,
                 void *passthrough);
void sd_lose(void *device);
void sd_complete(size_t index, int error, const char *const *results);
size_t sd_complete_outstanding(int error);
void sd_event(void *device, const char *service_id, const char *variable, const char *value);
size_t sd_action_count(void);
const char *sd_action_name(size_t index);
const char *sd_action_arg(size_t index, const char *name);
size_t sd_stop_calls(void);
int sd_stop_pending(size_t index);
void sd_finish_stop(size_t index);
size_t sd_misuse_count(void);
const char *sd_last_misuse(void);
void vclock_reset(int64_t now_seconds);
size_t vclock_advance(int64_t seconds);
size_t vclock_run_all(int64_t max_seconds);
size_t slab_live_blocks(const char *module);
size_t slab_leak_report(FILE *out);

static int failures;

static void check(int ok, const char *what, int line) {
    if (ok) return;
    fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, line, what);
    ++failures;
}
#define CHECK(cond) check((cond) ? 1 : 0, #cond, __LINE__)
#define CHECK_STR(a, b) \
    check(strcmp((a) != NULL ? (a) : "(null)", (b)) == 0, #a " == " #b, __LINE__)

static const char kUdn[] = "uuid:c-renderer";
static const char kAvt[] = "urn:upnp-org:serviceId:AVTransport";
static const char kRcs[] = "urn:upnp-org:serviceId:RenderingControl";

/* A wire text of tests/data, without its final line break; owned by the
 * caller (free). */
static char *data_file(const char *name) {
    char path[512];
    FILE *f;
    long size;
    char *text;
    snprintf(path, sizeof path, "%s/%s", RC_TEST_DATA_DIR, name);
    f = fopen(path, "rb");
    if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(2);
    }
    rewind(f);
    text = malloc((size_t)size + 1);
    if (text == NULL || fread(text, 1, (size_t)size, f) != (size_t)size) exit(2);
    fclose(f);
    while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
    text[size] = '\0';
    return text;
}

/* ---- what the callbacks saw ---- */
#define LOG_LINES 32
static char g_log[LOG_LINES][160];
static int g_logged;

static void note(const char *fmt, const char *a, int n, const char *b) {
    if (g_logged == LOG_LINES) return;
    snprintf(g_log[g_logged++], sizeof g_log[0], fmt, a != NULL ? a : "(null)", n,
             b != NULL ? b : "(null)");
}
/* The line `index` of the log, "" past its end. */
static const char *logged(int index) { return index < g_logged ? g_log[index] : ""; }

static void *g_found_user;
static rendercli_app_renderer *g_found;
static void on_found(void *user, rendercli_app_renderer *renderer,
                     const rendercli_app_renderer_info *info) {
    g_found_user = user;
    g_found = renderer;
    note("found %s %d %s", info->udn, 0, info->name);
    note("made by %s %d %s", info->manufacturer, 0, info->local_address);
}
static void on_lost(void *user, rendercli_app_renderer *renderer) {
    (void)user;
    note("lost %s %d %s", rendercli_app_udn(renderer), 0, "");
}
static void on_done(void *user, int status) { note("%s %d %s", (const char *)user, status, ""); }
static void on_volume(void *user, int status, int volume) {
    note("%s %d volume", (const char *)user, status, "");
    note("  %s%d%s", "", volume, "");
}
static void on_mute(void *user, int status, bool muted) {
    note("%s %d %s", (const char *)user, status, muted ? "muted" : "unmuted");
}
static void on_state(void *user, int status, rendercli_app_transport_state state) {
    note("%s %d %s", (const char *)user, status, rendercli_app_state_name(state));
}
static void on_media(void *user, int status, const rendercli_app_media_info *info) {
    note("%s %d %s", (const char *)user, status, info->title);
    note("  artist %s %d %s", info->artist, info->media_class, info->album);
}
static void on_position(void *user, int status, const char *position, const char *duration) {
    note("%s %d %s", (const char *)user, status, position);
    note("  duration %s%.0d%s", duration, 0, "");
}
static void ev_state(void *user, rendercli_app_renderer *renderer,
                     rendercli_app_transport_state state) {
    (void)renderer;
    note("event %s %d %s", (const char *)user, 0, rendercli_app_state_name(state));
}
static void ev_volume(void *user, rendercli_app_renderer *renderer, int volume) {
    (void)renderer;
    note("event %s %d %s", (const char *)user, volume, "volume");
}
static void ev_mute(void *user, rendercli_app_renderer *renderer, bool muted) {
    (void)renderer;
    note("event %s %d %s", (const char *)user, muted ? 1 : 0, "mute");
}
static int g_stopped_calls;
static void *g_stopped_user;
static int g_stopped_status = 99;
static void on_stopped(void *user, int status) {
    ++g_stopped_calls;
    g_stopped_user = user;
    g_stopped_status = status;
}
static int g_stack_stops;
static int on_stack_stopped(void *cookie, int status) {
    g_stack_stops += cookie == NULL && status == 0 ? 1 : 100;
    return 0;
}

/* ---- the network, played ---- */
static upnpapi_gupnp_device_info g_info;
static char g_network_user[] = "network";

static void *start_and_announce(void) {
    rendercli_app_callbacks callbacks = {0};
    void *device;
    callbacks.found = on_found;
    callbacks.lost = on_lost;
    CHECK(rendercli_app_init(&callbacks, g_network_user) == 0);
    memset(&g_info, 0, sizeof g_info);
    g_info.manufacturer = "Maker";
    g_info.local_address = "192.0.2.1";
    g_info.volume_min = 0;
    g_info.volume_max = 100;
    device = sd_device_new();
    sd_announce(device, kUdn, "Kitchen", "http://192.0.2.10:49152/d.xml", &g_info);
    CHECK(g_found != NULL && rendercli_app_find(kUdn) == g_found);
    return device;
}

/* Completes action `index` and lets the deferred send of the next command
 * run (it waits for a 1-second timer without the GLib hook). */
static void complete(size_t index, int error, const char *const *results) {
    sd_complete(index, error, results);
    vclock_advance(1);
}

/* What every case ends with: the stack cancels what it still has, the
 * timers run out, the stops finish; nothing may be left. */
static void finish(void) {
    size_t i;
    sd_complete_outstanding(RENDERCLI_APP_E_CANCELLED);
    vclock_run_all(600);
    for (i = 0; i < sd_stop_calls(); ++i)
        if (sd_stop_pending(i)) sd_finish_stop(i);
    CHECK(sd_misuse_count() == 0);
    if (sd_misuse_count() != 0) fprintf(stderr, "misuse: %s\n", sd_last_misuse());
    sd_reset();
    CHECK(slab_live_blocks(NULL) == 0);
    if (slab_live_blocks(NULL) != 0) slab_leak_report(stderr);
}

/* Loses the renderer while the library runs, so the core forgets it too,
 * and stops. */
static void lose_and_stop(void *device) {
    sd_lose(device);
    CHECK(rendercli_app_shutdown(NULL, NULL) == 0);
}

/* ---- the cases ---- */

/* Start and stop: a second start is refused with its own code, the stop's
 * completion gets its user pointer once the stack has stopped, a stop
 * while stopped is refused, and a stack that does not start is told. */
static void case_start(void) {
    rendercli_app_callbacks none = {0};
    char user[] = "stop-user";
    CHECK(rendercli_app_init(&none, NULL) == 0);
    CHECK(rendercli_app_init(&none, NULL) == RENDERCLI_E_RUNNING);
    CHECK(rendercli_app_search() == 0);
    CHECK(rendercli_app_shutdown(on_stopped, user) == 0);
    CHECK(g_stopped_calls == 0); /* from the loop, once the stack has stopped */
    CHECK(rendercli_app_shutdown(on_stopped, user) == RENDERCLI_E_FAILED);
    CHECK(rendercli_app_search() == RENDERCLI_E_FAILED);
    sd_finish_stop(0);
    CHECK(g_stopped_calls == 1 && g_stopped_user == user && g_stopped_status == 0);

    /* The older form still reaches the stack's kind of completion. */
    CHECK(rendercli_app_init(&none, NULL) == 0);
    rendercli_app_deinit(on_stack_stopped);
    sd_finish_stop(1);
    CHECK(g_stack_stops == 1 && g_stopped_calls == 1);

    sd_set_start_status(-1);
    CHECK(rendercli_app_init(&none, NULL) == RENDERCLI_E_STACK);
    sd_set_start_status(0);
    CHECK(rendercli_app_init(&none, NULL) == 0);
    CHECK(rendercli_app_shutdown(NULL, NULL) == 0);
    finish();
}

/* Names, texts and the version, for every code an application can see. */
static void case_codes(void) {
    static const struct {
        int code;
        const char *name;
    } rows[] = {
        {RENDERCLI_OK, "RENDERCLI_OK"},
        {RENDERCLI_E_NORENDERER, "RENDERCLI_E_NORENDERER"},
        {RENDERCLI_E_FAILED, "RENDERCLI_E_FAILED"},
        {RENDERCLI_E_NOVALUE, "RENDERCLI_E_NOVALUE"},
        {RENDERCLI_E_TIMEOUT, "RENDERCLI_E_TIMEOUT"},
        {RENDERCLI_E_LOST, "RENDERCLI_E_LOST"},
        {RENDERCLI_E_STOPPED, "RENDERCLI_E_STOPPED"},
        {RENDERCLI_E_QUEUE_FULL, "RENDERCLI_E_QUEUE_FULL"},
        {RENDERCLI_E_INVALID, "RENDERCLI_E_INVALID"},
        {RENDERCLI_E_RUNNING, "RENDERCLI_E_RUNNING"},
        {RENDERCLI_E_STACK, "RENDERCLI_E_STACK"},
        {RENDERCLI_E_FILE, "RENDERCLI_E_FILE"},
        {RENDERCLI_APP_E_NOREPLY, "RENDERCLI_APP_E_NOREPLY"},
        {RENDERCLI_APP_E_TRANSPORT, "RENDERCLI_APP_E_TRANSPORT"},
        {RENDERCLI_APP_E_CANCELLED, "RENDERCLI_APP_E_CANCELLED"},
    };
    size_t i, j;
    char version[32];
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        CHECK_STR(rendercli_err_name(rows[i].code), rows[i].name);
        CHECK(strcmp(rendercli_strerror(rows[i].code), "unknown error") != 0);
        for (j = 0; j < i; ++j) CHECK(rows[i].code != rows[j].code);
    }
    /* The adapter's codes keep the adapter's values. */
    CHECK(RENDERCLI_APP_E_NOREPLY == UPNPAPI_GUPNP_E_TIMEOUT &&
          RENDERCLI_APP_E_TRANSPORT == UPNPAPI_GUPNP_E_TRANSPORT &&
          RENDERCLI_APP_E_CANCELLED == UPNPAPI_GUPNP_E_CANCELLED);
    CHECK_STR(rendercli_err_name(714), "UPNP_ERROR");
    CHECK_STR(rendercli_err_name(-999), "RENDERCLI_E_UNKNOWN");
    CHECK_STR(rendercli_strerror(714), "Illegal MIME-type");
    CHECK_STR(rendercli_strerror(-999), "unknown error");

    CHECK(rendercli_version() == RENDERCLI_VERSION_NUMBER);
    CHECK(rendercli_version() >> 16 == RENDERCLI_VERSION_MAJOR);
    snprintf(version, sizeof version, "%u.%u.%u", rendercli_version() >> 16,
             (rendercli_version() >> 8) & 0xff, rendercli_version() & 0xff);
    CHECK_STR(rendercli_version_string(), version);
    CHECK_STR(rendercli_version_string(), RENDERCLI_VERSION_STRING);
    finish();
}

/* Found and lost: the record, the accessors, the described actions and
 * volume range, and a loss completing what was queued, in order. */
static void case_found(void) {
    static const char *const actions[] = {"Play", "SetNextAVTransportURI", NULL};
    char play[] = "play", volume[] = "volume";
    int low = -1, high = -1;
    void *device = sd_device_new();
    rendercli_app_callbacks callbacks = {0};
    callbacks.found = on_found;
    callbacks.lost = on_lost;
    CHECK(rendercli_app_init(&callbacks, g_network_user) == 0);
    memset(&g_info, 0, sizeof g_info);
    g_info.manufacturer = "Maker";
    g_info.local_address = "192.0.2.1";
    g_info.interface_name = "eth0";
    g_info.volume_min = 0;
    g_info.volume_max = 100;
    sd_device_set_actions(device, actions);
    sd_announce(device, kUdn, "Kitchen", "http://192.0.2.10:49152/d.xml", &g_info);
    CHECK_STR(logged(0), "found uuid:c-renderer 0 Kitchen");
    CHECK_STR(logged(1), "made by Maker 0 192.0.2.1");
    CHECK(g_found_user == g_network_user);
    CHECK(rendercli_app_find(kUdn) == g_found && rendercli_app_find(NULL) == NULL);
    CHECK_STR(rendercli_app_name(g_found), "Kitchen");
    CHECK_STR(rendercli_app_location(g_found), "http://192.0.2.10:49152/d.xml");
    CHECK_STR(rendercli_app_interface_name(g_found), "eth0");
    CHECK(rendercli_app_state_text(g_found) == NULL);
    CHECK(rendercli_app_renderer_has_action(g_found, "SetNextAVTransportURI"));
    CHECK(!rendercli_app_renderer_has_action(g_found, "Next"));
    CHECK(rendercli_app_volume_range(g_found, &low, &high) && low == 0 && high == 100);

    CHECK(rendercli_app_play(g_found, on_done, play) == 0);
    CHECK(rendercli_app_get_volume(g_found, on_volume, volume) == 0);
    sd_lose(device);
    CHECK_STR(logged(2), "play -55 ");
    CHECK_STR(logged(3), "volume -55 volume");
    CHECK_STR(logged(5), "lost uuid:c-renderer 0 ");
    CHECK(rendercli_app_find(kUdn) == NULL);
    CHECK(rendercli_app_shutdown(NULL, NULL) == 0);
    finish();
}

/* Commands: queued back to back, each outcome reaching its own callback in
 * order (the renderer's error among them), and the refusals told apart. */
static void case_command(void) {
    void *device = start_and_announce();
    rendercli_app_renderer *r = g_found;
    rendercli_app_metadata md = {0};
    char set[] = "set", play[] = "play", seek[] = "seek";
    md.title = "Tone";
    md.media_class = RENDERCLI_APP_CLASS_AUDIO;
    g_logged = 0;
    CHECK(rendercli_app_set_uri(r, "http://192.0.2.1:8000/a.wav", &md, on_done, set) == 0);
    CHECK(rendercli_app_play(r, on_done, play) == 0);
    CHECK(rendercli_app_seek(r, 75, on_done, seek) == 0);
    CHECK(sd_action_count() == 1); /* one at a time */
    CHECK_STR(sd_action_name(0), "SetAVTransportURI");
    CHECK_STR(sd_action_arg(0, "CurrentURI"), "http://192.0.2.1:8000/a.wav");
    complete(0, 0, NULL);
    CHECK_STR(sd_action_name(1), "Play");
    complete(1, 0, NULL);
    CHECK_STR(sd_action_name(2), "Seek");
    CHECK_STR(sd_action_arg(2, "Target"), "0:01:15");
    complete(2, 711, NULL);
    CHECK(g_logged == 3);
    CHECK_STR(logged(0), "set 0 ");
    CHECK_STR(logged(1), "play 0 ");
    CHECK_STR(logged(2), "seek 711 ");

    /* Refused: nothing sent, no callback. */
    CHECK(rendercli_app_play(NULL, on_done, play) == RENDERCLI_E_NORENDERER);
    CHECK(rendercli_app_set_uri(NULL, NULL, NULL, on_done, set) == RENDERCLI_E_NORENDERER);
    CHECK(rendercli_app_set_uri(r, NULL, NULL, on_done, set) == RENDERCLI_E_INVALID);
    CHECK(rendercli_app_seek(r, -1, on_done, seek) == RENDERCLI_E_INVALID);
    CHECK(rendercli_app_set_volume(r, 101, on_done, NULL) == RENDERCLI_E_INVALID);
    CHECK(rendercli_app_set_play_mode(r, (rendercli_app_play_mode)99, on_done, NULL) ==
          RENDERCLI_E_INVALID);
    CHECK(sd_action_count() == 3 && g_logged == 3);
    CHECK(play_request("mine")); /* the application's own */
    lose_and_stop(device);
    finish();
}

/* Queries: each value through its typed callback. */
static void case_query(void) {
    static const char *const volume_reply[] = {"CurrentVolume", "42", NULL};
    static const char *const mute_reply[] = {"CurrentMute", "1", NULL};
    static const char *const state_reply[] = {"CurrentTransportState", "PLAYING",
                                              "CurrentTransportStatus", "OK", NULL};
    static const char *const position_reply[] = {"TrackDuration", "0:03:00", "RelTime", "0:01:02",
                                                 NULL};
    const char *media_reply[] = {"CurrentURIMetaData", NULL, NULL};
    char *metadata = data_file("gmediarender_getmediainfo_currenturimetadata.xml");
    void *device = start_and_announce();
    rendercli_app_renderer *r = g_found;
    char v[] = "volume", m[] = "mute", s[] = "state", i[] = "media", p[] = "position";
    media_reply[1] = metadata;
    g_logged = 0;
    CHECK(rendercli_app_get_volume(r, on_volume, v) == 0);
    CHECK(rendercli_app_get_mute(r, on_mute, m) == 0);
    CHECK(rendercli_app_get_transport_state(r, on_state, s) == 0);
    CHECK(rendercli_app_get_media_info(r, on_media, i) == 0);
    CHECK(rendercli_app_get_position(r, on_position, p) == 0);
    complete(0, 0, volume_reply);
    complete(1, 0, mute_reply);
    complete(2, 0, state_reply);
    complete(3, 0, media_reply);
    complete(4, 0, position_reply);
    CHECK_STR(sd_action_name(4), "GetPositionInfo");
    CHECK_STR(logged(0), "volume 0 volume");
    CHECK_STR(logged(1), "  42");
    CHECK_STR(logged(2), "mute 0 muted");
    CHECK_STR(logged(3), "state 0 PLAYING");
    CHECK(strncmp(logged(4), "media 0 ", 8) == 0 && strcmp(logged(4), "media 0 (null)") != 0);
    CHECK_STR(logged(6), "position 0 0:01:02");
    CHECK_STR(logged(7), "  duration 0:03:00");
    CHECK(g_logged == 8);
    free(metadata);
    lose_and_stop(device);
    finish();
}

/* Events: per renderer, to its registration's callbacks and user pointer;
 * nothing once the registration is withdrawn. */
static void case_events(void) {
    char *stopped = data_file("gmediarender_avtransport_lastchange_stopped.xml");
    char *volume = data_file("gmediarender_renderingcontrol_lastchange_volume.xml");
    char *mute = data_file("gmediarender_renderingcontrol_lastchange_mute.xml");
    void *device = start_and_announce();
    rendercli_app_events events = {0};
    char user[] = "kitchen";
    events.transport_state = ev_state;
    events.volume = ev_volume;
    events.mute = ev_mute;
    g_logged = 0;
    CHECK(rendercli_app_watch(g_found, &events, user) == 0);
    sd_event(device, kAvt, "LastChange", stopped);
    sd_event(device, kRcs, "LastChange", volume);
    sd_event(device, kRcs, "LastChange", mute);
    CHECK_STR(logged(0), "event kitchen 0 STOPPED");
    CHECK_STR(logged(1), "event kitchen 30 volume");
    CHECK(strncmp(logged(2), "event kitchen ", 14) == 0 && strstr(logged(2), "mute") != NULL);
    CHECK_STR(rendercli_app_state_text(g_found), "STOPPED");
    CHECK(rendercli_app_watch(g_found, NULL, NULL) == 0);
    sd_event(device, kAvt, "LastChange", stopped);
    CHECK(g_logged == 3);
    CHECK(rendercli_app_watch(NULL, &events, user) == RENDERCLI_E_NORENDERER);
    free(stopped);
    free(volume);
    free(mute);
    lose_and_stop(device);
    finish();
}

#ifdef APP_C_TEST_SERVER
/* Serving local files: every refusal clears *url and has its code; a file
 * and a buffer get URLs on the address the renderer reached us on. */
static void case_serve(void) {
    void *device = start_and_announce();
    const char *url = "untouched";
    char *path;
    CHECK(rendercli_app_serve_file(NULL, "x", NULL, &url) == RENDERCLI_E_NORENDERER && url == NULL);
    url = "untouched";
    CHECK(rendercli_app_serve_buffer(NULL, "x", 1, "x", NULL, &url) == RENDERCLI_E_NORENDERER &&
          url == NULL);
    url = "untouched";
    CHECK(rendercli_app_serve_file_on(NULL, "x", NULL, &url) == RENDERCLI_E_NORENDERER &&
          url == NULL);
    url = "untouched";
    CHECK(rendercli_app_serve_file(g_found, NULL, NULL, &url) == RENDERCLI_E_INVALID &&
          url == NULL);
    url = "untouched";
    CHECK(rendercli_app_serve_buffer(g_found, NULL, 3, "x", NULL, &url) == RENDERCLI_E_INVALID &&
          url == NULL);
    CHECK(rendercli_app_serve_file(g_found, "x", NULL, NULL) == RENDERCLI_E_INVALID);
    /* The renderer reached us on 127.0.0.1 here (the namespace's lo). */
    g_info.local_address = "127.0.0.1";
    sd_lose(device);
    device = sd_device_new();
    sd_announce(device, kUdn, "Kitchen", "http://127.0.0.1:49152/d.xml", &g_info);
    path = malloc(strlen(RC_TEST_DATA_DIR) + 64);
    sprintf(path, "%s/gmediarender_sinkprotocolinfo.txt", RC_TEST_DATA_DIR);
    url = "untouched";
    CHECK(rendercli_app_serve_file(g_found, "/nonexistent/a.wav", "audio/x-wav", &url) ==
              RENDERCLI_E_FILE &&
          url == NULL);
    CHECK(rendercli_app_serve_file(g_found, RC_TEST_DATA_DIR, NULL, &url) == RENDERCLI_E_FILE);
    CHECK(rendercli_app_serve_file(g_found, path, NULL, &url) == 0);
    CHECK(url != NULL && strncmp(url, "http://127.0.0.1:", 17) == 0 &&
          strstr(url, "/gmediarender_sinkprotocolinfo.txt") != NULL);
    CHECK(rendercli_app_serve_buffer(g_found, "abc", 3, "cover.jpg", "image/jpeg", &url) == 0);
    CHECK(url != NULL && strstr(url, "/cover.jpg") != NULL);
    rendercli_app_serve_stop();
    free(path);
    lose_and_stop(device);
    finish();
}
#endif

/* Stop with commands queued: each completes with RENDERCLI_E_STOPPED, in
 * order, before the stop returns; the stop's own completion comes once the
 * stack has stopped, with its user pointer; nothing comes late. */
static void case_stop(void) {
    void *device = start_and_announce();
    char play[] = "play", volume[] = "volume", user[] = "stopping";
    g_logged = 0;
    CHECK(rendercli_app_play(g_found, on_done, play) == 0);
    CHECK(rendercli_app_get_volume(g_found, on_volume, volume) == 0);
    CHECK(rendercli_app_shutdown(on_stopped, user) == 0);
    CHECK(g_logged == 3);
    CHECK_STR(logged(0), "play -56 ");
    CHECK_STR(logged(1), "volume -56 volume");
    CHECK(rendercli_app_find(kUdn) == NULL);
    CHECK(g_stopped_calls == 0);
    sd_finish_stop(0);
    CHECK(g_stopped_calls == 1 && g_stopped_user == user && g_stopped_status == 0);
    /* The late answer of the stopped Play reaches no one. */
    sd_complete(0, 0, NULL);
    vclock_run_all(120);
    CHECK(g_logged == 3 && g_stopped_calls == 1);
    /* The core kept the record; a new start and a loss let it go. */
    CHECK(rendercli_app_init(NULL, NULL) == 0);
    sd_lose(device);
    CHECK(rendercli_app_shutdown(NULL, NULL) == 0);
    finish();
}

static const struct {
    const char *name;
    void (*run)(void);
} kCases[] = {
    {"start", case_start},     {"codes", case_codes}, {"found", case_found},
    {"command", case_command}, {"query", case_query}, {"events", case_events},
    {"stop", case_stop},
#ifdef APP_C_TEST_SERVER
    {"serve", case_serve},
#endif
};

int main(int argc, char **argv) {
    size_t i;
    if (argc != 2) {
        fprintf(stderr, "usage: %s CASE\n", argv[0]);
        return 2;
    }
    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        if (strcmp(argv[1], kCases[i].name) != 0) continue;
        sd_reset();
        vclock_reset(1700000000);
        kCases[i].run();
        printf("app_c_test %s: %d failure(s)\n", argv[1], failures);
        return failures == 0 ? 0 : 1;
    }
    fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
}
