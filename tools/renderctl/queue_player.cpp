/*
 * The queue player on the application interface: discovery and selection
 * of the renderer, then one track after another. Every command's outcome
 * arrives with the generation of the track it was sent for, so an outcome
 * or event that belongs to a track already left behind changes nothing.
 *
 * A track ends when the renderer reports STOPPED after it was PLAYING and
 * we did not ask for it; with a track handed over early, the renderer
 * clearing its next track (next_track without one) is the move to it.
 */
#include "queue_player.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "command_support.h"
#include "key_input.h"
#include "media_source.h"
#include "media_type.h"
#include "progress_bar.h"
#include "rendercli_app.h"
#include "renderer_info.h"
#include "renderer_selection.h"
#include "time_text.h"
#include "upnpapi_gupnp.h"

namespace renderctl {

namespace {

constexpr long kSeekStepSeconds = 10;
constexpr int kVolumeStep = 5;
// How long a stop at the end may take before the run ends regardless.
constexpr guint kStopGraceMs = 3000;

// What an outcome was sent for.
enum class Step { SetUri, Play, SetNext, Pause, Resume, Seek, Volume, Stop };

struct Track {
    std::string url;
    rendercli_app_metadata md{};
    std::string title, protocol_info;
};

class Player {
public:
    Player(const QueueOptions &options, std::vector<QueueEntry> entries)
        : options_(options), entries_(std::move(entries)), order_(entries_.size(), options.repeat),
          terminal_out_(isatty(STDOUT_FILENO) != 0), keys_(STDIN_FILENO) {}

    int run();

    // ---- callbacks of the library (static trampolines call these) ----
    void found(rendercli_app_renderer *r, const rendercli_app_renderer_info *info);
    void lost(rendercli_app_renderer *r);
    void done(Step step, unsigned generation, int status);
    void state(rendercli_app_transport_state s);
    void next_track(const rendercli_app_media_info *info, const char *uri);
    void position(const char *text);
    void duration(const char *text);
    void volume(int v) { volume_ = v; }
    void key(PlayerKey k);
    void interrupted();
    void tick();
    bool selection_due();
    void read_keys();

private:
    void select();
    void start(size_t index);
    void hand_over(size_t index);
    void track_ended();
    void started();
    void skip(size_t index, const std::string &why, bool handed_over);
    bool prepare(size_t index, Track &track, std::string &why);
    void send(Step step, int result);
    void finish(int status, bool stop_renderer);
    void say(const std::string &line);
    void redraw();
    std::string label(size_t index) const;
    std::string numbered(size_t index) const;

    QueueOptions options_;
    std::vector<QueueEntry> entries_;
    QueueOrder order_;
    bool terminal_out_;
    RawTerminal keys_;
    GMainLoop *loop_ = nullptr;
    std::vector<std::pair<rendercli_app_renderer *, RendererInfo>> seen_;
    rendercli_app_renderer *renderer_ = nullptr;
    bool gapless_ = false;
    unsigned generation_ = 0;  // of the current track
    size_t current_ = 0;
    std::optional<size_t> handed_;  // handed over with SetNextAVTransportURI
    rendercli_app_transport_state state_ = RENDERCLI_APP_STATE_UNKNOWN;
    bool playing_seen_ = false;  // the current track has been PLAYING, or moved
    bool announced_ = false;     // its "playing" line is out
    bool play_sent_ = false;     // Play went out for it
    bool stop_asked_ = false;
    size_t skipped_in_a_row_ = 0;
    size_t played_ = 0;
    std::optional<long long> position_ms_, duration_ms_;
    int volume_ = -1;
    int status_ = -1;  // set once the run ends
    std::string pending_keys_;
    long long search_started_ = 0;
    Track current_track_, next_track_;
};

Player *g_player = nullptr;

// The generation and step of an outcome travel in the user pointer.
void *tag(Step step, unsigned generation) {
    return reinterpret_cast<void *>((static_cast<uintptr_t>(generation) << 4) |
                                    static_cast<uintptr_t>(step));
}
void on_done(void *user, int status) {
    const auto bits = reinterpret_cast<uintptr_t>(user);
    if (g_player)
        g_player->done(static_cast<Step>(bits & 0xF), static_cast<unsigned>(bits >> 4), status);
}
void on_found(void *, rendercli_app_renderer *r, const rendercli_app_renderer_info *info) {
    if (g_player) g_player->found(r, info);
}
void on_lost(void *, rendercli_app_renderer *r) {
    if (g_player) g_player->lost(r);
}
void on_state(void *, rendercli_app_renderer *, rendercli_app_transport_state s) {
    if (g_player) g_player->state(s);
}
void on_next(void *, rendercli_app_renderer *, const rendercli_app_media_info *info,
             const char *uri) {
    if (g_player) g_player->next_track(info, uri);
}
void on_position(void *, rendercli_app_renderer *, const char *text) {
    if (g_player) g_player->position(text);
}
void on_duration(void *, rendercli_app_renderer *, const char *text) {
    if (g_player) g_player->duration(text);
}
void on_volume(void *, rendercli_app_renderer *, int v) {
    if (g_player) g_player->volume(v);
}
void on_volume_read(void *, int status, int v) {
    if (g_player && status == 0) g_player->volume(v);
}
void on_position_read(void *, int status, const char *position, const char *duration) {
    if (!g_player || status != 0) return;
    if (duration) g_player->duration(duration);
    if (position) g_player->position(position);
}
gboolean on_interrupt(gpointer) {
    if (g_player) g_player->interrupted();
    return G_SOURCE_CONTINUE;
}
gboolean on_tick(gpointer) {
    if (g_player) g_player->tick();
    return G_SOURCE_CONTINUE;
}
gboolean on_selection_check(gpointer) {
    return g_player && g_player->selection_due() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}
gboolean on_keys(gint, GIOCondition, gpointer) {
    if (g_player) g_player->read_keys();
    return G_SOURCE_CONTINUE;
}
gboolean on_stop_grace(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}
GMainLoop *g_loop = nullptr;
int on_library_stopped(void *, int) {
    if (g_loop) g_main_loop_quit(g_loop);
    return 0;
}

bool refused_track(int status) { return status == 714 || status == 716; }

// ---- the player ----------------------------------------------------------

std::string Player::label(size_t index) const { return entry_label(entries_[index]); }

std::string Player::numbered(size_t index) const {
    return std::to_string(index + 1) + "/" + std::to_string(entries_.size()) + " " + label(index);
}

void Player::say(const std::string &line) {
    if (terminal_out_) std::fputs("\r\033[K", stdout);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    if (terminal_out_) redraw();
    std::fflush(stdout);
}

void Player::redraw() {
    if (!terminal_out_ || renderer_ == nullptr || status_ >= 0) return;
    std::string line = progress_line(position_ms_, duration_ms_, 30);
    if (volume_ >= 0) line += "  vol " + std::to_string(volume_);
    if (state_ == RENDERCLI_APP_STATE_PAUSED_PLAYBACK) line += "  paused";
    std::fputs(("\r\033[K" + line).c_str(), stdout);
    std::fflush(stdout);
}

void Player::found(rendercli_app_renderer *r, const rendercli_app_renderer_info *info) {
    RendererInfo ri;
    ri.udn = info->udn;
    ri.name = info->name ? info->name : "";
    ri.location = info->location;
    ri.manufacturer = info->manufacturer ? info->manufacturer : "";
    ri.model = info->model_name ? info->model_name : "";
    ri.local_address = info->local_address ? info->local_address : "";
    seen_.emplace_back(r, ri);
}

void Player::lost(rendercli_app_renderer *r) {
    seen_.erase(
        std::remove_if(seen_.begin(), seen_.end(), [&](const auto &e) { return e.first == r; }),
        seen_.end());
    if (r != renderer_ || status_ >= 0) return;
    renderer_ = nullptr;
    say("renderctl: the renderer went away; " + std::to_string(played_) + " of " +
        std::to_string(entries_.size()) + " tracks played");
    finish(kExitFailure, false);
}

bool Player::selection_due() {
    const bool window_over = g_get_monotonic_time() - search_started_ >=
                             static_cast<long long>(options_.discovery_seconds * 1e6);
    bool named = false;
    if (query_names_udn(options_.renderer))
        for (const auto &e : seen_)
            named = named || select_renderer({e.second}, options_.renderer).outcome ==
                                 SelectionOutcome::Found;
    if (!window_over && !named) return false;
    select();
    return true;
}

void Player::select() {
    std::vector<RendererInfo> infos;
    for (const auto &e : seen_) infos.push_back(e.second);
    sort_for_listing(infos);
    const Selection sel = select_renderer(infos, options_.renderer);
    if (sel.outcome != SelectionOutcome::Found) {
        std::fprintf(stderr, "renderctl: %s\n",
                     selection_error(infos, options_.renderer, sel).c_str());
        finish(kExitFailure, false);
        return;
    }
    for (const auto &e : seen_)
        if (e.second.udn == infos[sel.index].udn) renderer_ = e.first;
    rendercli_app_events events{};
    events.transport_state = on_state;
    events.next_track = on_next;
    events.position = on_position;
    events.duration = on_duration;
    events.volume = on_volume;
    rendercli_app_watch(renderer_, &events, nullptr);
    gapless_ =
        options_.gapless && rendercli_app_renderer_has_action(renderer_, "SetNextAVTransportURI");
    const std::string name =
        infos[sel.index].name.empty() ? infos[sel.index].udn : infos[sel.index].name;
    say("queue of " + std::to_string(entries_.size()) + " on \"" + name + "\"" +
        (gapless_ ? " (gapless)" : ""));
    rendercli_app_get_volume(renderer_, on_volume_read, nullptr);
    if (keys_.active()) {
        g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_keys, nullptr);
        say(key_hint());
    }
    g_timeout_add(1000, on_tick, nullptr);
    start(0);
}

bool Player::prepare(size_t index, Track &track, std::string &why) {
    track = Track{};
    std::string error;
    const std::optional<MediaSource> src = classify_source(entries_[index].source, error);
    if (!src) {
        why = error;
        return false;
    }
    std::optional<MediaType> type;
    if (src->local) {
        type = detect_file_media_type(src->location, error);
        if (!type) {
            why = error;
            return false;
        }
        const char *url = nullptr;
        const std::string mime(type->mime);
        if (rendercli_app_serve_file(renderer_, src->location.c_str(), mime.c_str(), &url) != 0 ||
            !url) {
            why = "cannot serve it to the renderer";
            return false;
        }
        track.url = url;
    } else {
        type = media_type_from_name(src->location);
        track.url = src->location;
    }
    track.title = label(index);
    track.md.title = track.title.c_str();
    if (type) {
        track.protocol_info = protocol_info_for(type->mime, src->local);
        track.md.protocol_info = track.protocol_info.c_str();
        track.md.media_class = type->media_class;
    }
    return true;
}

void Player::send(Step step, int result) {
    if (result == 0) return;
    // Not even queued: as a failure of the step, at once.
    done(step, generation_, result);
}

void Player::start(size_t index) {
    ++generation_;
    current_ = index;
    handed_.reset();
    playing_seen_ = false;
    announced_ = false;
    play_sent_ = false;
    stop_asked_ = false;
    position_ms_.reset();
    duration_ms_.reset();
    std::string why;
    if (!prepare(index, current_track_, why)) {
        skip(index, why, false);
        return;
    }
    send(Step::SetUri,
         rendercli_app_set_uri(renderer_, current_track_.url.c_str(), &current_track_.md, on_done,
                               tag(Step::SetUri, generation_)));
}

void Player::hand_over(size_t index) {
    std::string why;
    if (!prepare(index, next_track_, why)) {
        skip(index, why, true);
        return;
    }
    handed_ = index;
    send(Step::SetNext,
         rendercli_app_set_next_uri(renderer_, next_track_.url.c_str(), &next_track_.md, on_done,
                                    tag(Step::SetNext, generation_)));
}

// A track that cannot be played: said, and the one after it takes its
// place; a list of which nothing plays ends.
void Player::skip(size_t index, const std::string &why, bool handed_over) {
    say("skipped " + numbered(index) + ": " + why);
    if (++skipped_in_a_row_ >= entries_.size()) {
        if (handed_over) return;  // the current track still plays; it ends the run
        say("renderctl: nothing in the list can be played");
        finish(kExitFailure, true);
        return;
    }
    const std::optional<size_t> after = order_.after(index);
    if (handed_over) {
        handed_.reset();
        if (after && *after != current_) hand_over(*after);
        return;
    }
    if (!after) {
        finish(played_ > 0 ? kExitOk : kExitFailure, true);
        return;
    }
    start(*after);
}

void Player::done(Step step, unsigned generation, int status) {
    if (status_ >= 0 || generation != generation_) {
        if (step == Step::Stop && status_ >= 0 && loop_) g_main_loop_quit(loop_);
        return;
    }
    const std::string text =
        status == 0 ? "" : std::to_string(status) + " " + rendercli_strerror(status);
    switch (step) {
    case Step::SetUri:
        if (status == 0) {
            play_sent_ = true;
            send(Step::Play, rendercli_app_play(renderer_, on_done, tag(Step::Play, generation_)));
        } else if (status == RENDERCLI_E_LOST) {
            // The lost callback ends the run.
        } else {
            skip(current_, "the renderer refused it (" + text + ")", false);
        }
        break;
    case Step::Play:
        if (status == 0)
            started();
        else if (status != RENDERCLI_E_LOST)
            skip(current_, "it did not start (" + text + ")", false);
        break;
    case Step::SetNext:
        if (status == 0 || !handed_) break;
        if (refused_track(status)) {
            skip(*handed_, "the renderer refused it (" + text + ")", true);
        } else {
            // Taken later, anew, once the current track has stopped.
            handed_.reset();
            gapless_ = false;
        }
        break;
    default:
        if (status != 0) say("renderctl: " + text);
        break;
    }
}

void Player::state(rendercli_app_transport_state s) {
    if (status_ >= 0) return;
    const rendercli_app_transport_state before = state_;
    state_ = s;
    // Until Play is sent for the current track, states are the last one's.
    if (!play_sent_) return;
    if (s == RENDERCLI_APP_STATE_PLAYING) {
        if (before == RENDERCLI_APP_STATE_PAUSED_PLAYBACK) say("resumed");
        playing_seen_ = true;
        started();
    } else if (s == RENDERCLI_APP_STATE_PAUSED_PLAYBACK &&
               before != RENDERCLI_APP_STATE_PAUSED_PLAYBACK) {
        say("paused");
    } else if ((s == RENDERCLI_APP_STATE_STOPPED || s == RENDERCLI_APP_STATE_NO_MEDIA_PRESENT) &&
               playing_seen_ && !stop_asked_) {
        track_ended();
    }
}

// The current track started: told once, whether Play's outcome or the
// PLAYING event comes first (a renderer that was already playing may not
// event PLAYING again), and the next one is handed over.
void Player::started() {
    if (announced_) return;
    announced_ = true;
    skipped_in_a_row_ = 0;
    ++played_;
    say("playing " + numbered(current_));
    const std::optional<size_t> after = order_.after(current_);
    if (gapless_ && after && !handed_) hand_over(*after);
}

// The current track stopped by itself: the next one starts anew (the
// renderer did not take the one handed over, if any).
void Player::track_ended() {
    const std::optional<size_t> after = order_.after(current_);
    if (!after) {
        say("finished: " + std::to_string(played_) + " of " + std::to_string(entries_.size()) +
            " tracks played");
        finish(kExitOk, false);
        return;
    }
    start(*after);
}

void Player::next_track(const rendercli_app_media_info *info, const char *uri) {
    if (status_ >= 0 || info != nullptr || uri != nullptr || !handed_ || !playing_seen_) return;
    // Moved on to the track handed over: it is the current one now.
    const size_t index = *handed_;
    ++generation_;
    current_ = index;
    current_track_ = next_track_;
    handed_.reset();
    position_ms_.reset();
    duration_ms_.reset();
    announced_ = false;
    started();
}

void Player::position(const char *text) {
    if (text) position_ms_ = parse_upnp_time_ms(text);
    // A position that moved off the start is as good as PLAYING, for a
    // renderer that did not event it again.
    if (announced_ && position_ms_ && *position_ms_ > 0) playing_seen_ = true;
    redraw();
}

void Player::duration(const char *text) {
    if (text) duration_ms_ = parse_upnp_time_ms(text);
}

void Player::tick() {
    if (renderer_ == nullptr || status_ >= 0) return;
    if (terminal_out_ && state_ == RENDERCLI_APP_STATE_PLAYING)
        rendercli_app_get_position(renderer_, on_position_read, nullptr);
    redraw();
}

void Player::read_keys() {
    char buffer[64];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return;
    pending_keys_.append(buffer, static_cast<size_t>(n));
    for (PlayerKey k = take_key(pending_keys_); k != PlayerKey::None; k = take_key(pending_keys_))
        key(k);
}

void Player::key(PlayerKey k) {
    if (renderer_ == nullptr || status_ >= 0) return;
    const unsigned g = generation_;
    switch (k) {
    case PlayerKey::PauseResume:
        // Paused resumes; anything else pauses (a state just after a change
        // of track may still be the old track's TRANSITIONING or STOPPED).
        if (state_ == RENDERCLI_APP_STATE_PAUSED_PLAYBACK)
            send(Step::Resume, rendercli_app_play(renderer_, on_done, tag(Step::Resume, g)));
        else
            send(Step::Pause, rendercli_app_pause(renderer_, on_done, tag(Step::Pause, g)));
        break;
    case PlayerKey::Next: {
        const std::optional<size_t> after = order_.after(current_);
        if (!after) {
            say("at the end of the list");
            break;
        }
        say("next");
        start(*after);
        break;
    }
    case PlayerKey::Previous:
        say("previous");
        start(order_.before(current_));
        break;
    case PlayerKey::SeekBack:
    case PlayerKey::SeekForward: {
        // Before the first position report the track is at its start.
        long target = static_cast<long>(position_ms_.value_or(0) / 1000) +
                      (k == PlayerKey::SeekForward ? kSeekStepSeconds : -kSeekStepSeconds);
        if (duration_ms_) target = std::min(target, static_cast<long>(*duration_ms_ / 1000) - 1);
        target = std::max(target, 0L);
        position_ms_ = target * 1000LL;
        send(Step::Seek, rendercli_app_seek(renderer_, target, on_done, tag(Step::Seek, g)));
        redraw();
        break;
    }
    case PlayerKey::VolumeUp:
    case PlayerKey::VolumeDown: {
        if (volume_ < 0) break;
        volume_ =
            std::clamp(volume_ + (k == PlayerKey::VolumeUp ? kVolumeStep : -kVolumeStep), 0, 100);
        send(Step::Volume,
             rendercli_app_set_volume(renderer_, volume_, on_done, tag(Step::Volume, g)));
        say("volume " + std::to_string(volume_));
        break;
    }
    case PlayerKey::Quit:
        say("quit");
        finish(kExitOk, true);
        break;
    case PlayerKey::Help:
        if (terminal_out_) std::fputs("\r\033[K", stdout);
        std::fputs(key_help(), stdout);
        if (terminal_out_) redraw();
        break;
    case PlayerKey::None: break;
    }
}

void Player::interrupted() {
    if (status_ >= 0) {
        if (loop_) g_main_loop_quit(loop_);  // a second Ctrl-C does not wait
        return;
    }
    say("interrupted");
    finish(kExitInterrupted, true);
}

// Ends the run; with `stop_renderer` the renderer is stopped first (the
// files it plays are served by us), bounded in time.
void Player::finish(int status, bool stop_renderer) {
    if (status_ >= 0) return;
    status_ = status;
    keys_.restore();
    if (terminal_out_) std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    if (stop_renderer && renderer_ != nullptr) {
        stop_asked_ = true;
        if (rendercli_app_stop(renderer_, on_done, tag(Step::Stop, generation_ + 1)) == 0) {
            g_timeout_add(kStopGraceMs, on_stop_grace, loop_);
            return;
        }
    }
    if (loop_) g_main_loop_quit(loop_);
}

int Player::run() {
    if (entries_.empty()) {
        std::fprintf(stderr, "renderctl: nothing to play\n");
        return kExitFailure;
    }
    if (options_.shuffle)
        shuffle_queue(entries_, options_.seed != 0 ? options_.seed
                                                   : static_cast<uint64_t>(g_get_real_time()));
    std::vector<const char *> names;
    for (const std::string &n : options_.interfaces) names.push_back(n.c_str());
    names.push_back(nullptr);
    if (upnpapi_gupnp_set_interfaces(options_.interfaces.empty() ? nullptr : names.data()) != 0) {
        std::fprintf(stderr, "renderctl: cannot choose the network interfaces\n");
        return kExitFailure;
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_loop = loop_;
    search_started_ = g_get_monotonic_time();
    rendercli_app_callbacks callbacks{on_found, on_lost};
    if (rendercli_app_init(&callbacks, nullptr) != 0) {
        std::fprintf(stderr, "renderctl: the UPnP stack did not start\n");
        g_main_loop_unref(loop_);
        return kExitFailure;
    }
    const guint sigint = g_unix_signal_add(SIGINT, on_interrupt, nullptr);
    const guint sigterm = g_unix_signal_add(SIGTERM, on_interrupt, nullptr);
    g_timeout_add(100, on_selection_check, nullptr);
    g_main_loop_run(loop_);
    keys_.restore();
    g_source_remove(sigint);
    g_source_remove(sigterm);
    renderer_ = nullptr;
    rendercli_app_deinit(on_library_stopped);
    // The stack's stop completes from the loop; bounded.
    g_timeout_add(kStopGraceMs, on_stop_grace, loop_);
    g_main_loop_run(loop_);
    g_loop = nullptr;
    g_main_loop_unref(loop_);
    return status_ < 0 ? kExitFailure : status_;
}

}  // namespace

int run_queue(const QueueOptions &options, std::vector<QueueEntry> entries) {
    Player player(options, std::move(entries));
    g_player = &player;
    const int status = player.run();
    g_player = nullptr;
    return status;
}

bool wants_queue(const Invocation &inv) {
    if (inv.args.size() > 2 || inv.shuffle || inv.repeat) return true;
    if (inv.args.size() < 2) return false;
    struct stat st {};
    return is_playlist_name(inv.args[1]) ||
           (stat(inv.args[1].c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

int run_play_queue(const Invocation &inv) {
    const std::vector<std::string> sources(inv.args.begin() + 1, inv.args.end());
    QueueBuild built = build_queue(sources);
    for (const std::string &w : built.warnings) std::fprintf(stderr, "renderctl: %s\n", w.c_str());
    if (!built.error.empty()) {
        std::fprintf(stderr, "renderctl: %s\n", built.error.c_str());
        return kExitFailure;
    }
    QueueOptions options;
    options.renderer = inv.args[0];
    options.interfaces = inv.interfaces;
    options.discovery_seconds = inv.discovery_seconds;
    options.shuffle = inv.shuffle;
    options.repeat = inv.repeat;
    const char *seed = std::getenv("RENDERCTL_SHUFFLE_SEED");
    if (seed != nullptr) options.seed = std::strtoull(seed, nullptr, 10);
    const char *gapless = std::getenv("RENDERCTL_NO_GAPLESS");
    options.gapless = gapless == nullptr || *gapless == '\0';
    return run_queue(options, std::move(built.entries));
}

}  // namespace renderctl
