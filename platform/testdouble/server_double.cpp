/*
 * The media-server side of the stack double (upnpapi_servers.h): the
 * watch, server handles a test announces, loses and sends events for,
 * and ContentDirectory actions, recorded in the same list as the
 * renderers' actions and completed with sd_complete() or by scripts
 * (answers matched on the action's name and arguments, Browse answers
 * read from the recorded texts in tests/data/media_servers/).
 *
 * As the rest of the double: plain heap only, nothing called back from
 * inside the call that caused it, misuse counted (an action on a handle
 * that is not a listed server, an announcement of a server already
 * listed, a script file that cannot be read).
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "double_internal.h"
#include "stack_double.h"

namespace {

constexpr char kContentDirectory[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char *kServerActions[] = {"Browse", "Search", "GetSearchCapabilities",
                                          "GetSortCapabilities", "GetSystemUpdateID"};

struct Server {
    bool listed = false;
};

struct Script {
    void *server;
    std::string action;
    std::vector<std::pair<std::string, std::string>> match;
    int error;
    std::vector<std::string> results;  // name, value, ...; SD_NULL kept as a flag below
    std::vector<bool> null_value;
};

struct Servers {
    UpnpapiCliServerFound found = nullptr;
    UpnpapiCliServerLost lost = nullptr;
    UpnpapiCliServerEvent event = nullptr;
    void *cookie = nullptr;
    size_t watch_calls = 0;
    std::vector<Server *> servers;
    std::vector<Script> scripts;
};

Servers &srv() {
    static Servers instance;
    return instance;
}

Server *server_of(void *handle) {
    for (Server *s : srv().servers)
        if (s == handle) return s;
    return nullptr;
}

bool known_action(const char *action) {
    for (const char *a : kServerActions)
        if (action && std::strcmp(a, action) == 0) return true;
    return false;
}

std::string escaped_once(const std::string &text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Opening tags of items and containers: what a page holds.
size_t objects_in(const std::string &didl) {
    size_t count = 0;
    for (const char *tag : {"<item", "<container"}) {
        const size_t length = std::strlen(tag);
        for (size_t at = didl.find(tag); at != std::string::npos; at = didl.find(tag, at + 1)) {
            const char next = at + length < didl.size() ? didl[at + length] : '\0';
            if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r' ||
                next == '/')
                ++count;
        }
    }
    return count;
}

bool matches(const Script &script, const sd_action &a) {
    if (script.server != a.device || !a.action || script.action != a.action) return false;
    for (const auto &m : script.match) {
        bool hit = false;
        for (size_t i = 0; i < a.argc && !hit; ++i)
            hit = a.names[i] && a.values[i] && m.first == a.names[i] && m.second == a.values[i];
        if (!hit) return false;
    }
    return true;
}

}  // namespace

namespace sd_internal {

void reset_servers() {
    Servers &s = srv();
    for (Server *server : s.servers) delete server;
    s = Servers();
}

}  // namespace sd_internal

using sd_internal::misuse;

extern "C" {

/* ---- the contract ---- */

int UpnpapiCliWatchServers(UpnpapiCliServerFound found, UpnpapiCliServerLost lost,
                           UpnpapiCliServerEvent event, void *cookie) {
    Servers &s = srv();
    ++s.watch_calls;
    if (found && !lost) return -1;
    // A new watch hears of every server afresh; one that stops drops them
    // without a word.
    for (Server *server : s.servers) server->listed = false;
    s.found = found;
    s.lost = found ? lost : nullptr;
    s.event = found ? event : nullptr;
    s.cookie = found ? cookie : nullptr;
    return 0;
}

int UpnpapiCliServerActionAsync(void *server, const char *action, const varstruct *args,
                                UpnpapiCliActionDone done, void *cookie) {
    sd_action &a =
        sd_internal::record_action(server, kContentDirectory, action, args, done, cookie);
    a.on_server = 1;
    Server *s = server_of(server);
    if (!s || !s->listed) {
        misuse("UpnpapiCliServerActionAsync: not a listed server");
        return -1;
    }
    if (!done) {
        misuse("UpnpapiCliServerActionAsync: null completion handler");
        return -1;
    }
    if (!known_action(action)) return -1;
    // The refusal script is the renderers' one: sd_refuse_actions counts
    // both.
    if (sd_internal::refuse_next()) return -1;
    a.accepted = 1;
    return 0;
}

/* ---- playing the network ---- */

void *sd_server_new(void) {
    auto *s = new Server;
    srv().servers.push_back(s);
    return s;
}

int sd_server_announce(void *server, const UpnpapiCliServerDesc *desc) {
    Servers &st = srv();
    Server *s = server_of(server);
    if (!s || !desc) {
        misuse("sd_server_announce: unknown server or no record");
        return 0;
    }
    if (!st.found) return 0;
    if (s->listed) {
        misuse("sd_server_announce: server listed already");
        return 0;
    }
    s->listed = true;
    std::vector<std::string> copies;
    const char *fields[] = {desc->udn,        desc->friendly_name, desc->manufacturer,
                            desc->model_name, desc->model_number,  desc->icon_url,
                            desc->location,   desc->device_type};
    std::vector<char *> owned;
    for (const char *f : fields) owned.push_back(f ? strdup(f) : nullptr);
    UpnpapiCliServerDesc copy{owned[0], owned[1], owned[2], owned[3],
                              owned[4], owned[5], owned[6], owned[7]};
    st.found(st.cookie, server, &copy);
    for (char *o : owned) std::free(o);
    return 1;
}

int sd_server_announce_named(void *server, const char *udn, const char *friendly_name) {
    UpnpapiCliServerDesc desc{};
    desc.udn = udn;
    desc.friendly_name = friendly_name;
    desc.location = "http://192.0.2.20:8200/rootDesc.xml";
    desc.device_type = "urn:schemas-upnp-org:device:MediaServer:1";
    return sd_server_announce(server, &desc);
}

int sd_server_lose(void *server) {
    Servers &st = srv();
    Server *s = server_of(server);
    if (!s) {
        misuse("sd_server_lose: unknown server");
        return 0;
    }
    if (!s->listed || !st.lost) return 0;
    s->listed = false;
    st.lost(st.cookie, server);
    return 1;
}

int sd_server_event(void *server, const char *variable, const char *value) {
    Servers &st = srv();
    Server *s = server_of(server);
    if (!s) {
        misuse("sd_server_event: unknown server");
        return 0;
    }
    if (!s->listed || !st.event) return 0;
    char *var = variable ? strdup(variable) : nullptr;
    char *val = value ? strdup(value) : nullptr;
    const uint64_t generation = sd_internal::generation();
    st.event(st.cookie, server, var, val);
    const bool same =
        (!variable || std::strcmp(variable, var) == 0) && (!value || std::strcmp(value, val) == 0);
    if (!same && sd_internal::generation() == generation)
        misuse("sd_server_event: the event handler wrote into its const arguments");
    std::free(var);
    std::free(val);
    return 1;
}

size_t sd_watch_calls(void) { return srv().watch_calls; }
int sd_servers_watched(void) { return srv().found ? 1 : 0; }

int sd_server_listed(void *server) {
    Server *s = server_of(server);
    return s && s->listed ? 1 : 0;
}

/* ---- scripts ---- */

void sd_server_script(void *server, const char *action, const char *const *match, int error,
                      const char *const *results) {
    Script script{server, action ? action : "", {}, error, {}, {}};
    for (size_t i = 0; match && match[i] && match[i + 1]; i += 2)
        script.match.emplace_back(match[i], match[i + 1]);
    for (size_t i = 0; results && results[i]; i += 2) {
        script.results.emplace_back(results[i] == SD_NULL ? "" : results[i]);
        script.null_value.push_back(false);
        if (!results[i + 1]) break;
        const bool null_value = results[i + 1] == SD_NULL;
        script.results.emplace_back(null_value ? "" : results[i + 1]);
        script.null_value.push_back(null_value);
    }
    srv().scripts.push_back(std::move(script));
}

int sd_server_script_browse(void *server, const char *object_id, const char *browse_flag,
                            const char *starting_index, const char *didl_path,
                            const char *total_matches, const char *update_id) {
    std::ifstream in(didl_path ? didl_path : "", std::ios::binary);
    if (!in) {
        misuse(std::string("sd_server_script_browse: cannot read ") +
               (didl_path ? didl_path : "(null)"));
        return -1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string didl = text.str();
    const std::string returned = std::to_string(objects_in(didl));
    const std::string result = escaped_once(didl);
    const std::string total = total_matches ? total_matches : returned;
    const std::string update = update_id ? update_id : "1";
    std::vector<const char *> match = {"ObjectID", object_id ? object_id : "", "BrowseFlag",
                                       browse_flag ? browse_flag : ""};
    if (starting_index) {
        match.push_back("StartingIndex");
        match.push_back(starting_index);
    }
    match.push_back(nullptr);
    const char *results[] = {"Result",         result.c_str(), "NumberReturned",
                             returned.c_str(), "TotalMatches", total.c_str(),
                             "UpdateID",       update.c_str(), nullptr};
    sd_server_script(server, "Browse", match.data(), 0, results);
    return 0;
}

size_t sd_server_answer(void) {
    size_t answered = 0;
    const size_t pending = sd_action_count();
    for (size_t i = 0; i < pending; ++i) {
        const sd_action *a = sd_action_at(i);
        if (!a || !a->on_server || !a->accepted || a->completed) continue;
        const auto &scripts = srv().scripts;
        for (size_t k = scripts.size(); k-- > 0;) {
            if (!matches(scripts[k], *a)) continue;
            // Copied out: the completion may add scripts or reset the
            // double.
            const Script script = scripts[k];
            std::vector<const char *> results;
            for (size_t r = 0; r < script.results.size(); ++r)
                results.push_back(script.null_value[r] ? SD_NULL : script.results[r].c_str());
            results.push_back(nullptr);
            const uint64_t generation = sd_internal::generation();
            sd_complete(i, script.error, results.data());
            ++answered;
            if (sd_internal::generation() != generation) return answered;
            break;
        }
    }
    return answered;
}

}  // extern "C"
