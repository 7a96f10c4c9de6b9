/*
 * Renderer handles: one per renderer record the core reports, listed in
 * order of discovery. A handle that is lost or stopped leaves the list at
 * once (so it is never found again) but its block stays until every caller
 * further up the stack that still holds it has returned: a completion
 * callback may stop the library while the queue that called it is still
 * running.
 */
#include <cstring>

#include "app_private.h"

#include "upnpapi_gupnp.h"

app_state &app() {
    static app_state state;
    return state;
}

namespace {

void free_renderer(rendercli_app_renderer *r) {
    rc_free(r->udn);
    rc_free(r->name);
    rc_free(r->location);
    rc_free(r->manufacturer);
    rc_free(r->model_name);
    rc_free(r->local_address);
    rc_free(r->interface_name);
    rc_free(r);
}

char *copy_or_null(const char *text) { return text != nullptr ? rc_strdup(text) : nullptr; }

void unlist(rendercli_app_renderer *r) {
    for (rendercli_app_renderer **link = &app().renderers; *link != nullptr;
         link = &(*link)->next) {
        if (*link == r) {
            *link = r->next;
            r->next = nullptr;
            return;
        }
    }
}

}  // namespace

rendercli_app_renderer *app_renderer_add(const char *udn, const char *name, const char *location,
                                         const void *passthrough) {
    auto *r = static_cast<rendercli_app_renderer *>(rc_calloc(1, sizeof(rendercli_app_renderer)));
    if (r == nullptr) return nullptr;
    // The pass-through value is the adapter's description record; the test
    // double hands over the same record, or none.
    const auto *info = static_cast<const upnpapi_gupnp_device_info *>(passthrough);
    r->udn = rc_strdup(udn);
    r->location = rc_strdup(location != nullptr ? location : "");
    r->name = copy_or_null(name);
    r->volume_min = 0;
    r->volume_max = 65535;
    if (info != nullptr && info->volume_min >= 0 && info->volume_max > 0 &&
        info->volume_min <= info->volume_max && info->volume_max <= 65535) {
        r->volume_min = info->volume_min;
        r->volume_max = info->volume_max;
        r->volume_known = true;
    }
    if (info != nullptr) {
        r->manufacturer = copy_or_null(info->manufacturer);
        r->model_name = copy_or_null(info->model_name);
        r->local_address = copy_or_null(info->local_address);
        r->interface_name = copy_or_null(info->interface_name);
    }
    if (r->udn == nullptr || r->location == nullptr) {
        free_renderer(r);
        return nullptr;
    }
    rendercli_app_renderer **link = &app().renderers;
    while (*link != nullptr) link = &(*link)->next;
    *link = r;
    return r;
}

rendercli_app_renderer *app_renderer_by_udn(const char *udn) {
    if (udn == nullptr) return nullptr;
    for (rendercli_app_renderer *r = app().renderers; r != nullptr; r = r->next)
        if (std::strcmp(r->udn, udn) == 0) return r;
    return nullptr;
}

void app_hold(rendercli_app_renderer *r) { ++r->holds; }

void app_release(rendercli_app_renderer *r) {
    if (--r->holds == 0 && r->dead) free_renderer(r);
}

void app_renderer_end(rendercli_app_renderer *r, int status) {
    if (r->dead) return;
    r->dead = true;
    unlist(r);
    app_hold(r);
    // A play of a server's object on it ends before its commands do.
    if (rc_servers_renderer_end != nullptr) rc_servers_renderer_end(r, status);
    rendercli_remove_timeout(&r->tick_timer);
    app_outcome outcome{};
    outcome.status = status;
    // The command in flight first, then the queue in order; each is taken
    // off before its callback, which may queue nothing more (dead).
    while (r->in_flight != nullptr || r->head != nullptr) {
        app_command *cmd = r->in_flight;
        if (cmd != nullptr) {
            r->in_flight = nullptr;
            // Its core request, if any, must not complete a later command.
            if (app_core_request_pending(cmd->serial))
                rendercli_delete_request(
                    reinterpret_cast<void *>(static_cast<uintptr_t>(cmd->serial)));
        } else {
            cmd = r->head;
            r->head = cmd->next;
            if (r->head == nullptr) r->tail = nullptr;
        }
        --r->count;
        app_trace(r, cmd, status);
        app_deliver(cmd, outcome);
        app_command_free(cmd);
    }
    app_release(r);
}

void app_note_state_text(const char *udn, const char *text, size_t length) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r == nullptr) return;
    std::memcpy(r->state_text, text, length);
    r->state_text[length] = '\0';
    r->has_state_text = true;
}

extern "C" rendercli_app_renderer *rendercli_app_find(const char *udn) {
    return app_renderer_by_udn(udn);
}

extern "C" int rendercli_app_watch(rendercli_app_renderer *renderer,
                                   const rendercli_app_events *events, void *user) {
    if (renderer == nullptr) return RENDERCLI_E_NORENDERER;
    renderer->events = events != nullptr ? *events : rendercli_app_events{};
    renderer->events_user = user;
    return 0;
}

extern "C" const char *rendercli_app_udn(const rendercli_app_renderer *renderer) {
    return renderer != nullptr ? renderer->udn : nullptr;
}

extern "C" const char *rendercli_app_name(const rendercli_app_renderer *renderer) {
    return renderer != nullptr ? renderer->name : nullptr;
}

extern "C" const char *rendercli_app_location(const rendercli_app_renderer *renderer) {
    return renderer != nullptr ? renderer->location : nullptr;
}

extern "C" const char *rendercli_app_interface_name(const rendercli_app_renderer *renderer) {
    return renderer != nullptr ? renderer->interface_name : nullptr;
}

extern "C" int rendercli_app_search(void) {
    if (!app().running) return RENDERCLI_E_FAILED;
    return rendercli_trigger_server_search(nullptr) == 0 ? 0 : RENDERCLI_E_FAILED;
}

extern "C" const char *rendercli_app_state_text(const rendercli_app_renderer *renderer) {
    return renderer != nullptr && renderer->has_state_text ? renderer->state_text : nullptr;
}

extern "C" bool rendercli_app_renderer_has_action(const rendercli_app_renderer *renderer,
                                                  const char *action) {
    if (renderer == nullptr || action == nullptr || !app().running || renderer->dead) return false;
    renderer_device *record = renderer_device_find_by_udn(renderer->udn);
    return record != nullptr && UpnpapiCliDeviceOffersAction(record->handle, action) == 1;
}

extern "C" bool rendercli_app_volume_range(const rendercli_app_renderer *renderer, int *minimum,
                                           int *maximum) {
    const bool known = renderer != nullptr && renderer->volume_known;
    if (minimum != nullptr) *minimum = known ? renderer->volume_min : 0;
    if (maximum != nullptr) *maximum = known ? renderer->volume_max : 65535;
    return known;
}

extern "C" bool rc_app_running(void) { return app().running; }
