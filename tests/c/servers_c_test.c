/*
 * The media-server interface driven from C99 (-pedantic, every warning an
 * error) through its callbacks, on the stack double and the virtual clock:
 * one case per group, named on the command line (servers, browse, play).
 * It includes the installed headers only, rendercli_servers.h and the
 * application header it stands on, and declares the double and the clock
 * for itself, as app_c_test.c does. Every case ends with the library
 * stopped and checks that no tracked block is left and the double saw no
 * misuse.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rendercli_servers.h"

/* ---- the stack double and the virtual clock ---- */
void sd_reset(void);
void *sd_device_new(void);
void sd_announce(void *device, const char *udn, const char *friendly_name, const char *location,
                 void *passthrough);
void sd_lose(void *device);
void sd_complete(size_t index, int error, const char *const *results);
size_t sd_complete_outstanding(int error);
size_t sd_action_count(void);
const char *sd_action_name(size_t index);
const char *sd_action_arg(size_t index, const char *name);
size_t sd_stop_calls(void);
int sd_stop_pending(size_t index);
void sd_finish_stop(size_t index);
size_t sd_misuse_count(void);
const char *sd_last_misuse(void);
void *sd_server_new(void);
int sd_server_announce_named(void *server, const char *udn, const char *friendly_name);
int sd_server_lose(void *server);
int sd_server_event(void *server, const char *variable, const char *value);
int sd_server_script_browse(void *server, const char *object_id, const char *browse_flag,
                            const char *starting_index, const char *didl_path,
                            const char *total_matches, const char *update_id);
size_t sd_server_answer(void);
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

static const char kServerUdn[] = "uuid:c-server";

/* ---- what the callbacks saw ---- */
#define LOG_LINES 16
static char g_log[LOG_LINES][256];
static int g_logged;

static void note(const char *fmt, const char *a, long long n, const char *b) {
    if (g_logged == LOG_LINES) return;
    snprintf(g_log[g_logged++], sizeof g_log[0], fmt, a != NULL ? a : "(null)", n,
             b != NULL ? b : "(null)");
}
static const char *logged(int index) { return index < g_logged ? g_log[index] : ""; }

static rendercli_server *g_found;
static void on_found(void *user, rendercli_server *server, const rendercli_server_info *info) {
    g_found = server;
    note("found %s %lld %s", info->udn, user != NULL, info->name);
}
static void on_lost(void *user, rendercli_server *server) {
    (void)user;
    note("lost %s %lld %s", rendercli_server_info_of(server)->udn, 0, "");
}
static void on_update(void *user, rendercli_server *server, const rendercli_server_update *u) {
    (void)user;
    (void)server;
    note("update %s %lld %s", "", u->system_update_id, u->container_update_ids);
}
static void on_text(void *user, int status, const char *text) {
    note("%s %lld %s", (const char *)user, status, text);
}
static void on_page(void *user, int status, const rendercli_server_page *page) {
    size_t i;
    note("%s %lld %s", (const char *)user, status, "");
    if (status != 0) return;
    for (i = 0; i < page->count; ++i) {
        const rendercli_object *o = &page->objects[i];
        note("object %s %lld %s", o->id, o->res_count, o->title);
        if (o->res_count > 0) note("res %s %lld %s", o->res[0].uri, o->res[0].size, o->artist);
    }
}
static void on_play(void *user, int status, const rendercli_server_play_report *r) {
    note("%s %lld %s", (const char *)user, status, r != NULL ? r->uri : NULL);
    if (r != NULL) note("chosen %s %lld %s", r->object_id, (long)r->match, r->reason);
}

static char g_user[] = "network";
static void *g_server;
static void *g_renderer_device;

/* The library started, a renderer and a server announced. */
static void start(void) {
    rendercli_server_callbacks callbacks = {0};
    callbacks.found = on_found;
    callbacks.lost = on_lost;
    callbacks.update = on_update;
    CHECK(rendercli_app_init(NULL, NULL) == 0);
    CHECK(rendercli_servers_watch(&callbacks, g_user) == 0);
    g_renderer_device = sd_device_new();
    sd_announce(g_renderer_device, "uuid:c-renderer", "Kitchen", "http://192.0.2.10:49152/d.xml",
                NULL);
    g_server = sd_server_new();
    CHECK(sd_server_announce_named(g_server, kServerUdn, "Rock & <Roll> 'n' \"Caf\xc3\xa9\"") == 1);
    CHECK(g_found != NULL && rendercli_server_find(kServerUdn) == g_found);
}

/* The renderer lost while the library runs (so the core forgets it too),
 * then the stop. */
static void finish(void) {
    size_t i;
    sd_lose(g_renderer_device);
    CHECK(rendercli_app_shutdown(NULL, NULL) == 0);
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

/* The index of the latest action of this name. */
static size_t last_action(const char *name) {
    size_t i = sd_action_count();
    while (i-- > 0)
        if (strcmp(sd_action_name(i), name) == 0) return i;
    return (size_t)-1;
}

/* ---- the cases ---- */

/* Found with the name intact, updated, lost; the watch refused while the
 * library is stopped. */
static void case_servers(void) {
    const rendercli_server_info *info;
    rendercli_server_callbacks none = {0};
    CHECK(rendercli_servers_watch(&none, NULL) == RENDERCLI_E_FAILED);
    start();
    CHECK_STR(logged(0), "found uuid:c-server 1 Rock & <Roll> 'n' \"Caf\xc3\xa9\"");
    info = rendercli_server_info_of(g_found);
    CHECK_STR(info->location, "http://192.0.2.20:8200/rootDesc.xml");
    CHECK(info->manufacturer == NULL && info->icon_url == NULL);
    CHECK(rendercli_server_at(0) == g_found && rendercli_server_at(1) == NULL);
    sd_server_event(g_server, "SystemUpdateID", "4294967295");
    sd_server_event(g_server, "ContainerUpdateIDs", "0,12");
    CHECK_STR(logged(1), "update  4294967295 (null)");
    CHECK_STR(logged(2), "update  -1 0,12");
    sd_server_lose(g_server);
    CHECK_STR(logged(3), "lost uuid:c-server 0 ");
    CHECK(rendercli_server_find(kServerUdn) == NULL);
    finish();
}

/* A real capture through Browse, the capabilities, and a call refused. */
static void case_browse(void) {
    static char browse[] = "browse", caps[] = "caps";
    char path[512];
    const char *sort_caps[] = {"SortCaps", "dc:title,upnp:album", NULL};
    start();
    g_logged = 0;
    snprintf(path, sizeof path, "%s/media_servers/minidlna_browse_all_music.didl",
             RC_TEST_DATA_DIR);
    CHECK(sd_server_script_browse(g_server, "1$4", "BrowseDirectChildren", "0", path, NULL, NULL) ==
          0);
    CHECK(rendercli_server_browse(g_found, "1$4", RENDERCLI_BROWSE_CHILDREN, NULL, 0, 10, NULL,
                                  on_page, browse) == 0);
    CHECK_STR(sd_action_arg(sd_action_count() - 1, "RequestedCount"), "10");
    CHECK(sd_server_answer() == 1);
    CHECK_STR(logged(0), "browse 0 ");
    CHECK_STR(logged(1), "object 1$4$0 1 Tone A & B");
    CHECK_STR(logged(2), "res http://192.0.2.1:8200/MediaItems/22.wav 88244 (null)");
    CHECK_STR(logged(3), "object 1$4$1 1 Zürich <live>");
    CHECK(rendercli_server_sort_capabilities(g_found, on_text, caps) == 0);
    sd_complete(sd_action_count() - 1, 0, sort_caps);
    CHECK_STR(logged(g_logged - 1), "caps 0 dc:title,upnp:album");
    CHECK(rendercli_server_browse(g_found, NULL, 0, NULL, 0, 0, NULL, on_page, browse) ==
          RENDERCLI_E_INVALID);
    finish();
}

/* An item of a capture played on the renderer: its res, the server's own
 * metadata, Play, one outcome with the choice. */
static void case_play(void) {
    static char play[] = "play";
    char path[512];
    const char *sink[] = {"Source", "", "Sink", "http-get:*:audio/x-wav:*", NULL};
    size_t set;
    rendercli_app_renderer *renderer;
    start();
    g_logged = 0;
    renderer = rendercli_app_find("uuid:c-renderer");
    snprintf(path, sizeof path, "%s/media_servers/minidlna_browse_all_music.didl",
             RC_TEST_DATA_DIR);
    CHECK(sd_server_script_browse(g_server, "1$4$1", "BrowseMetadata", NULL, path, NULL, NULL) ==
          0);
    CHECK(rendercli_server_play(renderer, g_found, "1$4$1", 0, on_play, NULL, play) == 0);
    CHECK(sd_server_answer() == 1);
    vclock_advance(1);
    sd_complete(last_action("GetProtocolInfo"), 0, sink);
    vclock_advance(1);
    set = last_action("SetAVTransportURI");
    CHECK_STR(sd_action_arg(set, "CurrentURI"), "http://192.0.2.1:8200/MediaItems/23.wav");
    CHECK(strstr(sd_action_arg(set, "CurrentURIMetaData"), "<item id=\"1$4$1\"") != NULL);
    sd_complete(set, 0, NULL);
    vclock_advance(1);
    sd_complete(last_action("Play"), 0, NULL);
    vclock_advance(1);
    CHECK_STR(logged(0), "play 0 http://192.0.2.1:8200/MediaItems/23.wav");
    CHECK_STR(logged(1), "chosen 1$4$1 1 the renderer accepts its type");
    CHECK(g_logged == 2);
    finish();
}

static const struct {
    const char *name;
    void (*run)(void);
} kCases[] = {
    {"servers", case_servers},
    {"browse", case_browse},
    {"play", case_play},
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
        printf("servers_c_test %s: %d failure(s)\n", argv[1], failures);
        return failures == 0 ? 0 : 1;
    }
    fprintf(stderr, "no case %s\n", argv[1]);
    return 2;
}
