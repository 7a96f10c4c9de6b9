/*
 * Compiled as C99 with -Wall -Wextra -Werror -pedantic: the public header
 * must be usable from plain C. Includes only what is installed for an
 * application. Also checks a few facts of the C view of the records and
 * runs the smallest lifecycle through the C ABI; every failed check is
 * named with its line.
 */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "rendercli.h"
#include "rendercli_app.h"
#include "rendercli_loop.h"
#include "rendercli_servers.h"

static int failures;

static void check_condition(int ok, const char *what, int line) {
    if (ok) return;
    fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, line, what);
    ++failures;
}
#define CHECK_CONDITION(cond) check_condition((cond) ? 1 : 0, #cond, __LINE__)
#define TEXT_OF(x) #x
#define VALUE_TEXT(x) TEXT_OF(x)

static int responses;
static int founds;

static void on_found(void *user, rendercli_app_renderer *renderer,
                     const rendercli_app_renderer_info *info) {
    (void)user;
    (void)renderer;
    (void)info;
    ++founds;
}

static void on_mute(void *user, int status, bool muted) {
    (void)user;
    (void)status;
    (void)muted;
}

static void on_response(int op, int error, void *owner, const char *udn, int tag) {
    (void)op;
    (void)error;
    (void)owner;
    (void)udn;
    (void)tag;
    ++responses;
}

int main(void) {
    rendercli_callbacks table = {0};
    table.response = on_response;

    CHECK_CONDITION(offsetof(renderer_device, next) == 0);
    CHECK_CONDITION(sizeof(((renderer_device *)0)->track_duration) == 20);
    CHECK_CONDITION(offsetof(varstruct, next) == 0);
    CHECK_CONDITION(RENDERCLI_E_NORENDERER == -50 && RENDERCLI_E_NOVALUE == -53);
    /* The loop's event bits are those of its table's callbacks, one bit each. */
    CHECK_CONDITION((RENDERCLI_LOOP_READABLE | RENDERCLI_LOOP_WRITABLE | RENDERCLI_LOOP_ERROR |
                     RENDERCLI_LOOP_HANGUP) == 15u);
    /* The generated version macros agree with each other. */
    CHECK_CONDITION(strcmp(RENDERCLI_VERSION_STRING,
                           VALUE_TEXT(RENDERCLI_VERSION_MAJOR) "." VALUE_TEXT(
                               RENDERCLI_VERSION_MINOR) "." VALUE_TEXT(RENDERCLI_VERSION_PATCH)) ==
                    0);

    CHECK_CONDITION(rendercli_init(NULL) == -1);
    CHECK_CONDITION(rendercli_init(&table) == 0);
    CHECK_CONDITION(rendercli_running == 1);
    /* No renderer is known: the command is refused before anything is sent. */
    CHECK_CONDITION(rendercli_start_playing((void *)1, "uuid:none", "0", 7) ==
                    RENDERCLI_E_NORENDERER);
    rendercli_deinit(NULL);
    CHECK_CONDITION(rendercli_running == 0);
    CHECK_CONDITION(responses == 0);

    /* The application interface, from C: designated initialisers, bool,
     * the enumeration and the error table. */
    {
        rendercli_app_callbacks app = {0};
        rendercli_app_metadata md = {0};
        rendercli_app_mute_fn mute_done = on_mute;
        app.found = on_found;
        md.title = "t";
        CHECK_CONDITION(rendercli_app_init(&app, NULL) == 0);
        CHECK_CONDITION(rendercli_app_find("uuid:none") == NULL);
        CHECK_CONDITION(rendercli_app_state_text(NULL) == NULL);
        CHECK_CONDITION(rendercli_app_interface_name(NULL) == NULL);
        CHECK_CONDITION(rendercli_app_get_mute(NULL, mute_done, NULL) == RENDERCLI_E_NORENDERER);
        CHECK_CONDITION(rendercli_app_set_uri(NULL, "http://192.0.2.1/a", &md, NULL, NULL) ==
                        RENDERCLI_E_NORENDERER);
        rendercli_app_deinit(NULL);
        CHECK_CONDITION(rendercli_app_search() == RENDERCLI_E_FAILED);
        CHECK_CONDITION(rendercli_running == 0 && founds == 0);
        CHECK_CONDITION(rendercli_strerror(RENDERCLI_E_QUEUE_FULL)[0] != '\0');
        CHECK_CONDITION(rendercli_app_state_name(RENDERCLI_APP_STATE_PLAYING)[0] == 'P');
    }

    printf("c_header_test: %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
