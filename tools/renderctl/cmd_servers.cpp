/*
 * `renderctl servers`, `browse` and `search`: the media servers found in a
 * bounded search, and a server's objects, listed page by page, one line
 * (or one JSON object) each as they arrive.
 */
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "command_support.h"
#include "commands.h"
#include "renderer_selection.h"
#include "safe_text.h"
#include "server_objects.h"
#include "server_watch.h"
#include "terminal_width.h"

namespace renderctl {
namespace {

std::string pad(const std::string &s, size_t width) {
    std::string out = s;
    const size_t chars = text_width(s);
    if (chars < width) out.append(width - chars, ' ');
    return out;
}

void print_servers(const std::vector<ServerInfo> &list, size_t columns) {
    struct Row {
        std::string index, name, udn, model, location;
    };
    std::vector<Row> rows = {{"#", "NAME", "UDN", "MODEL", "LOCATION"}};
    for (size_t i = 0; i < list.size(); ++i) {
        const RendererInfo &r = list[i].record;
        rows.push_back({std::to_string(i + 1), r.name.empty() ? "(no name)" : terminal_text(r.name),
                        terminal_text(r.udn), r.model.empty() ? "-" : terminal_text(r.model),
                        terminal_text(r.location)});
    }
    size_t name = 0, udn = 0, model = 0, location = 0;
    for (const Row &r : rows) {
        name = std::max(name, text_width(r.name));
        udn = std::max(udn, text_width(r.udn));
        model = std::max(model, text_width(r.model));
        location = std::max(location, text_width(r.location));
    }
    // Too wide: the model is shortened first, then the location goes, then
    // the name is shortened; the UDN, which names a server exactly, stays.
    const auto total = [&] {
        return 3 + 2 + name + 2 + udn + 2 + model + (location ? 2 + location : 0);
    };
    const auto narrow = [&](size_t &width, size_t floor) {
        const size_t over = total() > columns ? total() - columns : 0;
        if (width > floor) width -= std::min(over, width - floor);
    };
    narrow(model, 12);
    if (total() > columns) location = 0;
    narrow(name, 12);
    for (const Row &r : rows) {
        std::string line = pad(r.index, 3) + "  " + pad(shorten_to(r.name, name), name) + "  " +
                           pad(r.udn, udn) + "  " + pad(shorten_to(r.model, model), model);
        if (location) line += "  " + r.location;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

// A word alone is a title search; anything with an operator, a quote or a
// blank is taken as written.
std::string search_criteria(const std::string &text) {
    if (text == "*" || text.find_first_of(" \t\"=<>()") != std::string::npos) return text;
    return "dc:title contains \"" + text + "\"";
}

// Starts a session with the servers watched.
bool start_watching(AppSession &session, ServerWatch &watch, const Invocation &inv) {
    return start_session(session, inv) && watch.start();
}

// Prints what a listing found, as lines or JSON objects.
ServerWatch::ObjectSink printer(const Invocation &inv) {
    if (inv.json)
        return [](const rendercli_object &o) { std::printf("%s\n", object_json(o).c_str()); };
    return [](const rendercli_object &o) { std::printf("%s\n", object_line(o).c_str()); };
}

int finish_listing(const ServerInfo &server, const std::string &what,
                   const ServerWatch::WalkResult &walk) {
    if (walk.status != 0) {
        print_error(server_call_error(server, what, walk.status));
        return walk.status == ServerWatch::kInterrupted ? kExitInterrupted : kExitFailure;
    }
    if (walk.cut)
        print_warning("listed " + std::to_string(walk.objects) + " of " +
                      (walk.total_matches ? std::to_string(walk.total_matches)
                                          : std::string("an unknown number of")) +
                      " objects: renderctl reads at most " +
                      std::to_string(ServerWatch::kMaxWalkObjects) + " objects and " +
                      std::to_string(ServerWatch::kMaxWalkPages) + " pages of a listing, for " +
                      std::to_string(static_cast<int>(ServerWatch::kMaxWalkSeconds)) +
                      " s at most");
    else if (walk.objects == 0 && !json_errors())
        std::fprintf(stderr, "renderctl: nothing found\n");
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace

int run_servers(const Invocation &inv) {
    AppSession session;
    ServerWatch watch;
    if (!start_watching(session, watch, inv)) return kExitFailure;
    session.run_until([] { return false; }, inv.discovery_seconds);
    const bool interrupted = session.interrupted();
    const auto list = watch.servers();
    session.stop();
    if (interrupted) {
        print_error("interrupted");
        return kExitInterrupted;
    }
    if (inv.json) {
        std::fputs(servers_to_json(list).c_str(), stdout);
        return kExitOk;
    }
    if (list.empty()) {
        std::fprintf(stderr, "no media servers found within %g s\n", inv.discovery_seconds);
        return kExitOk;
    }
    print_servers(list, output_columns(STDOUT_FILENO));
    return kExitOk;
}

int run_browse(const Invocation &inv) {
    AppSession session;
    ServerWatch watch;
    if (!start_watching(session, watch, inv)) return kExitFailure;
    const auto server = watch.find(session, inv, inv.args[0]);
    if (!server) {
        const int status = failure_status(session);
        session.stop();
        return status;
    }
    rendercli_server *handle = watch.handle(server->record.udn);
    const std::string id = inv.args.size() > 1 ? inv.args[1] : "0";
    const ServerWatch::ObjectSink print = printer(inv);
    int status;
    if (inv.metadata) {
        const auto r = watch.page(
            session,
            [&](rendercli_server_page_fn done, void *user) {
                return rendercli_server_browse(handle, id.c_str(), RENDERCLI_BROWSE_METADATA,
                                               nullptr, 0, 1, nullptr, done, user);
            },
            print);
        ServerWatch::WalkResult walk;
        walk.status = r.status;
        walk.objects = r.count;
        status = finish_listing(*server, "browse", walk);
    } else {
        const auto walk = watch.walk(
            session,
            [&](unsigned long start, unsigned long count, rendercli_server_page_fn done,
                void *user) {
                return rendercli_server_browse(handle, id.c_str(), RENDERCLI_BROWSE_CHILDREN,
                                               nullptr, start, count, nullptr, done, user);
            },
            inv.page_size, ServerWatch::kMaxWalkObjects, print);
        status = finish_listing(*server, "browse", walk);
    }
    session.stop();
    return status;
}

int run_search(const Invocation &inv) {
    AppSession session;
    ServerWatch watch;
    if (!start_watching(session, watch, inv)) return kExitFailure;
    const auto server = watch.find(session, inv, inv.args[0]);
    if (!server) {
        const int status = failure_status(session);
        session.stop();
        return status;
    }
    rendercli_server *handle = watch.handle(server->record.udn);
    const std::string criteria = search_criteria(inv.args[1]);
    const auto walk = watch.walk(
        session,
        [&](unsigned long start, unsigned long count, rendercli_server_page_fn done, void *user) {
            return rendercli_server_search(handle, inv.container.c_str(), criteria.c_str(), nullptr,
                                           start, count, nullptr, done, user);
        },
        inv.page_size, ServerWatch::kMaxWalkObjects, printer(inv));
    // A server that refuses the criteria is asked what it searches.
    if (walk.status == 708 || walk.status == 402) {
        std::string caps;
        bool arrived = false;
        struct Wait {
            std::string *caps;
            bool *arrived;
        } wait{&caps, &arrived};
        if (rendercli_server_search_capabilities(
                handle,
                [](void *user, int status, const char *text) {
                    auto *w = static_cast<Wait *>(user);
                    *w->arrived = true;
                    if (status == 0 && text) *w->caps = text;
                },
                &wait) == 0)
            session.run_until([&] { return arrived; }, RENDERCLI_SERVER_TIMEOUT_SECONDS);
        if (!caps.empty())
            print_error(server_call_error(*server, "search", walk.status) +
                        "\nit searches: " + terminal_text(caps));
        else
            print_error(server_call_error(*server, "search", walk.status));
        session.stop();
        return kExitFailure;
    }
    const int status = finish_listing(*server, "search", walk);
    session.stop();
    return status;
}

}  // namespace renderctl
