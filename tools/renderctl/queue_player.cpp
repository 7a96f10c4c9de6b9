/*
 * The queue player on the application interface: discovery and selection
 * of the renderer, then the decisions of QueueMachine carried out on it,
 * with the terminal (progress line, keys) and the remote control socket
 * through which other renderctl commands steer the queue.
 */
#include "queue_player.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/ioctl.h>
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
#include "queue_machine.h"
#include "remote_control.h"
#include "rendercli_app.h"
#include "renderer_info.h"
#include "renderer_selection.h"
#include "safe_text.h"
#include "time_text.h"
#include "upnpapi_gupnp.h"

namespace renderctl {

namespace {

// How long the commands sent at the end may take before the run ends
// regardless.
constexpr guint kStopGraceMs = 3000;

long long now_ms() { return g_get_monotonic_time() / 1000; }

// The terminal's width: the tty's, else COLUMNS; 0 when unknown.
unsigned terminal_columns() {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char *c = g_getenv("COLUMNS")) {
        const long v = std::strtol(c, nullptr, 10);
        if (v > 0 && v < 10000) return static_cast<unsigned>(v);
    }
    return 0;
}

// The metadata record of a track, pointing into it.
rendercli_app_metadata metadata_of(const QueueTrack &t) {
    rendercli_app_metadata md{};
    md.title = t.title.c_str();
    if (!t.protocol_info.empty()) md.protocol_info = t.protocol_info.c_str();
    if (t.media_class >= 0) md.media_class = t.media_class;
    const auto text = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
    md.artist = text(t.meta.artist);
    md.album = text(t.meta.album);
    md.genre = text(t.meta.genre);
    md.album_art_uri = text(t.meta.art);
    md.date = text(t.meta.date);
    md.size = text(t.meta.size);
    md.duration = text(t.meta.duration);
    md.resolution = text(t.meta.resolution);
    md.item_id = text(t.meta.item_id);
    md.parent_id = text(t.meta.parent_id);
    return md;
}

// The generation and step of an outcome travel in the user pointer.
void *tag(QueueStep step, unsigned generation) {
    return reinterpret_cast<void *>((static_cast<uintptr_t>(generation) << 4) |
                                    static_cast<uintptr_t>(step));
}
QueueStep step_of(void *user) {
    return static_cast<QueueStep>(reinterpret_cast<uintptr_t>(user) & 0xF);
}
unsigned generation_of(void *user) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(user) >> 4);
}

class Player final : public QueueRenderer {
public:
    Player(const QueueOptions &options, std::vector<QueueEntry> entries)
        : options_(options), entries_(std::move(entries)),
          terminal_out_(isatty(STDOUT_FILENO) != 0), keys_(STDIN_FILENO) {}

    int run();

    // ---- what the machine asks ----
    bool prepare(const QueueEntry &entry, QueueTrack &track, std::string &why) override;
    int set_uri(const QueueTrack &t, unsigned g) override {
        const rendercli_app_metadata md = metadata_of(t);
        return rendercli_app_set_uri(renderer_, t.url.c_str(), &md, on_done,
                                     tag(QueueStep::SetUri, g));
    }
    int set_next_uri(const QueueTrack *t, unsigned g) override {
        if (!t)
            return rendercli_app_set_next_uri(renderer_, "", nullptr, on_done,
                                              tag(QueueStep::ClearNext, g));
        const rendercli_app_metadata md = metadata_of(*t);
        return rendercli_app_set_next_uri(renderer_, t->url.c_str(), &md, on_done,
                                          tag(QueueStep::SetNext, g));
    }
    int play(QueueStep step, unsigned g) override {
        return rendercli_app_play(renderer_, on_done, tag(step, g));
    }
    int pause(unsigned g) override {
        return rendercli_app_pause(renderer_, on_done, tag(QueueStep::Pause, g));
    }
    int stop(unsigned g) override {
        return rendercli_app_stop(renderer_, on_done, tag(QueueStep::Stop, g));
    }
    int seek(long seconds, unsigned g) override {
        return rendercli_app_seek(renderer_, seconds, on_done, tag(QueueStep::Seek, g));
    }
    int set_volume(int v, unsigned g) override {
        return rendercli_app_set_volume(renderer_, v, on_done, tag(QueueStep::Volume, g));
    }
    int get_position(unsigned g) override {
        return rendercli_app_get_position(renderer_, on_position_read, tag(QueueStep::Position, g));
    }
    void say(const std::string &line) override;
    void ended(int status) override;
    void settled() override {
        if (loop_) g_main_loop_quit(loop_);
    }

    // ---- the library's callbacks ----
    static void on_done(void *user, int status);
    static void on_position_read(void *user, int status, const char *position,
                                 const char *duration);
    void found(rendercli_app_renderer *r, const rendercli_app_renderer_info *info);
    void lost(rendercli_app_renderer *r);

    bool selection_due();
    void read_keys();
    void tick();
    std::string remote(const std::string &request);

    std::optional<QueueMachine> machine_;
    rendercli_app_renderer *renderer_ = nullptr;
    GMainLoop *loop_ = nullptr;

private:
    void select();
    void redraw();

    QueueOptions options_;
    std::vector<QueueEntry> entries_;
    bool terminal_out_;
    RawTerminal keys_;
    RemoteServer remote_;
    std::vector<std::pair<rendercli_app_renderer *, RendererInfo>> seen_;
    RendererInfo target_;
    bool run_over_ = false;

public:
    guint grace_ = 0;           // bounds the wait for what the end sent
    bool interrupted_ = false;  // before a renderer was chosen

private:
    std::string pending_keys_;
    long long search_started_ = 0;
};

Player *g_player = nullptr;

void Player::on_done(void *user, int status) {
    if (g_player && g_player->machine_)
        g_player->machine_->done(step_of(user), generation_of(user), status, now_ms());
}
void Player::on_position_read(void *user, int status, const char *position, const char *duration) {
    if (!g_player || !g_player->machine_) return;
    QueueMachine &m = *g_player->machine_;
    const long long now = now_ms();
    if (status == 0 && generation_of(user) == m.generation()) {
        if (duration) m.duration(parse_upnp_time_ms(duration));
        if (position) m.position(parse_upnp_time_ms(position), now);
    }
    m.done(QueueStep::Position, generation_of(user), status, now);
    g_player->redraw();
}
void on_found(void *, rendercli_app_renderer *r, const rendercli_app_renderer_info *info) {
    if (g_player) g_player->found(r, info);
}
void on_lost(void *, rendercli_app_renderer *r) {
    if (g_player) g_player->lost(r);
}
bool ours(rendercli_app_renderer *r) {
    return g_player && g_player->machine_ && r == g_player->renderer_;
}
void on_state(void *, rendercli_app_renderer *r, rendercli_app_transport_state s) {
    if (ours(r)) g_player->machine_->state(s, now_ms());
}
void on_next(void *, rendercli_app_renderer *r, const rendercli_app_media_info *info,
             const char *uri) {
    if (ours(r)) g_player->machine_->next_track(info == nullptr && uri == nullptr, now_ms());
}
void on_position(void *, rendercli_app_renderer *r, const char *text) {
    if (!ours(r) || !text) return;
    g_player->machine_->position(parse_upnp_time_ms(text), now_ms());
}
void on_duration(void *, rendercli_app_renderer *r, const char *text) {
    if (ours(r) && text) g_player->machine_->duration(parse_upnp_time_ms(text));
}
void on_volume(void *, rendercli_app_renderer *r, int v) {
    if (ours(r)) g_player->machine_->volume(v);
}
void on_volume_read(void *, int status, int v) {
    if (g_player && g_player->machine_ && status == 0) g_player->machine_->volume(v);
}
gboolean on_interrupt(gpointer) {
    if (!g_player) return G_SOURCE_CONTINUE;
    if (g_player->machine_ && !g_player->machine_->over()) {
        g_player->machine_->interrupted();
    } else if (g_player->loop_) {
        // Before the renderer was chosen, or a second Ctrl-C: at once.
        if (!g_player->machine_) g_player->interrupted_ = true;
        g_main_loop_quit(g_player->loop_);
    }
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
gboolean on_time_up(gpointer) {
    if (g_player && g_player->machine_) g_player->machine_->quit("time is up");
    return G_SOURCE_REMOVE;
}
gboolean on_end_grace(gpointer) {
    if (g_player) {
        g_player->grace_ = 0;
        if (g_player->loop_) g_main_loop_quit(g_player->loop_);
    }
    return G_SOURCE_REMOVE;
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

// ---- the player ----------------------------------------------------------

void Player::say(const std::string &line) {
    if (terminal_out_) std::fputs("\r\033[K", stdout);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    redraw();
    std::fflush(stdout);
}

// The progress line, cut to the terminal's width so that it never wraps.
void Player::redraw() {
    if (!terminal_out_ || !machine_ || machine_->over()) return;
    const QueueMachine &m = *machine_;
    std::string tail;
    if (m.volume() >= 0) tail += "  vol " + std::to_string(m.volume());
    if (m.paused()) tail += "  paused";
    const unsigned columns = terminal_columns();
    const unsigned room = columns > tail.size() ? columns - static_cast<unsigned>(tail.size()) : 1;
    std::string line = progress_line(m.position_ms(now_ms()), m.duration_ms(),
                                     progress_bar_width(columns ? room : 0)) +
                       tail;
    if (columns > 1 && line.size() >= columns) line.resize(columns - 1);
    std::fputs(("\r\033[K" + line).c_str(), stdout);
    std::fflush(stdout);
}

void Player::ended(int) {
    run_over_ = true;
    grace_ = g_timeout_add(kStopGraceMs, on_end_grace, nullptr);
    keys_.restore();
    if (terminal_out_) std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
}

void Player::found(rendercli_app_renderer *r, const rendercli_app_renderer_info *info) {
    RendererInfo ri;
    ri.udn = info->udn;
    // A missing text becomes an empty string, as std::string cannot be built from a null pointer.
    // `udn` and `location` are not tested and must be present.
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
    if (r != renderer_) return;
    if (machine_) machine_->lost();
    renderer_ = nullptr;
}

// The same rule as every other command's: a UDN settles the choice as
// soon as that renderer is there, an exact name once the first answers of
// the search are in (so that two renderers of one name are always
// ambiguous), anything else waits out the search.
bool Player::selection_due() {
    const long long searched = g_get_monotonic_time() - search_started_;
    const bool window_over = searched >= static_cast<long long>(options_.discovery_seconds * 1e6);
    const bool name_judged = query_names_udn(options_.renderer) ||
                             searched >= static_cast<long long>(kNameSettleSeconds * 1e6);
    std::vector<RendererInfo> infos;
    for (const auto &e : seen_) infos.push_back(e.second);
    if (!window_over && !(name_judged && selection_settled(infos, options_.renderer))) return false;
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
        run_over_ = true;
        if (loop_) g_main_loop_quit(loop_);
        return;
    }
    target_ = infos[sel.index];
    for (const auto &e : seen_)
        if (e.second.udn == target_.udn) renderer_ = e.first;
    rendercli_app_events events{};
    events.transport_state = on_state;
    events.next_track = on_next;
    events.position = on_position;
    events.duration = on_duration;
    events.volume = on_volume;
    rendercli_app_watch(renderer_, &events, nullptr);
    QueueSettings settings;
    settings.gapless =
        options_.gapless && rendercli_app_renderer_has_action(renderer_, "SetNextAVTransportURI");
    settings.repeat = options_.repeat;
    settings.shuffle = options_.shuffle;
    settings.seed = options_.seed != 0 ? options_.seed : static_cast<uint64_t>(g_get_real_time());
    if (options_.stall_ms > 0) settings.stall_ms = options_.stall_ms;
    machine_.emplace(*this, entries_, settings);
    const std::string name = target_.name.empty() ? target_.udn : target_.name;
    say("queue of " + std::to_string(entries_.size()) + " on \"" + terminal_text(name) + "\"" +
        (settings.gapless ? " (gapless)" : ""));
    std::string error;
    if (!remote_.open(
            target_.udn, [this](const std::string &q) { return remote(q); }, error))
        std::fprintf(stderr, "renderctl: no remote control for this queue: %s\n",
                     terminal_text(error).c_str());
    rendercli_app_get_volume(renderer_, on_volume_read, nullptr);
    if (keys_.active()) {
        g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_keys, nullptr);
        say(key_hint());
    }
    g_timeout_add(1000, on_tick, nullptr);
    if (options_.seconds > 0)
        g_timeout_add(static_cast<guint>(options_.seconds * 1000), on_time_up, nullptr);
    machine_->begin(now_ms());
}

bool Player::prepare(const QueueEntry &entry, QueueTrack &track, std::string &why) {
    track = QueueTrack{};
    // A media server's item: its res as the server described it.
    if (!entry.meta.protocol_info.empty()) {
        track.url = entry.source;
        track.title = entry_label(entry);
        track.protocol_info = entry.meta.protocol_info;
        track.media_class = entry.meta.media_class;
        track.meta = entry.meta;
        return true;
    }
    std::string error;
    const std::optional<MediaSource> src = classify_source(entry.source, error);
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
    track.title = entry_label(entry);
    if (type) {
        track.protocol_info = protocol_info_for(type->mime, src->local);
        track.media_class = type->media_class;
    }
    return true;
}

void Player::tick() {
    if (!machine_ || renderer_ == nullptr) return;
    machine_->tick(now_ms());
    redraw();
}

void Player::read_keys() {
    char buffer[64];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0 || !machine_) return;
    pending_keys_.append(buffer, static_cast<size_t>(n));
    struct KeyCommand {
        PlayerKey key;
        QueueCommand command;
    };
    static constexpr KeyCommand kKeys[] = {
        {PlayerKey::PauseResume, QueueCommand::PauseResume},
        {PlayerKey::Next, QueueCommand::Next},
        {PlayerKey::Previous, QueueCommand::Previous},
        {PlayerKey::SeekBack, QueueCommand::SeekBack},
        {PlayerKey::SeekForward, QueueCommand::SeekForward},
        {PlayerKey::VolumeUp, QueueCommand::VolumeUp},
        {PlayerKey::VolumeDown, QueueCommand::VolumeDown},
        {PlayerKey::Quit, QueueCommand::Quit},
    };
    for (PlayerKey k = take_key(pending_keys_); k != PlayerKey::None; k = take_key(pending_keys_)) {
        if (k == PlayerKey::Help) {
            if (terminal_out_) std::fputs("\r\033[K", stdout);
            std::fputs(key_help(), stdout);
            continue;
        }
        for (const KeyCommand &kc : kKeys)
            if (kc.key == k && renderer_ != nullptr) machine_->command(kc.command, now_ms());
    }
    redraw();
}

// One request of the remote control.
std::string Player::remote(const std::string &request) {
    if (!machine_ || machine_->over() || renderer_ == nullptr) return "error the queue has ended\n";
    auto one_line = [](std::string text) {
        for (char &c : text)
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        return text;
    };
    if (request == "who") return "ok " + target_.udn + "\t" + one_line(target_.name) + "\n";
    if (request == "status") {
        const QueueMachine &m = *machine_;
        const auto pos = m.position_ms(now_ms());
        std::string s = "ok\n";
        s += "renderer: " + one_line(target_.name.empty() ? target_.udn : target_.name) + "\n";
        s += "queue: " + one_line(m.current_label()) + "\n";
        s += std::string("state: ") + rendercli_app_state_name(m.transport_state()) + "\n";
        s += "position: " + (pos ? format_clock(*pos) : std::string("?")) + " / " +
             (m.duration_ms() ? format_clock(*m.duration_ms()) : std::string("?")) + "\n";
        if (m.volume() >= 0) s += "volume: " + std::to_string(m.volume()) + "\n";
        return s;
    }
    struct Remote {
        const char *name;
        QueueCommand command;
    };
    static constexpr Remote kRemote[] = {
        {"next", QueueCommand::Next},   {"previous", QueueCommand::Previous},
        {"pause", QueueCommand::Pause}, {"resume", QueueCommand::Resume},
        {"stop", QueueCommand::Quit},
    };
    for (const Remote &r : kRemote) {
        if (request != r.name) continue;
        if (r.command == QueueCommand::Quit) {
            machine_->quit("stopped from another renderctl");
            return "ok\n";
        }
        const std::string answer = machine_->command(r.command, now_ms());
        redraw();
        return answer.empty() ? "ok\n" : "error " + answer + "\n";
    }
    return "error unknown request\n";
}

int Player::run() {
    if (entries_.empty()) {
        std::fprintf(stderr, "renderctl: nothing to play\n");
        return kExitFailure;
    }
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
    // Until the run ends and what the end sent is answered (bounded).
    g_main_loop_run(loop_);
    if (grace_) g_source_remove(grace_);
    grace_ = 0;
    keys_.restore();
    remote_.close();
    g_source_remove(sigint);
    g_source_remove(sigterm);
    renderer_ = nullptr;
    const int status = machine_ && machine_->over() ? machine_->status()
                       : interrupted_               ? kExitInterrupted
                                                    : kExitFailure;
    machine_.reset();
    rendercli_app_deinit(on_library_stopped);
    // The stack's stop completes from the loop; bounded.
    g_timeout_add(kStopGraceMs, on_stop_grace, loop_);
    g_main_loop_run(loop_);
    g_loop = nullptr;
    g_main_loop_unref(loop_);
    return status;
}

}  // namespace

int run_queue(const QueueOptions &options, std::vector<QueueEntry> entries) {
    Player player(options, std::move(entries));
    // The library and GLib callbacks reach the player through this pointer. It is cleared before
    // `player` goes out of scope, and callbacks after that do nothing.
    g_player = &player;
    const int status = player.run();
    g_player = nullptr;
    return status;
}

bool wants_queue(const Invocation &inv) {
    // args[0] is the renderer, so more than two arguments mean several sources. A single file or
    // URL without shuffle or repeat is no queue.
    if (inv.args.size() > 2 || inv.shuffle || inv.repeat) return true;
    if (inv.args.size() < 2) return false;
    struct stat st {};
    return is_playlist_name(inv.args[1]) ||
           (stat(inv.args[1].c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// The options that describe one track: a queue's titles come from its
// playlist or its file names, and its types from each file.
std::string queue_refuses(const Invocation &inv) {
    struct Named {
        bool given;
        const char *name;
    };
    const Named one_track[] = {
        {inv.title.has_value(), "--title"}, {inv.artist.has_value(), "--artist"},
        {inv.album.has_value(), "--album"}, {inv.genre.has_value(), "--genre"},
        {inv.art.has_value(), "--art"},     {inv.protocol_info.has_value(), "--protocol-info"},
        {inv.media_class >= 0, "--class"},
    };
    for (const Named &n : one_track)
        if (n.given)
            return std::string(n.name) +
                   " describes one track; a queue takes each track's title from its playlist or "
                   "its file name (play the tracks one by one to give them)";
    // A queue reports as it goes, a line per event, for as long as it runs:
    // no one document to print at its start.
    if (inv.json)
        return "--json is for a single track; a queue prints one line per event ('renderctl "
               "watch --json' gives the renderer's events as JSON)";
    return {};
}

int run_play_queue(const Invocation &inv) {
    const std::string refused = queue_refuses(inv);
    if (!refused.empty()) {
        print_error(refused);
        return kExitUsage;
    }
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
    options.seconds = inv.watch_seconds;
    const char *seed = std::getenv("RENDERCTL_SHUFFLE_SEED");
    if (seed != nullptr) options.seed = std::strtoull(seed, nullptr, 10);
    const char *gapless = std::getenv("RENDERCTL_NO_GAPLESS");
    options.gapless = gapless == nullptr || *gapless == '\0';
    const char *stall = std::getenv("RENDERCTL_STALL_SECONDS");
    if (stall != nullptr) options.stall_ms = std::strtoll(stall, nullptr, 10) * 1000;
    return run_queue(options, std::move(built.entries));
}

}  // namespace renderctl
