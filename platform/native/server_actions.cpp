/*
 * ContentDirectory actions on a media server (UpnpapiCliServerActionAsync),
 * on the adapter's own SOAP post as the renderers' actions are: the same
 * envelope (every value escaped once as given), the same reading of the
 * reply, the same action timeout, exactly one completion from the loop.
 *
 * The out-arguments are ContentDirectory's own, in the order it defines
 * them; the server's SCPD is not read for them. Each comes escaped once,
 * as the renderers' do, so Result is DIDL-Lite escaped once. An action
 * that gets no HTTP reply at all has the server's description read
 * (server_records.cpp), which loses a server that is gone.
 */
#include <cstring>
#include <string>
#include <vector>

#include "server_records.h"

namespace gupnp_adapter {

struct server_call {
    server_record *rec = nullptr;
    soap_post *post = nullptr;
    unsigned timer = 0;
    unsigned cancelled = 0;
    const char *const *out_names = nullptr;
    UpnpapiCliActionDone done = nullptr;
    void *cookie = nullptr;
};

namespace {

struct directory_action {
    const char *name;
    const char *const *out_names;  // NULL-terminated
};
constexpr const char *kBrowseOut[] = {"Result", "NumberReturned", "TotalMatches", "UpdateID",
                                      nullptr};
constexpr const char *kSearchCapsOut[] = {"SearchCaps", nullptr};
constexpr const char *kSortCapsOut[] = {"SortCaps", nullptr};
constexpr const char *kUpdateIdOut[] = {"Id", nullptr};
constexpr directory_action kActions[] = {
    {"Browse", kBrowseOut},
    {"Search", kBrowseOut},
    {"GetSearchCapabilities", kSearchCapsOut},
    {"GetSortCapabilities", kSortCapsOut},
    {"GetSystemUpdateID", kUpdateIdOut},
};

std::vector<server_call *> g_calls;

void report(server_call *call, int code, varstruct *results) {
    if (call->timer) remove_source(call->timer);
    call->timer = 0;
    if (call->cancelled) remove_source(call->cancelled);
    call->cancelled = 0;
    for (auto it = g_calls.begin(); it != g_calls.end(); ++it) {
        if (*it == call) {
            g_calls.erase(it);
            break;
        }
    }
    server_record *rec = call->rec;
    call->done(rec, call->cookie, code, results);
    server_unref(rec);
    stop_may_complete();
}

void free_call(server_call *call) {
    soap_post_abandon(call->post);
    delete call;
}

int on_timeout(void *data) {
    auto *call = static_cast<server_call *>(data);
    call->timer = 0;
    server_unanswered(call->rec);
    report(call, UPNPAPI_GUPNP_E_TIMEOUT, nullptr);
    free_call(call);
    return kSourceRemove;
}

int on_cancelled(void *data) {
    auto *call = static_cast<server_call *>(data);
    call->cancelled = 0;
    report(call, UPNPAPI_GUPNP_E_CANCELLED, nullptr);
    free_call(call);
    return kSourceRemove;
}

void post_done(void *cookie, int failed, int status, std::string &body) {
    auto *call = static_cast<server_call *>(cookie);
    if (failed) server_unanswered(call->rec);
    std::vector<std::string> out_names;
    for (const char *const *n = call->out_names; *n; ++n) out_names.emplace_back(*n);
    std::vector<std::string> names, texts;
    const int code =
        failed ? UPNPAPI_GUPNP_E_TRANSPORT : read_reply(status, body, out_names, &names, &texts);
    std::vector<varstruct> nodes(names.size());
    for (size_t i = 0; i < nodes.size(); i++) {
        nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        nodes[i].name = names[i].data();
        nodes[i].value = texts[i].data();
    }
    report(call, code, nodes.empty() ? nullptr : nodes.data());
    free_call(call);
}

}  // namespace

unsigned server_actions_in_flight() { return unsigned(g_calls.size()); }

void cancel_server_calls() {
    for (server_call *c : g_calls) {
        soap_post_abandon(c->post);
        c->post = nullptr;
        if (!c->cancelled) c->cancelled = add_idle(on_cancelled, c);
    }
}

}  // namespace gupnp_adapter

using namespace gupnp_adapter;

extern "C" int UpnpapiCliServerActionAsync(void *server, const char *action, const varstruct *args,
                                           UpnpapiCliActionDone done, void *cookie) {
    if (!stack().running || !action || !done) return -1;
    server_record *rec = server_from_handle(server);
    if (!rec) return -1;
    const directory_action *known = nullptr;
    for (const auto &a : kActions)
        if (std::strcmp(a.name, action) == 0) known = &a;
    if (!known) return -1;

    const std::string &type = rec->desc.directory_type;
    const std::string body = envelope(action, type, args, false);
    const std::string soap_action = type + "#" + action;
    auto *call = new server_call;
    call->rec = rec;
    call->out_names = known->out_names;
    call->done = done;
    call->cookie = cookie;
    server_ref(rec);
    g_calls.push_back(call);
    call->timer = add_timeout_ms(action_timeout_ms(), on_timeout, call);
    call->post = soap_post_start(rec->desc.control_url.c_str(), soap_action, body,
                                 rec->user_agent.empty() ? nullptr : rec->user_agent.c_str(),
                                 post_done, call);
    return 0;
}
