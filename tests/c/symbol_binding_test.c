/*
 * An application that defines functions of its own under names that
 * librendercli.so.1 exports without the library's prefix (play_request,
 * renderer_device_find_by_udn, ...). Its definitions win for its own
 * calls, but the library must keep calling its own: otherwise
 * rendercli_start_playing runs the application's play_request, or finds no
 * renderer through the application's renderer_device_find_by_udn.
 *
 * No renderer is needed. The program plays the stack for the registry:
 * it hands renderer_device_found a handle that the stack adapter does not
 * know, so every action for it is refused at submission, before anything
 * goes on the wire, and the command reports that at once through response
 * with RENDERCLI_E_FAILED. Run inside a private network namespace (the
 * library's start brings the stack up).
 */
#include <glib.h>
#include <stdio.h>
#include <string.h>

#include "rendercli.h"
#include "upnpapi_cli.h"

/* ---- the application's own functions with the library's names ---- */

static int clashes_called;

int play_request(void *device, const char *instance_id) {
    (void)device;
    (void)instance_id;
    clashes_called++;
    return -9001;
}

renderer_device *renderer_device_find_by_udn(const char *udn) {
    (void)udn;
    clashes_called++;
    return NULL;
}

renderer_device *renderer_device_find_by_handle(void *device) {
    (void)device;
    clashes_called++;
    return NULL;
}

varstruct *rendercli_alloc_varstruct(varstruct **head, const char *name, const char *value) {
    (void)head, (void)name, (void)value;
    clashes_called++;
    return NULL;
}

/* ---- what the library reports ---- */

static const char kUdn[] = "uuid:binding-test";
static int found_calls, lost_calls, stopped;
static int last_op, last_error, last_tag, responses;

static void on_found(const char *udn, void *passthrough, const char *name, const char *location) {
    (void)passthrough, (void)name, (void)location;
    found_calls += strcmp(udn, kUdn) == 0;
}

static void on_lost(const char *udn) { lost_calls += strcmp(udn, kUdn) == 0; }

static void on_response(int op, int error, void *owner, const char *udn, int tag) {
    (void)owner;
    if (strcmp(udn, kUdn) != 0) return;
    responses++;
    last_op = op;
    last_error = error;
    last_tag = tag;
}

static int on_stopped(void *cookie, int status) {
    (void)cookie, (void)status;
    stopped = 1;
    return 0;
}

/* Quits once the stop is reported, or after about 10 seconds. */
static gboolean wait_for_stop(gpointer loop) {
    static int ticks;
    if (!stopped && ++ticks < 1000) return G_SOURCE_CONTINUE;
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

int main(void) {
    /* The application's definitions are in effect for its own calls, so
     * the library would reach them too if it called through the exported
     * names. */
    check(play_request(NULL, "0") == -9001 && clashes_called == 1,
          "the application's own play_request answers its own call");
    clashes_called = 0;

    rendercli_callbacks callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.found = on_found;
    callbacks.lost = on_lost;
    callbacks.response = on_response;
    if (rendercli_init(&callbacks) != 0) {
        fprintf(stderr, "FAILED: rendercli_init\n");
        return 1;
    }

    static int unknown_device; /* a handle the stack adapter never issued */
    UpnpapiCliDeviceDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.udn = kUdn;
    desc.location = "http://127.0.0.1:49152/description.xml";
    desc.accepted = 1;
    renderer_device_found(&unknown_device, &desc);
    check(found_calls == 1, "the renderer is recorded and reported");

    int owner = 0;
    check(rendercli_start_playing(&owner, kUdn, "0", 7) == 0,
          "rendercli_start_playing finds the renderer");
    check(responses == 1 && last_op == -RENDERCLI_OP_PLAY && last_error == RENDERCLI_E_FAILED &&
              last_tag == 7,
          "Play is built by the library and refused by the stack: (-2, -52)");

    check(rendercli_set_url(&owner, kUdn, "0", "http://127.0.0.1/a.mp3", NULL, NULL, "Title", NULL,
                            NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 8) == 0,
          "rendercli_set_url finds the renderer");
    check(responses == 2 && last_op == -RENDERCLI_OP_SET_URL && last_error == RENDERCLI_E_FAILED &&
              last_tag == 8,
          "SetAVTransportURI is built by the library and refused by the stack: (-1, -52)");

    check(renderer_device_get_udn_by_handle(&unknown_device) != NULL &&
              strcmp(renderer_device_get_udn_by_handle(&unknown_device), kUdn) == 0,
          "the library's handle lookup answers for renderer_device_get_udn_by_handle");
    renderer_device_lost(&unknown_device, NULL);
    check(lost_calls == 1, "the renderer is lost");

    check(clashes_called == 0, "the library never called the application's functions");

    /* Stop, and let the loop deliver the stop's completion (bounded). */
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);
    rendercli_deinit(on_stopped);
    g_timeout_add(10, wait_for_stop, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    check(stopped, "the stop is reported");

    if (failures == 0) printf("symbol binding: the library calls its own functions\n");
    return failures == 0 ? 0 : 1;
}
