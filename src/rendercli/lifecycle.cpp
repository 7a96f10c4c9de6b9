/*
 * Library state and lifecycle: the callback slots and exported globals,
 * start (rendercli_init) and stop (rendercli_deinit), the stop-completion
 * relay, and the two pass-throughs to the stack's discovery controls.
 *
 * Start stores the callbacks and raises rendercli_running before the stack
 * starts, and stop empties the request list before the stack is asked to
 * stop and clears the callbacks only afterwards, so that handlers the stack
 * runs inside either call see a consistent running library.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"
#include "rendercli/metadata_memo.h"

#include <cstdio>

int rendercli_running = 0;
int dbg_msg_rendercli = -1;
void (*pFktRendererFound)(const char *, void *, const char *, const char *) = nullptr;
void (*pFktRendererLost)(const char *) = nullptr;
void (*pFktRendererTransDurationEvent)(const char *, const char *) = nullptr;

namespace {

constexpr const char kDeviceType[] = "urn:schemas-upnp-org:device:MediaRenderer:1";
constexpr const char kAddressFamily[] = "IPv4";
constexpr const char kProductText[] = "UPnP/1.0 QRX MediaRenderer 1.0";
constexpr size_t kServerTextSize = 256;

rendercli_state g_state{};

}  // namespace

rendercli_state &rc_state() { return g_state; }

void rendercli_reset_callbacks(void) {
    pFktRendererFound = nullptr;
    pFktRendererLost = nullptr;
    g_state.response = nullptr;
    g_state.event = nullptr;
    g_state.trans_state = nullptr;
    g_state.position = nullptr;
    g_state.media_info = nullptr;
    g_state.render_value = nullptr;
    g_state.sink_protocol_info = nullptr;
    g_state.stack_handle = nullptr;
    pFktRendererTransDurationEvent = nullptr;
    rendercli_running = 0;
}

int rendercli_init(const rendercli_callbacks *callbacks) {
    // Fetched before the checks so that even a refused call sets it.
    if (dbg_msg_rendercli < 0) dbg_msg_rendercli = debug_gethandle("rendercli");
    if (callbacks == nullptr || rendercli_running != 0) return -1;

    pFktRendererFound = callbacks->found;
    pFktRendererLost = callbacks->lost;
    pFktRendererTransDurationEvent = callbacks->trans_duration;
    g_state.response = callbacks->response;
    g_state.event = callbacks->event;
    g_state.trans_state = callbacks->trans_state;
    g_state.position = callbacks->position;
    g_state.media_info = callbacks->media_info;
    g_state.render_value = callbacks->render_value;
    g_state.sink_protocol_info = callbacks->sink_protocol_info;
    rendercli_running = 1;

    // The control point's server text. The stack in use names itself, so
    // the text goes nowhere; it is still built, bounded, as it always was.
    char server_text[kServerTextSize] = {};
    const char *host = csock_hostname();
    std::snprintf(server_text, sizeof server_text, "%s %s", host ? host : "", kProductText);
    (void)server_text;

    int status = 0;
    void *stack = UpnpapiCliInitializeEx2(kDeviceType, kAddressFamily, UPNPAPI_CLI_START_FLAGS,
                                          renderer_device_found, renderer_device_lost,
                                          rendercli_event_callback, nullptr, &status);
    g_state.stack_handle = stack;
    if (status == 0) return 0;
    rendercli_reset_callbacks();
    return -1;
}

void rendercli_deinit(UpnpapiCliStopDone done) {
    g_state.deinit_done = done;

    // Detach the whole list first: releasing makes no callback, but the list
    // head must never point at a released node.
    pending_request *node = g_state.requests;
    g_state.requests = nullptr;
    while (node != nullptr) {
        pending_request *next = node->next;
        rendercli_free_request(&node);
        node = next;
    }

    UpnpapiCliDeinitializeAsync(g_state.stack_handle, rendercli_deinit_done, nullptr);
    rendercli_reset_callbacks();
    rc_metadata_memo_clear();
}

int rendercli_deinit_done(void *cookie, int status) {
    // Read at the moment of completion: the latest rendercli_deinit wins.
    UpnpapiCliStopDone done = g_state.deinit_done;
    return done ? done(cookie, status) : 0;
}

int rendercli_trigger_server_search(const char *search_target) {
    return UpnpapiCliRenewDevices(search_target);
}

int rendercli_set_additional_search_urls(const char *const *urls) {
    if (g_state.stack_handle == nullptr) return 0;
    return UpnpapiCliSetAdditionalSearchURLs(g_state.stack_handle, urls);
}
