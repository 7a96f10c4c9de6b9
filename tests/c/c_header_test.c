/*
 * Compiled as C99 with -Wall -Wextra -Werror -pedantic: the public header
 * must be usable from plain C. Also checks a few facts of the C view of the
 * records and runs the smallest lifecycle through the C ABI.
 */
#include <stddef.h>
#include <stdio.h>

#include "rendercli.h"
#include "upnpapi_cli.h"

static int responses;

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

    printf("c_header_test: %d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
