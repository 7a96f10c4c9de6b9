/*
 * A queue once its first item plays: the renderer's events move it on.
 *
 * Gapless (the renderer lists SetNextAVTransportURI): the item after the
 * current one is set ahead; when the renderer's event first names it as
 * the next track and then names no next track, the renderer has taken it
 * up, and the one after it is set. The naming event may come before
 * SetNextAVTransportURI's own outcome (events travel on connections of
 * their own), so the next track counts as set from the moment it is sent
 * until it is refused. Only a next track that was seen set
 * counts as taken up, so a late event from before cannot move the queue.
 *
 * Otherwise: a STOPPED that follows PLAYING is the end of a track, and the
 * next item is sent and played. At the last item it ends the queue.
 */
#include <cstring>

#include "rendercli_servers/play_job.h"

namespace servers {
namespace {

void on_next_set(void *user, int status, const rendercli_app_argument *, size_t) {
    play_job *job = job_by_serial(serial_of(user));
    if (job == nullptr || job->phase != play_phase::queue) return;
    if (status == RENDERCLI_E_LOST || status == RENDERCLI_E_STOPPED) {
        end_job(job, status);
        return;
    }
    if (status != 0) {
        // Refused: the queue goes on from the renderer's stops instead.
        job->gapless = false;
        job->next_set = false;
        job->next_seen = false;
    }
}

void on_advanced(void *user, int status) {
    play_job *job = job_by_serial(serial_of(user));
    if (job == nullptr) return;
    job->sending = false;
    if (status != 0) {
        end_job(job, status);
        return;
    }
    const uint64_t serial = job->serial;
    report_progress(job);
    job = job_by_serial(serial);
    if (job != nullptr && job->gapless) set_next(job);
}

void advance(play_job *job) {
    ++job->position;
    const uint64_t serial = job->serial;
    const int refused = send_item(job, job->position, on_advanced);
    if (refused != 0) on_advanced(cookie_of(serial), refused);
}

}  // namespace

void set_next(play_job *job) {
    if (job->position + 1 >= job->items.size()) return;
    const play_item &item = job->items[job->position + 1];
    const rendercli_app_argument args[] = {
        {"InstanceID", "0"},
        {"NextURI", item.res[item.chosen].uri.c_str()},
        {"NextURIMetaData", item.didl.c_str()},
    };
    job->next_seen = false;
    const int refused = rendercli_app_action(job->renderer, "AVTransport", "SetNextAVTransportURI",
                                             args, 3, on_next_set, cookie_of(job->serial));
    // Counted as set from here: the renderer's event naming it travels on
    // a connection of its own and may come before the action's outcome.
    job->next_set = refused == 0;
    if (refused != 0) job->gapless = false;
}

void report_progress(play_job *job) {
    if (job->progress == nullptr) return;
    const play_item &item = job->items[job->position];
    // Copies: the callback may end the queue.
    const std::string id = item.id, title = item.title, uri = item.res[item.chosen].uri;
    rendercli_server_play_report report =
        report_of(item, job->position, job->items.size(), job->gapless, job->cut);
    report.object_id = id.c_str();
    report.title = title.empty() ? nullptr : title.c_str();
    report.uri = uri.c_str();
    job->progress(job->user, &report);
}

}  // namespace servers

extern "C" void rc_servers_renderer_end(rendercli_app_renderer *renderer, int status) {
    if (servers::play_job *job = servers::job_of(renderer)) servers::end_job(job, status);
}

extern "C" void rc_servers_transport_state(rendercli_app_renderer *renderer,
                                           rendercli_app_transport_state state) {
    using namespace servers;
    play_job *job = job_of(renderer);
    if (job == nullptr || job->phase != play_phase::queue || job->sending) return;
    if (state == RENDERCLI_APP_STATE_PLAYING) {
        job->saw_playing = true;
        return;
    }
    if (state != RENDERCLI_APP_STATE_STOPPED || !job->saw_playing) return;
    job->saw_playing = false;
    if (job->position + 1 >= job->items.size()) {
        end_job(job, 0);  // played out
    } else if (!(job->gapless && job->next_set)) {
        advance(job);
    }
}

extern "C" void rc_servers_next_track(rendercli_app_renderer *renderer, const char *uri,
                                      bool has_metadata) {
    using namespace servers;
    play_job *job = job_of(renderer);
    if (job == nullptr || job->phase != play_phase::queue || !job->gapless || !job->next_set ||
        job->position + 1 >= job->items.size())
        return;
    const play_item &next = job->items[job->position + 1];
    if (uri != nullptr && *uri != '\0') {
        if (next.res[next.chosen].uri == uri) job->next_seen = true;
        return;
    }
    if (has_metadata || !job->next_seen) return;
    // The renderer took the next track up as its current one.
    ++job->position;
    job->next_set = false;
    job->next_seen = false;
    job->saw_playing = true;
    const uint64_t serial = job->serial;
    report_progress(job);
    job = job_by_serial(serial);
    if (job != nullptr) set_next(job);
}

extern "C" int rendercli_server_queue_stop(rendercli_app_renderer *renderer) {
    if (renderer == nullptr) return RENDERCLI_E_NORENDERER;
    servers::play_job *job = servers::job_of(renderer);
    if (job == nullptr) return RENDERCLI_E_INVALID;
    servers::end_job(job, RENDERCLI_APP_E_CANCELLED);
    return 0;
}
