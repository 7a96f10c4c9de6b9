/*
 * Server handles: one per server the stack reports while the application
 * watches, listed in order of discovery and at most RENDERCLI_SERVERS_MAX.
 * A handle that is lost or released leaves the list at once, so it is
 * never found again, but its record stays until every caller further up
 * the stack that still holds it has returned (a callback may stop the
 * library while the code that called it still runs).
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rendercli_servers/servers_private.h"
#include "upnpapi_servers.h"

namespace servers {
namespace {

struct watch_state {
    bool watching = false;
    rendercli_server_callbacks callbacks{};
    void *user = nullptr;
    std::vector<rendercli_server *> list;
};
watch_state &state() {
    static watch_state s;
    return s;
}

const char *or_null(const std::string &text) { return text.empty() ? nullptr : text.c_str(); }

void refresh_info(rendercli_server *s) {
    s->info.udn = s->udn.c_str();
    s->info.name = or_null(s->name);
    s->info.manufacturer = or_null(s->manufacturer);
    s->info.model_name = or_null(s->model_name);
    s->info.model_number = or_null(s->model_number);
    s->info.icon_url = or_null(s->icon_url);
    s->info.location = s->location.c_str();
}

void set(std::string *slot, const char *text) {
    if (text == nullptr) return;
    slot->assign(text, strnlen(text, RENDERCLI_SERVER_TEXT_MAX));
}

// Takes the server off the list and ends its calls; the record goes once
// no caller holds it.
void unlist(rendercli_server *s, int status) {
    if (s->dead) return;
    s->dead = true;
    auto &list = state().list;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == s) {
            list.erase(it);
            break;
        }
    hold(s);
    end_calls(s, status);
    release(s);
}

void on_found(void *, void *stack, const UpnpapiCliServerDesc *desc) {
    if (!state().watching || desc == nullptr || desc->udn == nullptr || *desc->udn == '\0') return;
    if (by_stack_handle(stack) != nullptr) return;
    for (rendercli_server *s : state().list)
        if (s->udn == desc->udn) return;  // one handle per UDN
    if (state().list.size() >= RENDERCLI_SERVERS_MAX) return;
    auto *s = new rendercli_server();
    s->stack = stack;
    set(&s->udn, desc->udn);
    set(&s->name, desc->friendly_name);
    set(&s->manufacturer, desc->manufacturer);
    set(&s->model_name, desc->model_name);
    set(&s->model_number, desc->model_number);
    set(&s->icon_url, desc->icon_url);
    set(&s->location, desc->location);
    refresh_info(s);
    state().list.push_back(s);
    if (state().callbacks.found == nullptr) return;
    hold(s);
    state().callbacks.found(state().user, s, &s->info);
    release(s);
}

void on_lost(void *, void *stack) {
    rendercli_server *s = by_stack_handle(stack);
    if (s == nullptr) return;
    hold(s);
    unlist(s, RENDERCLI_E_LOST);
    if (state().callbacks.lost != nullptr) state().callbacks.lost(state().user, s);
    release(s);
}

// SystemUpdateID is a ui4; anything else is no number.
long long update_id(const char *text) {
    if (text == nullptr || *text < '0' || *text > '9' || std::strlen(text) > 10) return -1;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' && value <= 0xFFFFFFFFull ? static_cast<long long>(value) : -1;
}

void on_event(void *, void *stack, const char *variable, const char *value) {
    rendercli_server *s = by_stack_handle(stack);
    if (s == nullptr || variable == nullptr || state().callbacks.update == nullptr) return;
    rendercli_server_update update{-1, nullptr};
    std::string ids;
    if (std::strcmp(variable, "SystemUpdateID") == 0) {
        update.system_update_id = update_id(value);
        if (update.system_update_id < 0) return;
    } else if (std::strcmp(variable, "ContainerUpdateIDs") == 0) {
        set(&ids, value != nullptr ? value : "");
        update.container_update_ids = ids.c_str();
    } else {
        return;
    }
    hold(s);
    state().callbacks.update(state().user, s, &update);
    release(s);
}

}  // namespace

rendercli_server *by_stack_handle(void *stack) {
    for (rendercli_server *s : state().list)
        if (s->stack == stack) return s;
    return nullptr;
}

bool listed(const rendercli_server *server) {
    if (server == nullptr || server->dead) return false;
    for (const rendercli_server *s : state().list)
        if (s == server) return true;
    return false;
}

void hold(rendercli_server *server) { ++server->holds; }

void release(rendercli_server *server) {
    if (--server->holds == 0 && server->dead) delete server;
}

bool app_running() { return rc_app_running(); }

// Every server leaves, without a lost callback.
void release_all(int status) {
    while (!state().list.empty()) {
        rendercli_server *s = state().list.front();
        hold(s);
        unlist(s, status);
        release(s);
    }
}

}  // namespace servers

extern "C" void rc_servers_stop(void) {
    auto &s = servers::state();
    const bool watching = s.watching;
    s.watching = false;
    s.callbacks = {};
    s.user = nullptr;
    servers::end_plays(RENDERCLI_E_STOPPED);
    servers::end_calls(nullptr, RENDERCLI_E_STOPPED);
    servers::release_all(RENDERCLI_E_STOPPED);
    if (watching && UpnpapiCliWatchServers != nullptr)
        UpnpapiCliWatchServers(nullptr, nullptr, nullptr, nullptr);
}

extern "C" int rendercli_servers_watch(const rendercli_server_callbacks *callbacks, void *user) {
    auto &s = servers::state();
    if (!servers::app_running() || UpnpapiCliWatchServers == nullptr) return RENDERCLI_E_FAILED;
    if (callbacks == nullptr) {
        s.watching = false;
        s.callbacks = {};
        s.user = nullptr;
        servers::release_all(RENDERCLI_E_STOPPED);
        UpnpapiCliWatchServers(nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    s.callbacks = *callbacks;
    s.user = user;
    if (s.watching) return 0;  // the stack's watch stays; only ours changed
    s.watching = true;
    if (UpnpapiCliWatchServers(servers::on_found, servers::on_lost, servers::on_event, nullptr) !=
        0) {
        s.watching = false;
        s.callbacks = {};
        return RENDERCLI_E_FAILED;
    }
    return 0;
}

extern "C" rendercli_server *rendercli_server_find(const char *udn) {
    if (udn == nullptr) return nullptr;
    for (rendercli_server *s : servers::state().list)
        if (s->udn == udn) return s;
    return nullptr;
}

extern "C" rendercli_server *rendercli_server_at(size_t index) {
    const auto &list = servers::state().list;
    return index < list.size() ? list[index] : nullptr;
}

extern "C" const rendercli_server_info *rendercli_server_info_of(const rendercli_server *server) {
    return server != nullptr ? &server->info : nullptr;
}
