/*
 * rendercli_server_play: the object read with BrowseMetadata; a container
 * walked in pages of BrowseDirectChildren under the walk's bounds (items,
 * bytes, pages, time), its items kept in order and its sub-containers
 * passed over; the renderer's sink list asked with GetProtocolInfo; each
 * item's res chosen against it; the first item sent with the server's own
 * DIDL-Lite of it and played. The play's one completion comes then (or at
 * the first failure); a queue of more than one item goes on in
 * play_queue.cpp.
 */
#include <cstring>
#include <memory>

#include "rendercli_content/res_choice.h"
#include "rendercli_servers/play_job.h"

namespace servers {
namespace {

struct plays_state {
    std::vector<play_job *> list;
    uint64_t next_serial = 1;
};
plays_state &plays() {
    static plays_state s;
    return s;
}

constexpr const char kSinkArgument[] = "Sink";

rendercli_res_match public_match(content::res_match how) {
    switch (how) {
    case content::res_match::dlna_profile: return RENDERCLI_RES_PROFILE;
    case content::res_match::mime_type: return RENDERCLI_RES_TYPE;
    case content::res_match::wildcard: return RENDERCLI_RES_WILDCARD;
    default: return RENDERCLI_RES_FALLBACK;
    }
}

content::res_match content_match(rendercli_res_match how) {
    switch (how) {
    case RENDERCLI_RES_PROFILE: return content::res_match::dlna_profile;
    case RENDERCLI_RES_TYPE: return content::res_match::mime_type;
    case RENDERCLI_RES_WILDCARD: return content::res_match::wildcard;
    case RENDERCLI_RES_FALLBACK: break;
    }
    return content::res_match::fallback;
}

size_t item_bytes(const play_item &item) {
    size_t bytes = item.id.size() + item.title.size() + item.didl.size();
    for (const auto &r : item.res) bytes += r.uri.size() + r.protocol_info.size();
    return bytes;
}

// An item of a page as the queue keeps it; false for what cannot play (a
// container, an item without a res).
bool take_item(const rendercli_object &o, play_item *out) {
    if (o.is_container || o.res_count == 0) return false;
    out->id = o.id;
    out->title = o.title != nullptr ? o.title : "";
    out->didl = o.didl != nullptr ? o.didl : "";
    for (size_t i = 0; i < o.res_count; ++i)
        out->res.push_back({o.res[i].uri, o.res[i].protocol_info ? o.res[i].protocol_info : ""});
    return true;
}

void fail_job(uint64_t serial, int status) {
    if (play_job *job = job_by_serial(serial)) end_job(job, status);
}

void stop_reading(play_job *job) {
    rendercli_remove_timeout(&job->walk_timer);
    if (job->server != nullptr) {
        rendercli_server *server = job->server;
        job->server = nullptr;
        release(server);
    }
}

// ---- the first item: sent, then played ----

void on_first_played(void *user, int status) {
    play_job *job = job_by_serial(serial_of(user));
    if (job == nullptr) return;
    job->sending = false;
    if (status != 0) {
        end_job(job, status);
        return;
    }
    job->phase = play_phase::queue;
    const rendercli_server_play_fn done = job->done;
    job->done = nullptr;  // had its one completion
    const uint64_t serial = job->serial;
    if (done != nullptr) {
        const play_item &item = job->items[0];
        // Copies: the callback may end the play.
        const std::string id = item.id, title = item.title, uri = item.res[item.chosen].uri;
        rendercli_server_play_report report =
            report_of(item, 0, job->items.size(), job->gapless, job->cut);
        report.object_id = id.c_str();
        report.title = title.empty() ? nullptr : title.c_str();
        report.uri = uri.c_str();
        done(job->user, 0, &report);
    }
    job = job_by_serial(serial);
    if (job == nullptr) return;
    if (job->items.size() == 1 && !job->container) {
        job->progress = nullptr;  // one item: no queue to follow
        end_job(job, 0);
        return;
    }
    if (job->gapless) set_next(job);
}

// ---- the sink list, and the choice of every item's res ----

void on_sink(void *user, int status, const rendercli_app_argument *out, size_t count) {
    play_job *job = job_by_serial(serial_of(user));
    if (job == nullptr) return;
    if (status == RENDERCLI_E_LOST || status == RENDERCLI_E_STOPPED) {
        end_job(job, status);
        return;
    }
    // Without a sink list every item plays its fallback.
    const char *sink = "";
    for (size_t i = 0; status == 0 && i < count; ++i)
        if (std::strcmp(out[i].name, kSinkArgument) == 0) sink = out[i].value;
    std::vector<play_item> playable;
    for (auto &item : job->items) {
        std::vector<content::didl_res> res(item.res.size());
        for (size_t i = 0; i < item.res.size(); ++i) {
            res[i].uri = item.res[i].uri;
            res[i].protocol_info = item.res[i].protocol_info;
        }
        const content::res_choice choice = content::choose_res(res, sink);
        if (choice.how == content::res_match::none) continue;
        item.chosen = choice.index;
        item.match = public_match(choice.how);
        playable.push_back(std::move(item));
    }
    job->items = std::move(playable);
    if (job->items.empty()) {
        end_job(job, RENDERCLI_E_NOVALUE);
        return;
    }
    job->gapless = job->items.size() > 1 &&
                   rendercli_app_renderer_has_action(job->renderer, "SetNextAVTransportURI");
    job->phase = play_phase::sending;
    const int refused = send_item(job, 0, on_first_played);
    if (refused != 0) fail_job(serial_of(user), refused);
}

void ask_sink(play_job *job) {
    stop_reading(job);
    if (job->items.empty()) {
        end_job(job, RENDERCLI_E_NOVALUE);
        return;
    }
    job->phase = play_phase::sink;
    const uint64_t serial = job->serial;
    const int refused = rendercli_app_action(job->renderer, "ConnectionManager", "GetProtocolInfo",
                                             nullptr, 0, on_sink, cookie_of(serial));
    // A renderer without ConnectionManager: no sink list.
    if (refused == RENDERCLI_E_INVALID)
        on_sink(cookie_of(serial), refused, nullptr, 0);
    else if (refused != 0)
        fail_job(serial, refused);
}

// ---- the walk of a container ----

void browse_page(play_job *job);

void on_page(void *user, int status, const rendercli_server_page *page) {
    play_job *job = job_by_serial(serial_of(user));
    if (job == nullptr || job->phase != play_phase::walking) return;
    if (status != 0) {
        // A walk cut short still plays what it found.
        if (job->items.empty() || status == RENDERCLI_E_LOST || status == RENDERCLI_E_STOPPED) {
            end_job(job, status);
            return;
        }
        job->cut = true;
        ask_sink(job);
        return;
    }
    ++job->pages;
    for (size_t i = 0; i < page->count; ++i) {
        play_item item;
        if (!take_item(page->objects[i], &item)) continue;
        const size_t bytes = item_bytes(item);
        if (job->items.size() >= RENDERCLI_SERVER_QUEUE_MAX ||
            job->bytes + bytes > RENDERCLI_SERVER_QUEUE_BYTES) {
            job->cut = true;
            break;
        }
        job->bytes += bytes;
        job->items.push_back(std::move(item));
    }
    // Where the next page starts: what the server says it returned, but
    // never less than one object read, so that a server repeating itself
    // still moves the walk on.
    const unsigned long returned =
        page->number_returned > page->count ? page->number_returned : page->count;
    job->next_start += returned;
    const bool at_end =
        returned == 0 || (page->total_matches != 0 && job->next_start >= page->total_matches);
    if (!at_end && (job->cut || job->pages >= RENDERCLI_SERVER_WALK_PAGES_MAX)) job->cut = true;
    if (at_end || job->cut) {
        ask_sink(job);
        return;
    }
    browse_page(job);
}

void browse_page(play_job *job) {
    const uint64_t serial = job->serial;
    const int refused = rendercli_server_browse(
        job->server, job->object_id.c_str(), RENDERCLI_BROWSE_CHILDREN, "*", job->next_start,
        RENDERCLI_SERVER_PAGE_MAX, nullptr, on_page, cookie_of(serial));
    if (refused != 0) on_page(cookie_of(serial), refused, nullptr);
}

void on_walk_time(void *, void *context) {
    play_job *job = job_by_serial(serial_of(context));
    if (job == nullptr) return;
    job->walk_timer = nullptr;
    if (job->phase != play_phase::walking) return;
    job->cut = true;
    // The page in flight, when it comes, finds the walk over.
    ask_sink(job);
}

// ---- the object itself ----

void on_metadata(void *user, int status, const rendercli_server_page *page) {
    play_job *job = job_by_serial(serial_of(user));
    if (job == nullptr || job->phase != play_phase::reading) return;
    if (status != 0) {
        end_job(job, status);
        return;
    }
    const rendercli_object *object = nullptr;
    for (size_t i = 0; i < page->count && object == nullptr; ++i)
        if (job->object_id == page->objects[i].id) object = &page->objects[i];
    if (object == nullptr) {
        end_job(job, RENDERCLI_E_NOVALUE);
        return;
    }
    if (object->is_container) {
        job->container = true;
        job->phase = play_phase::walking;
        rendercli_setup_timeout(&job->walk_timer, RENDERCLI_SERVER_WALK_SECONDS, on_walk_time,
                                cookie_of(job->serial));
        browse_page(job);
        return;
    }
    play_item item;
    if (take_item(*object, &item)) job->items.push_back(std::move(item));
    ask_sink(job);
}

void unlist(play_job *job) {
    auto &list = plays().list;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == job) {
            list.erase(it);
            return;
        }
}

}  // namespace

play_job *job_by_serial(uint64_t serial) {
    for (play_job *job : plays().list)
        if (job->serial == serial) return job;
    return nullptr;
}

play_job *job_of(const rendercli_app_renderer *renderer) {
    for (play_job *job : plays().list)
        if (job->renderer == renderer) return job;
    return nullptr;
}

void end_job(play_job *job, int status) {
    unlist(job);
    std::unique_ptr<play_job> owned(job);
    stop_reading(job);
    if (job->done != nullptr) {
        job->done(job->user, status, nullptr);
    } else if (job->progress != nullptr && job->phase == play_phase::queue) {
        job->progress(job->user, nullptr);
    }
}

void end_plays(int status) {
    while (!plays().list.empty()) end_job(plays().list.front(), status);
}

rendercli_server_play_report report_of(const play_item &item, size_t position, size_t length,
                                       bool gapless, bool cut) {
    rendercli_server_play_report report{};
    report.object_id = item.id.c_str();
    report.title = item.title.empty() ? nullptr : item.title.c_str();
    report.uri = item.res[item.chosen].uri.c_str();
    report.res_index = item.chosen;
    report.match = item.match;
    report.reason = content::res_match_text(content_match(item.match));
    report.position = position;
    report.queue_length = length;
    report.gapless = gapless;
    report.queue_cut = cut;
    return report;
}

namespace {

void on_set_uri(void *user, int status, const rendercli_app_argument *, size_t) {
    play_job *job = job_by_serial(serial_of(user));
    if (job == nullptr) return;
    if (status != 0) {
        job->sending = false;
        end_job(job, status);
        return;
    }
    // Play's completion goes where the job said.
    const auto next_step = reinterpret_cast<rendercli_app_done_fn>(job->sending_step);
    const int refused = rendercli_app_play(job->renderer, next_step, user);
    if (refused != 0) next_step(user, refused);
}

}  // namespace

int send_item(play_job *job, size_t index, rendercli_app_done_fn next_step) {
    const play_item &item = job->items[index];
    const rendercli_app_argument args[] = {
        {"InstanceID", "0"},
        {"CurrentURI", item.res[item.chosen].uri.c_str()},
        {"CurrentURIMetaData", item.didl.c_str()},
    };
    job->sending = true;
    job->sending_step = reinterpret_cast<void *>(next_step);
    job->saw_playing = false;
    job->next_set = false;
    job->next_seen = false;
    const int refused = rendercli_app_action(job->renderer, "AVTransport", "SetAVTransportURI",
                                             args, 3, on_set_uri, cookie_of(job->serial));
    if (refused != 0) job->sending = false;
    return refused;
}

}  // namespace servers

extern "C" int rendercli_server_play(rendercli_app_renderer *renderer, rendercli_server *server,
                                     const char *object_id, int flags,
                                     rendercli_server_play_fn done,
                                     rendercli_server_progress_fn progress, void *user) {
    using namespace servers;
    if (!app_running()) return RENDERCLI_E_FAILED;
    if (renderer == nullptr || !listed(server) ||
        rendercli_app_find(rendercli_app_udn(renderer)) != renderer)
        return RENDERCLI_E_NORENDERER;
    if (object_id == nullptr || *object_id == '\0' ||
        std::strlen(object_id) > RENDERCLI_SERVER_TEXT_MAX || flags != 0)
        return RENDERCLI_E_INVALID;
    // One play per renderer: the one before ends first.
    if (play_job *before = job_of(renderer)) end_job(before, RENDERCLI_APP_E_CANCELLED);
    auto job = std::make_unique<play_job>();
    job->serial = plays().next_serial++;
    job->renderer = renderer;
    job->server = server;
    hold(server);
    job->object_id = object_id;
    job->done = done;
    job->progress = progress;
    job->user = user;
    const uint64_t serial = job->serial;
    plays().list.push_back(job.release());
    const int refused = rendercli_server_browse(server, object_id, RENDERCLI_BROWSE_METADATA, "*",
                                                0, 0, nullptr, on_metadata, cookie_of(serial));
    if (refused != 0) {
        // Not accepted: no completion.
        play_job *j = job_by_serial(serial);
        j->done = nullptr;
        j->progress = nullptr;
        end_job(j, refused);
        return refused;
    }
    return 0;
}
