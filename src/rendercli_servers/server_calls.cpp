/*
 * ContentDirectory calls: Browse, Search and the two capability queries.
 * Each accepted call is a record with a serial, the stack's cookie, and a
 * timer of RENDERCLI_SERVER_TIMEOUT_SECONDS; its one outcome is whichever
 * comes first of the stack's completion, the timer, the server's loss and
 * the library's stop. A completion that finds no record (its call already
 * ended) is dropped. The record leaves the list before its callback runs,
 * so a callback may make new calls, or stop everything.
 *
 * The stack hands the out-arguments escaped once, as on the wire; the
 * Result document is unescaped here into a buffer of its own, and read no
 * further than RENDERCLI_SERVER_DIDL_MAX bytes.
 */
#include <cstring>
#include <memory>
#include <string>

#include "rendercli_servers/object_page.h"
#include "rendercli_servers/servers_private.h"
#include "upnpapi_cli.h"
#include "upnpapi_servers.h"

#define RC_MODULE "rendercli_servers"
#include "rendercli_private.h"

namespace servers {
namespace {

enum class call_kind { browse, search, search_caps, sort_caps };

struct call {
    uint64_t serial = 0;
    rendercli_server *server = nullptr;
    call_kind kind = call_kind::browse;
    rendercli_server_page_fn page_done = nullptr;
    rendercli_server_text_fn text_done = nullptr;
    void *user = nullptr;
    void *timer = nullptr;
};

struct calls_state {
    std::vector<call *> list;  // in the order they were made
    uint64_t next_serial = 1;
};
calls_state &calls() {
    static calls_state s;
    return s;
}

// Takes the call off the list (and its server's count); the caller owns it.
std::unique_ptr<call> take(call *c) {
    auto &list = calls().list;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == c) {
            list.erase(it);
            rendercli_remove_timeout(&c->timer);
            --c->server->calls;
            return std::unique_ptr<call>(c);
        }
    return nullptr;
}

call *by_serial(uint64_t serial) {
    for (call *c : calls().list)
        if (c->serial == serial) return c;
    return nullptr;
}

void fail(std::unique_ptr<call> c, int status) {
    if (c->kind == call_kind::browse || c->kind == call_kind::search) {
        if (c->page_done != nullptr) c->page_done(c->user, status, nullptr);
    } else if (c->text_done != nullptr) {
        c->text_done(c->user, status, nullptr);
    }
}

void on_timeout(void *, void *context) {
    auto *c = static_cast<call *>(context);
    c->timer = nullptr;  // fired: the slot is empty
    std::unique_ptr<call> taken = take(c);
    if (taken != nullptr) fail(std::move(taken), RENDERCLI_E_TIMEOUT);
}

// The value of out-argument `name`, unescaped once; false when absent.
bool out_value(const varstruct *results, const char *name, size_t max, std::string *out) {
    for (const varstruct *v = results; v != nullptr; v = v->next) {
        if (v->name == nullptr || v->value == nullptr || std::strcmp(v->name, name) != 0) continue;
        const size_t length = std::strlen(v->value);
        out->resize(length + 1);
        out->resize(MiniXML_unescape_into(v->value, length, &(*out)[0]));
        return out->size() <= max;
    }
    return false;
}

unsigned long count_of(const varstruct *results, const char *name) {
    std::string text;
    if (!out_value(results, name, 16, &text)) return 0;
    return static_cast<unsigned long>(parse_number(text, 0xFFFFFFFFll, 0));
}

void deliver_page(std::unique_ptr<call> c, const varstruct *results) {
    std::string document;
    object_page page;
    if (!out_value(results, "Result", RENDERCLI_SERVER_DIDL_MAX, &document) ||
        !page.read(document)) {
        fail(std::move(c), RENDERCLI_E_NOVALUE);
        return;
    }
    rendercli_server_page out{};
    out.objects = page.objects().empty() ? nullptr : page.objects().data();
    out.count = page.objects().size();
    out.number_returned = count_of(results, "NumberReturned");
    out.total_matches = count_of(results, "TotalMatches");
    out.update_id = count_of(results, "UpdateID");
    out.cut = page.cut();
    if (c->page_done != nullptr) c->page_done(c->user, 0, &out);
}

void deliver_text(std::unique_ptr<call> c, const varstruct *results) {
    std::string text;
    const char *name = c->kind == call_kind::search_caps ? "SearchCaps" : "SortCaps";
    if (!out_value(results, name, RENDERCLI_SERVER_TEXT_MAX, &text)) {
        fail(std::move(c), RENDERCLI_E_NOVALUE);
        return;
    }
    if (c->text_done != nullptr) c->text_done(c->user, 0, text.c_str());
}

int on_done(void *, void *cookie, int error, varstruct *results) {
    std::unique_ptr<call> c = take(by_serial(reinterpret_cast<uintptr_t>(cookie)));
    if (c == nullptr) return 0;  // ended before: its time was up, or a loss or stop
    if (error != 0) {
        fail(std::move(c), error);
    } else if (c->kind == call_kind::browse || c->kind == call_kind::search) {
        deliver_page(std::move(c), results);
    } else {
        deliver_text(std::move(c), results);
    }
    return 0;
}

int check_server(rendercli_server *server) {
    if (!app_running()) return RENDERCLI_E_FAILED;
    if (server == nullptr || !listed(server)) return RENDERCLI_E_NORENDERER;
    if (server->calls >= RENDERCLI_SERVER_CALLS_MAX) return RENDERCLI_E_QUEUE_FULL;
    return 0;
}

// Sends the action with its arguments (name, value by turns) and keeps
// the call; 0 or the refusal.
int start(rendercli_server *server, call_kind kind, const char *action,
          const std::vector<std::string> &args, rendercli_server_page_fn page_done,
          rendercli_server_text_fn text_done, void *user) {
    varstruct *list = nullptr;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        const varstruct *node =
            rendercli_alloc_varstruct(&list, args[i].c_str(), args[i + 1].c_str());
        if (node == nullptr || node->name == nullptr || node->value == nullptr) {
            rendercli_free_varlist(list);
            return RENDERCLI_E_FAILED;
        }
    }
    auto c = std::make_unique<call>();
    c->serial = calls().next_serial++;
    c->server = server;
    c->kind = kind;
    c->page_done = page_done;
    c->text_done = text_done;
    c->user = user;
    void *cookie = reinterpret_cast<void *>(static_cast<uintptr_t>(c->serial));
    const int submitted = UpnpapiCliServerActionAsync(server->stack, action, list, on_done, cookie);
    rendercli_free_varlist(list);
    if (submitted != 0) return RENDERCLI_E_FAILED;
    rendercli_setup_timeout(&c->timer, RENDERCLI_SERVER_TIMEOUT_SECONDS, on_timeout, c.get());
    ++server->calls;
    calls().list.push_back(c.release());
    return 0;
}

std::string page_count(unsigned long count) {
    return std::to_string(
        count == 0 || count > RENDERCLI_SERVER_PAGE_MAX ? RENDERCLI_SERVER_PAGE_MAX : count);
}

bool valid_id(const char *id) {
    return id != nullptr && *id != '\0' && std::strlen(id) <= RENDERCLI_SERVER_TEXT_MAX;
}

}  // namespace

void end_calls(rendercli_server *server, int status) {
    // One at a time from the front: a callback may end or add calls.
    for (;;) {
        call *next = nullptr;
        for (call *c : calls().list)
            if (server == nullptr || c->server == server) {
                next = c;
                break;
            }
        if (next == nullptr) return;
        fail(take(next), status);
    }
}

}  // namespace servers

extern "C" int rendercli_server_browse(rendercli_server *server, const char *object_id, int flags,
                                       const char *filter, unsigned long start, unsigned long count,
                                       const char *sort_criteria, rendercli_server_page_fn done,
                                       void *user) {
    using namespace servers;
    if (const int refused = check_server(server)) return refused;
    if (!valid_id(object_id) ||
        (flags != RENDERCLI_BROWSE_CHILDREN && flags != RENDERCLI_BROWSE_METADATA))
        return RENDERCLI_E_INVALID;
    const bool metadata = flags == RENDERCLI_BROWSE_METADATA;
    return servers::start(server, call_kind::browse, "Browse",
                          {"ObjectID", object_id, "BrowseFlag",
                           metadata ? "BrowseMetadata" : "BrowseDirectChildren", "Filter",
                           filter != nullptr ? filter : "*", "StartingIndex",
                           metadata ? "0" : std::to_string(start), "RequestedCount",
                           metadata ? "0" : page_count(count), "SortCriteria",
                           sort_criteria != nullptr ? sort_criteria : ""},
                          done, nullptr, user);
}

extern "C" int rendercli_server_search(rendercli_server *server, const char *container_id,
                                       const char *criteria, const char *filter,
                                       unsigned long start, unsigned long count,
                                       const char *sort_criteria, rendercli_server_page_fn done,
                                       void *user) {
    using namespace servers;
    if (const int refused = check_server(server)) return refused;
    if (!valid_id(container_id) || criteria == nullptr) return RENDERCLI_E_INVALID;
    return servers::start(server, call_kind::search, "Search",
                          {"ContainerID", container_id, "SearchCriteria", criteria, "Filter",
                           filter != nullptr ? filter : "*", "StartingIndex", std::to_string(start),
                           "RequestedCount", page_count(count), "SortCriteria",
                           sort_criteria != nullptr ? sort_criteria : ""},
                          done, nullptr, user);
}

extern "C" int rendercli_server_search_capabilities(rendercli_server *server,
                                                    rendercli_server_text_fn done, void *user) {
    using namespace servers;
    if (const int refused = check_server(server)) return refused;
    return servers::start(server, call_kind::search_caps, "GetSearchCapabilities", {}, nullptr,
                          done, user);
}

extern "C" int rendercli_server_sort_capabilities(rendercli_server *server,
                                                  rendercli_server_text_fn done, void *user) {
    using namespace servers;
    if (const int refused = check_server(server)) return refused;
    return servers::start(server, call_kind::sort_caps, "GetSortCapabilities", {}, nullptr, done,
                          user);
}
