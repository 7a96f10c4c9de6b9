/*
 * Compiled as C99 with -Wall -Wextra -Werror -pedantic: the public header
 * must be usable from plain C. Also checks a few facts of the C view of the
 * records and runs the smallest lifecycle through the C ABI.
 */
#include <stddef.h>
#include <stdio.h>

#include "rendercli.h"
#include "rendercli_app.h"
#include "upnpapi_cli.h"

static int responses;
static int founds;

static void on_found(void *user, rendercli_app_renderer *renderer,
                     const rendercli_app_renderer_info *info) {
    (void)user; (void)renderer; (void)info;
    ++founds;
}

static void on_mute(void *user, int status, bool muted) {
    (void)user; (void)status; (void)muted;
}

static void on_response(int op, int error, void *owner, const char *udn, int tag) {
    (void)op; (void)error; (void)owner; (void)udn; (void)tag;
    ++responses;
}

int main(void) {
    rendercli_callbacks table = {0};
    int failures = 0;
    table.response = on_response;

    if (offsetof(renderer_device, next) != 0) ++failures;
    if (sizeof(((renderer_device *)0)->track_duration) != 20) ++failures;
    if (offsetof(varstruct, next) != 0) ++failures;
    if (RENDERCLI_E_NORENDERER != -50 || RENDERCLI_E_NOVALUE != -53) ++failures;

    if (rendercli_init(NULL) != -1) ++failures;
    if (rendercli_init(&table) != 0) ++failures;
    if (rendercli_running != 1) ++failures;
    /* No renderer is known: the command is refused before anything is sent. */
    if (rendercli_start_playing((void *)1, "uuid:none", "0", 7) != RENDERCLI_E_NORENDERER) ++failures;
    rendercli_deinit(NULL);
    if (rendercli_running != 0) ++failures;
    if (responses != 0) ++failures;

    /* The application interface, from C: designated initialisers, bool,
     * the enumeration and the error table. */
    {
        rendercli_app_callbacks app = {0};
        rendercli_app_metadata md = {0};
        rendercli_app_mute_fn mute_done = on_mute;
        app.found = on_found;
        md.title = "t";
        if (rendercli_app_init(&app, NULL) != 0) ++failures;
        if (rendercli_app_find("uuid:none") != NULL) ++failures;
        if (rendercli_app_get_mute(NULL, mute_done, NULL) != RENDERCLI_E_NORENDERER) ++failures;
        if (rendercli_app_set_uri(NULL, "http://192.0.2.1/a", &md, NULL, NULL) != RENDERCLI_E_NORENDERER)
            ++failures;
        rendercli_app_deinit(NULL);
        if (rendercli_running != 0 || founds != 0) ++failures;
        if (rendercli_strerror(RENDERCLI_E_QUEUE_FULL)[0] == '\0') ++failures;
        if (rendercli_app_state_name(RENDERCLI_APP_STATE_PLAYING)[0] != 'P') ++failures;
    }

    printf("c_header_test: %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
