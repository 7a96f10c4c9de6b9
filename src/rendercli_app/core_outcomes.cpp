/*
 * The callback table with which the application layer starts the core,
 * and how each callback is routed: an outcome to the command in flight on
 * its renderer, everything else to that renderer's event callbacks.
 *
 * A query's value and an event look alike when they arrive (render_value
 * "VOLUME" is both). The core completes a query's request before it hands
 * the value on, so a value that finds the query in flight with its request
 * gone is the query's; one that finds the request still waiting is an
 * event.
 */
#include <cstring>

#include "app_private.h"
#include "rendercli_lenient/display_text.h"
#include "rendercli_next/next_track.h"
#include "rendercli_rediscovery/rediscovery.h"

namespace {

// The renderer's command in flight, when it is `op` and its request has
// just been completed by the core.
app_command *answered_query(rendercli_app_renderer *r, app_op op) {
    if (r == nullptr || r->in_flight == nullptr || r->in_flight->op != op) return nullptr;
    return app_core_request_pending(r->in_flight->serial) ? nullptr : r->in_flight;
}

void on_found(const char *udn, void *passthrough, const char *name, const char *location) {
    if (!app().running || app_renderer_by_udn(udn) != nullptr) return;
    rendercli_app_renderer *r = app_renderer_add(udn, name, location, passthrough);
    if (r == nullptr || app().callbacks.found == nullptr) return;
    rendercli_app_renderer_info info{};
    info.udn = r->udn;
    info.name = r->name;
    info.location = r->location;
    info.manufacturer = r->manufacturer;
    info.model_name = r->model_name;
    info.local_address = r->local_address;
    app_hold(r);
    app().callbacks.found(app().user, r, &info);
    app_release(r);
}

void on_lost(const char *udn) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r == nullptr) return;
    app_hold(r);
    app_renderer_end(r, RENDERCLI_E_LOST);
    if (app().callbacks.lost != nullptr) app().callbacks.lost(app().user, r);
    app_release(r);
}

void on_response(int op, int error, void *owner, const char *udn, int) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r == nullptr || r->in_flight == nullptr) return;
    uint64_t serial = reinterpret_cast<uintptr_t>(owner);
    if (r->in_flight->serial != serial) return;
    // An outcome of another operation is a late one of a command that timed
    // out, matched by the core to this command's request: not this
    // command's. The request is gone, so the tick completes the command.
    if ((op < 0 ? -op : op) != app_operation_code(r->in_flight->op)) return;
    app_outcome outcome{};
    // A failure reported with error 0 (a reply without its value) is still
    // a failure.
    outcome.status = op > 0 ? 0 : (error != 0 ? error : RENDERCLI_E_NOVALUE);
    ++app().in_response;
    app_finish(r, serial, outcome);
    --app().in_response;
}

void on_value(const char *udn, const char *what, int value) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r == nullptr) return;
    const bool volume = std::strcmp(what, "VOLUME") == 0;
    if (app_command *cmd = answered_query(r, volume ? app_op::get_volume : app_op::get_mute)) {
        app_outcome outcome{};
        outcome.number = value;
        app_finish(r, cmd->serial, outcome);
        return;
    }
    if (volume && r->events.volume != nullptr) r->events.volume(r->events_user, r, value);
    if (!volume && r->events.mute != nullptr) r->events.mute(r->events_user, r, value != 0);
}

void on_state(const char *udn, const char *text) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r == nullptr) return;
    rendercli_app_transport_state state = app_state_from_text(text);
    if (app_command *cmd = answered_query(r, app_op::get_state)) {
        app_outcome outcome{};
        outcome.state = state;
        app_finish(r, cmd->serial, outcome);
        return;
    }
    if (rc_servers_transport_state != nullptr) {
        app_hold(r);
        rc_servers_transport_state(r, state);
        const bool gone = r->dead;
        app_release(r);
        if (gone) return;
    }
    if (r->events.transport_state != nullptr) r->events.transport_state(r->events_user, r, state);
}

// The texts of a media record as this interface hands them out: blanks
// folded, and NULL for a field without text (the header's promise for what
// is absent). A copy that cannot be made is given as absent too.
class display_media {
public:
    display_media(int media_class, const char *const (&texts)[5]) {
        for (int i = 0; i < 5; ++i) text_[i] = copy(texts[i]);
        info_ = {media_class, text_[0], text_[1], text_[2], text_[3], text_[4]};
    }
    ~display_media() {
        for (char *t : text_) rc_free(t);
    }
    display_media(const display_media &) = delete;
    display_media &operator=(const display_media &) = delete;
    const rendercli_app_media_info *info() const { return &info_; }

private:
    static char *copy(const char *text) {
        if (text == nullptr) return nullptr;
        char *out = rc_strdup(text);
        if (out != nullptr && lenient::fold_blanks(out, out) == 0) {
            rc_free(out);
            out = nullptr;
        }
        return out;
    }
    char *text_[5] = {};
    rendercli_app_media_info info_{};
};

void on_media(const char *udn, int media_class, const char *title, const char *artist,
              const char *album, const char *art, const char *genre) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r == nullptr) return;
    const display_media shown(media_class, {title, artist, album, art, genre});
    const rendercli_app_media_info &info = *shown.info();
    if (app_command *cmd = answered_query(r, app_op::get_media)) {
        app_outcome outcome{};
        outcome.media = &info;
        app_finish(r, cmd->serial, outcome);
        return;
    }
    if (r->events.media_info != nullptr) r->events.media_info(r->events_user, r, &info);
}

void on_duration(const char *udn, const char *text) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r != nullptr && r->events.duration != nullptr) r->events.duration(r->events_user, r, text);
}

void on_position(const char *udn, const char *text) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r != nullptr && r->events.position != nullptr) r->events.position(r->events_user, r, text);
}

void on_sink(const char *udn, const char *, const char *audio, const char *image,
             const char *video) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r != nullptr && r->events.sink_protocol_info != nullptr)
        r->events.sink_protocol_info(r->events_user, r, audio, image, video);
}

void on_event(const char *udn, const char *service_id, const char *variable, const char *value) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r != nullptr && r->events.event != nullptr)
        r->events.event(r->events_user, r, service_id, variable, value);
}

// Not one of the core's callbacks: the core reads the next track for this
// layer alone.
void on_next_track(const char *udn, const next_track_fields *next) {
    rendercli_app_renderer *r = app_renderer_by_udn(udn);
    if (r != nullptr && rc_servers_next_track != nullptr) {
        app_hold(r);
        rc_servers_next_track(r, next->uri, next->fields > 0);
        const bool gone = r->dead;
        app_release(r);
        if (gone) return;
    }
    if (r == nullptr || r->events.next_track == nullptr) return;
    const display_media shown(next->media_class, {next->title, next->artist, next->album,
                                                  next->album_art_uri, next->genre});
    r->events.next_track(r->events_user, r, next->fields > 0 ? shown.info() : nullptr, next->uri);
}

}  // namespace

rendercli_callbacks app_core_callbacks(void) {
    rendercli_callbacks table{};
    table.found = on_found;
    table.lost = on_lost;
    table.event = on_event;
    // Registered together: evented transport states reach trans_state only
    // while trans_duration is registered too.
    table.trans_state = on_state;
    table.trans_duration = on_duration;
    table.position = on_position;
    table.media_info = on_media;
    table.render_value = on_value;
    table.sink_protocol_info = on_sink;
    table.response = on_response;
    return table;
}

namespace {

// Stops whose completion has not come yet, oldest first. The stack reports
// its stops in the order they were asked for, each with a NULL cookie, so
// the oldest entry is the one a report belongs to. A stop needs a start
// before it, so more than a few can only wait if the stack never reports:
// then the oldest is given up. The core hands every report to the handler
// of its latest stop: once a stop of rendercli.h has come in between, the
// reports of the stops kept here go there, and those are given up too.
struct pending_stop {
    rendercli_app_stopped_fn done;
    rendercli_app_stack_stop_fn stack_done;
    void *user;
};
constexpr size_t kStopsKept = 8;
pending_stop g_stops[kStopsKept];
size_t g_stop_first = 0, g_stop_count = 0;

int stop_reported(void *, int status) {
    if (g_stop_count == 0) return 0;
    const pending_stop stop = g_stops[g_stop_first];
    g_stop_first = (g_stop_first + 1) % kStopsKept;
    --g_stop_count;
    if (stop.done != nullptr) stop.done(stop.user, status);
    if (stop.stack_done != nullptr) stop.stack_done(nullptr, status);
    return 0;
}

void keep_stop(const pending_stop &stop) {
    if (g_stop_count == kStopsKept) {
        g_stop_first = (g_stop_first + 1) % kStopsKept;
        --g_stop_count;
    }
    g_stops[(g_stop_first + g_stop_count) % kStopsKept] = stop;
    ++g_stop_count;
}

// Ends this interface and asks the stack to stop; false when it was not
// running.
bool stop_interface(const pending_stop &stop) {
    // Not started here (or a nested call from a completion of this stop):
    // the core is not this interface's to stop.
    if (!app().running) return false;
    app().running = false;
    // Plays of servers' objects and the servers' calls end first, so that
    // the renderers' commands they sent find them gone.
    if (rc_servers_stop != nullptr) rc_servers_stop();
    // Each renderer leaves the list before its commands complete, so a
    // callback that looks renderers up finds only those still to come.
    while (app().renderers != nullptr) app_renderer_end(app().renderers, RENDERCLI_E_STOPPED);
    rendercli_remove_timeout(&app().deferred_timer);
    app().deferred_armed = false;
    if (rendercli_app_serve_stop != nullptr) rendercli_app_serve_stop();
    rc_set_next_track_observer(nullptr);
    rc_set_state_text_observer(nullptr);
    rc_set_rediscovery_observer(nullptr);
    if (rc_state().deinit_done != stop_reported) g_stop_count = 0;
    keep_stop(stop);
    rendercli_deinit(stop_reported);
    return true;
}

}  // namespace

extern "C" int rendercli_app_init(const rendercli_app_callbacks *callbacks, void *user) {
    if (rendercli_running || app().running) return RENDERCLI_E_RUNNING;
    app().callbacks = callbacks != nullptr ? *callbacks : rendercli_app_callbacks{};
    app().user = user;
    app().running = true;
    rendercli_callbacks table = app_core_callbacks();
    rc_set_next_track_observer(on_next_track);
    rc_set_state_text_observer(app_note_state_text);
    // Records the core kept from an earlier start get a handle once the
    // stack announces them again: before that their device handles reach
    // nothing, and every command would fail at submission.
    rc_set_rediscovery_observer(on_found);
    if (rendercli_init(&table) != 0) {
        // Handles made by announcements during the failed start go again.
        app().running = false;
        rc_set_next_track_observer(nullptr);
        rc_set_state_text_observer(nullptr);
        rc_set_rediscovery_observer(nullptr);
        while (app().renderers != nullptr) app_renderer_end(app().renderers, RENDERCLI_E_STOPPED);
        return RENDERCLI_E_STACK;
    }
    return 0;
}

extern "C" int rendercli_app_shutdown(rendercli_app_stopped_fn done, void *user) {
    return stop_interface({done, nullptr, user}) ? 0 : RENDERCLI_E_FAILED;
}

extern "C" void rendercli_app_deinit(rendercli_app_stack_stop_fn done) {
    stop_interface({nullptr, done, nullptr});
}
