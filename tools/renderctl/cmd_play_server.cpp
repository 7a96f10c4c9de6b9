/*
 * `renderctl play RENDERER --server SERVER OBJECT-ID`: the object is read
 * first (BrowseMetadata). An item is handed to the library, which chooses
 * its res against the renderer's sink list and sends the server's own
 * metadata; renderctl says which res and why. A container's items are read
 * page by page and played by renderctl's queue player, each with the res
 * the renderer lists, so that the queue's keys, lines and remote control
 * work as for files.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "command_support.h"
#include "commands.h"
#include "json_line.h"
#include "playback_follow.h"
#include "queue_list.h"
#include "queue_player.h"
#include "rendercli_servers.h"
#include "safe_text.h"
#include "server_objects.h"
#include "server_watch.h"

namespace renderctl {
namespace {

// SinkProtocolInfo comes with the renderer's first events; the res choice
// waits this long for it.
constexpr double kSinkWaitSeconds = 3.0;
// The library sends SetAVTransportURI and Play, each retried within its
// window.
constexpr double kPlayWaitSeconds = 80.0;

const char *match_name(rendercli_res_match m) {
    switch (m) {
    case RENDERCLI_RES_PROFILE: return "profile";
    case RENDERCLI_RES_TYPE: return "type";
    case RENDERCLI_RES_WILDCARD: return "wildcard";
    case RENDERCLI_RES_FALLBACK: return "fallback";
    }
    return "fallback";
}

std::string text_or_empty(const char *s) { return s ? s : ""; }

// The object asked for, as BrowseMetadata gave it.
struct ObjectHead {
    bool found = false;
    bool container = false;
    std::string title;
};

// The outcome of rendercli_server_play, copied out of its callback.
struct PlayOutcome {
    bool arrived = false;
    int status = 0;
    std::string object_id, title, uri, reason;
    size_t res_index = 0;
    rendercli_res_match match = RENDERCLI_RES_FALLBACK;
};

void on_played(void *user, int status, const rendercli_server_play_report *report) {
    auto *o = static_cast<PlayOutcome *>(user);
    if (o->arrived) return;
    o->arrived = true;
    o->status = status;
    if (status != 0 || !report) return;
    o->object_id = text_or_empty(report->object_id);
    o->title = text_or_empty(report->title);
    o->uri = text_or_empty(report->uri);
    o->reason = text_or_empty(report->reason);
    o->res_index = report->res_index;
    o->match = report->match;
}

// The queue entry of an item, with the res the renderer lists.
bool entry_of(const rendercli_object &o, const RendererInfo &renderer, QueueEntry &entry,
              std::string &why) {
    const int index = choose_res(o, renderer, why);
    if (index < 0) return false;
    const rendercli_res &res = o.res[index];
    const auto text = [](const char *s) { return s ? std::string(s) : std::string(); };
    entry.source = res.uri;
    entry.title = o.title ? o.title : o.id;
    EntryMetadata &m = entry.meta;
    m.protocol_info = res.protocol_info ? res.protocol_info : "http-get:*:*:*";
    m.media_class = media_class_of_object(o, &res);
    m.artist = text(o.artist ? o.artist : o.creator);
    m.album = text(o.album);
    m.genre = text(o.genre);
    m.art = text(o.album_art_uri);
    m.date = text(o.date);
    if (res.size >= 0) m.size = std::to_string(res.size);
    m.duration = text(res.duration);
    m.resolution = text(res.resolution);
    m.item_id = o.id;
    m.parent_id = text(o.parent_id);
    return true;
}

int play_item(AppSession &session, const RendererInfo &target, ServerWatch &watch,
              const ServerInfo &server, const Invocation &inv) {
    const std::string &id = inv.args[1];
    AppSession::Reports &st = session.reports(target.udn);
    FollowOptions follow;
    follow.state_seq_at_play = st.state_seq;
    follow.previous_duration = st.duration;
    follow.duration_seq_at_set = st.duration_seq;
    PlayOutcome outcome;
    const int rc = rendercli_server_play(rendercli_app_find(target.udn.c_str()),
                                         watch.handle(server.record.udn), id.c_str(), 0, on_played,
                                         nullptr, &outcome);
    if (rc != 0) {
        print_error("could not play '" + id + "': " + rendercli_strerror(rc));
        return kExitFailure;
    }
    session.run_until([&] { return outcome.arrived; }, kPlayWaitSeconds);
    if (!outcome.arrived) {
        print_error(session.interrupted() ? std::string("interrupted")
                                          : "no outcome of playing '" + id + "' in time");
        return failure_status(session);
    }
    if (outcome.status != 0) {
        std::string why = outcome.status == RENDERCLI_E_NOVALUE
                              ? "it has nothing the renderer could fetch over HTTP"
                              : server_call_error(server, "play from", outcome.status);
        print_error("could not play '" + id + "' on " + display_name(target) + ": " + why);
        return kExitFailure;
    }
    follow.state_seq_played = st.state_seq;
    follow.position_seq_played = st.position_seq;
    if (inv.json) {
        struct Context {
            const PlayOutcome *outcome;
            const std::string *server;
        } context{&outcome, &server.record.udn};
        std::printf("%s\n", action_json(
                                target, "play",
                                [](JsonLine &j, const void *c) {
                                    const auto *x = static_cast<const Context *>(c);
                                    const PlayOutcome &p = *x->outcome;
                                    j.text("uri", p.uri)
                                        .text("server", *x->server)
                                        .text("object", p.object_id)
                                        .text("title", p.title.empty()
                                                           ? std::nullopt
                                                           : std::optional<std::string>(p.title))
                                        .number("res_index", static_cast<long long>(p.res_index))
                                        .text("match", std::string(match_name(p.match)))
                                        .text("reason", p.reason);
                                },
                                &context)
                                .c_str());
    } else {
        std::printf("playing %s on %s\n",
                    outcome.title.empty() ? terminal_text(outcome.object_id).c_str()
                                          : ("\"" + terminal_text(outcome.title) + "\"").c_str(),
                    display_name(target).c_str());
        std::printf("res %zu: %s (%s)\n", outcome.res_index + 1, terminal_text(outcome.uri).c_str(),
                    terminal_text(outcome.reason).c_str());
    }
    std::fflush(stdout);
    if (!inv.follow && inv.watch_seconds <= 0) return kExitOk;
    follow.seconds = inv.watch_seconds;
    follow.show_progress = inv.follow;
    follow.keys = !inv.json && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    return follow_playback(session, target, follow);
}

// The container's playable items, read page by page.
int container_queue(AppSession &session, const RendererInfo &target, ServerWatch &watch,
                    const ServerInfo &server, const std::string &id,
                    std::vector<QueueEntry> &entries) {
    rendercli_server *handle = watch.handle(server.record.udn);
    size_t containers = 0, unplayable = 0;
    const auto walk = watch.walk(
        session,
        [&](unsigned long start, unsigned long count, rendercli_server_page_fn done, void *user) {
            return rendercli_server_browse(handle, id.c_str(), RENDERCLI_BROWSE_CHILDREN, nullptr,
                                           start, count, nullptr, done, user);
        },
        0, kMaxQueueEntries,
        [&](const rendercli_object &o) {
            if (o.is_container) {
                ++containers;
                return;
            }
            QueueEntry entry;
            std::string why;
            if (entry_of(o, target, entry, why))
                entries.push_back(std::move(entry));
            else
                ++unplayable;
        });
    if (walk.status != 0) {
        print_error(server_call_error(server, "browse", walk.status));
        return walk.status == ServerWatch::kInterrupted ? kExitInterrupted : kExitFailure;
    }
    if (walk.cut)
        print_warning("only the first " + std::to_string(walk.objects) +
                      " objects of the container are played");
    if (containers > 0)
        print_warning(std::to_string(containers) + " folder" + (containers == 1 ? "" : "s") +
                      " inside are not played ('renderctl browse' lists them)");
    if (unplayable > 0)
        print_warning(std::to_string(unplayable) + " item" + (unplayable == 1 ? " has" : "s have") +
                      " nothing served over HTTP");
    if (entries.empty()) {
        print_error("the container '" + id + "' holds nothing to play");
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace

int run_play_server(const Invocation &inv) {
    const std::string &id = inv.args[1];
    AppSession session;
    ServerWatch watch;
    if (!start_session(session, inv) || !watch.start()) return kExitFailure;
    auto finish = [&](int status) {
        session.stop();
        return status;
    };
    const auto found = find_target(session, inv, inv.args[0]);
    if (!found) return finish(failure_status(session));
    const auto server = watch.find(session, inv, *inv.server);
    if (!server) return finish(failure_status(session));

    ObjectHead head;
    const auto r = watch.page(
        session,
        [&](rendercli_server_page_fn done, void *user) {
            return rendercli_server_browse(watch.handle(server->record.udn), id.c_str(),
                                           RENDERCLI_BROWSE_METADATA, nullptr, 0, 1, nullptr, done,
                                           user);
        },
        [&](const rendercli_object &o) {
            if (head.found) return;
            head.found = true;
            head.container = o.is_container;
            head.title = o.title ? o.title : "";
        });
    if (r.status != 0 || !head.found) {
        print_error(
            server_call_error(*server, "read '" + id + "' of", r.status != 0 ? r.status : 701));
        return finish(r.status == ServerWatch::kInterrupted ? kExitInterrupted : kExitFailure);
    }
    if (head.container && inv.json) {
        print_error("--json is for an item; a container plays as a queue, which prints one line "
                    "per event");
        return finish(kExitUsage);
    }
    if (!head.container && (inv.shuffle || inv.repeat)) {
        print_error("--shuffle and --repeat are for a container; '" + id + "' is an item");
        return finish(kExitUsage);
    }
    // The renderer's accepted types decide the res.
    session.run_until(
        [&] {
            const RendererInfo *now = session.renderer(found->udn);
            return !now || now->have_sink;
        },
        kSinkWaitSeconds);
    RendererInfo target = *found;
    if (const RendererInfo *now = session.renderer(found->udn)) target = *now;
    if (!head.container) return finish(play_item(session, target, watch, *server, inv));

    std::vector<QueueEntry> entries;
    const int status = container_queue(session, target, watch, *server, id, entries);
    if (status != kExitOk) return finish(status);
    session.stop();
    QueueOptions options;
    options.renderer = target.udn;
    options.interfaces = inv.interfaces;
    options.discovery_seconds = inv.discovery_seconds;
    options.seconds = inv.watch_seconds;
    options.shuffle = inv.shuffle;
    options.repeat = inv.repeat;
    if (const char *seed = std::getenv("RENDERCTL_SHUFFLE_SEED"))
        options.seed = std::strtoull(seed, nullptr, 10);
    const char *gapless = std::getenv("RENDERCTL_NO_GAPLESS");
    options.gapless = gapless == nullptr || *gapless == '\0';
    return run_queue(options, std::move(entries));
}

}  // namespace renderctl
