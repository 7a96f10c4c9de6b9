/*
 * Following playback. Events report most changes, but an event can be lost
 * (a renderer's first NOTIFY may beat the answer to our SUBSCRIBE, and some
 * renderers event nothing), so the transport state is also asked for right
 * after Play and then every few seconds. That bounds the wait for the end
 * of a track whatever the renderer's eventing does, and a renderer that
 * stops answering ends the command with an error.
 */
#include "playback_follow.h"

#include <glib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "command_support.h"
#include "follow_keys.h"
#include "progress_bar.h"
#include "rendercli.h"
#include "rendercli_app.h"
#include "time_text.h"

namespace renderctl {
namespace {

constexpr double kStatePollSeconds = 5.0;
// How long an image may take to show, and stays served once it does.
constexpr double kImageShowSeconds = 15.0;
constexpr double kImageServeGraceSeconds = 2.0;

bool is_stopped_state(rendercli_app_transport_state s) {
    return s == RENDERCLI_APP_STATE_STOPPED || s == RENDERCLI_APP_STATE_NO_MEDIA_PRESENT;
}

// The terminal's width (COLUMNS, else the tty's), or 0 when unknown.
unsigned terminal_columns() {
    if (const char *c = g_getenv("COLUMNS")) {
        const long v = std::strtol(c, nullptr, 10);
        if (v > 0 && v < 10000) return static_cast<unsigned>(v);
    }
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 0;
}

// The duration to show for the new track. The old track's length counts
// only once the new track plays (its position moved off zero): a renderer
// may report it again for a track that never starts, and the library
// reports a duration only when it changes, so a new track as long as the
// old one brings no report at all.
std::optional<long long> track_duration(const AppSession::Reports &st, const FollowOptions &opt) {
    const bool plays = st.position_seq != opt.position_seq_played &&
                       parse_upnp_time_ms(st.position).value_or(0) > 0;
    const bool unreported = st.duration.empty() && st.duration_seq == opt.duration_seq_at_set;
    if (!opt.previous_duration.empty() && (unreported || st.duration == opt.previous_duration))
        return plays ? parse_upnp_time_ms(opt.previous_duration) : std::nullopt;
    return parse_upnp_time_ms(st.duration);
}

int stop_renderer(AppSession &session, const RendererInfo &target, int status, const char *done) {
    if (!run_command(session, target, RENDERCLI_OP_STOP,
                     [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                         return rendercli_app_stop(r, c.done, user);
                     }))
        return status == kExitOk ? kExitFailure : status;
    std::printf("%s\n", done);
    return status;
}

}  // namespace

int show_image(AppSession &session, const RendererInfo &target, const FollowOptions &opt,
               bool served) {
    const AppSession::Reports &st = session.reports(target.udn);
    std::printf("an image: done once %s shows it%s\n", display_name(target).c_str(),
                opt.seconds > 0 ? ", then stopped after --for" : "");
    std::fflush(stdout);
    // A PLAYING that Play's own answer preceded may be all there is.
    if (st.playing_seq <= opt.state_seq_at_play)
        session.run_until([&] { return st.playing_seq > opt.state_seq_at_play || st.lost; },
                          kImageShowSeconds);
    if (session.interrupted()) return kExitInterrupted;
    if (st.lost) {
        print_error(display_name(target) + " went away");
        return kExitFailure;
    }
    if (st.playing_seq <= opt.state_seq_at_play) {
        print_error(display_name(target) + " did not show the image within " +
                    std::to_string(static_cast<int>(kImageShowSeconds)) + " s (it is " +
                    (st.state_text.empty() ? "in no known state" : st.state_text) + ")");
        return kExitFailure;
    }
    if (opt.seconds > 0) {
        std::printf("showing for %g s\n", opt.seconds);
        std::fflush(stdout);
        session.run_until([&] { return st.lost; }, opt.seconds);
        if (session.interrupted()) {
            session.clear_interrupt();
            return stop_renderer(session, target, kExitInterrupted, "stopped");
        }
        return stop_renderer(session, target, kExitOk, "stopped");
    }
    if (served) session.run_until([&] { return st.lost; }, kImageServeGraceSeconds);
    if (session.interrupted()) return kExitInterrupted;
    std::printf("shown; %s keeps showing it after renderctl ends\n", display_name(target).c_str());
    return kExitOk;
}

namespace {

// The steps of the keys, as in the queue player.
constexpr long kKeySeekSeconds = 10;
constexpr int kKeyVolumeStep = 5;

// What a key asks of a single track; true when it ends the follow (q).
bool apply_key(AppSession &session, const RendererInfo &target, PlayerKey key, int &volume,
               const std::function<void(const std::string &)> &say) {
    const AppSession::Reports &st = session.reports(target.udn);
    const auto send = [&](int operation, const AppSession::Submit &submit) {
        return run_command(session, target, operation, submit);
    };
    switch (key) {
    case PlayerKey::PauseResume: {
        const bool paused = st.state == RENDERCLI_APP_STATE_PAUSED_PLAYBACK;
        if (send(paused ? RENDERCLI_OP_PLAY : RENDERCLI_OP_PAUSE,
                 [paused](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                     return paused ? rendercli_app_play(r, c.done, user)
                                   : rendercli_app_pause(r, c.done, user);
                 }))
            say(paused ? "resumed" : "paused");
        return false;
    }
    case PlayerKey::SeekBack:
    case PlayerKey::SeekForward: {
        long target_s = static_cast<long>(parse_upnp_time_ms(st.position).value_or(0) / 1000) +
                        (key == PlayerKey::SeekForward ? kKeySeekSeconds : -kKeySeekSeconds);
        const long long duration = parse_upnp_time_ms(st.duration).value_or(0);
        if (duration > 0) target_s = std::min(target_s, static_cast<long>(duration / 1000) - 1);
        target_s = std::max(target_s, 0L);
        send(RENDERCLI_OP_SEEK,
             [target_s](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                 return rendercli_app_seek(r, target_s, c.done, user);
             });
        return false;
    }
    case PlayerKey::VolumeUp:
    case PlayerKey::VolumeDown: {
        if (volume < 0) return false;
        const int level = std::clamp(
            volume + (key == PlayerKey::VolumeUp ? kKeyVolumeStep : -kKeyVolumeStep), 0, 100);
        if (send(RENDERCLI_OP_SET_VOLUME,
                 [level](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                     return rendercli_app_set_volume(r, level, c.done, user);
                 })) {
            volume = level;
            say("volume " + std::to_string(level));
        }
        return false;
    }
    case PlayerKey::Help: say(key_help(false)); return false;
    case PlayerKey::Quit: return true;
    case PlayerKey::Next:
    case PlayerKey::Previous: say("a single track: no next or previous"); return false;
    case PlayerKey::None: return false;
    }
    return false;
}

}  // namespace

int follow_playback(AppSession &session, const RendererInfo &target, const FollowOptions &opt) {
    const AppSession::Reports &st = session.reports(target.udn);
    const bool tty = isatty(STDOUT_FILENO);
    FollowKeys keys(opt.keys && tty);
    int volume = -1;  // as last read or set, for +/-
    unsigned shown_position = st.position_seq, shown_duration = st.duration_seq;
    bool progress_on_line = false;
    auto end_progress = [&] {
        if (progress_on_line) std::printf("\n");
        progress_on_line = false;
    };
    // A line of its own above the progress line.
    const auto say = [&](const std::string &line) {
        end_progress();
        // The list of keys ends its own lines.
        std::printf(!line.empty() && line.back() == '\n' ? "%s" : "%s\n", line.c_str());
        std::fflush(stdout);
        shown_position = shown_duration = static_cast<unsigned>(-1);  // redraw
    };
    const bool show_progress = opt.show_progress || keys.active();
    if (keys.active()) {
        if (run_command(
                session, target, RENDERCLI_OP_GET_VOLUME,
                [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                    return rendercli_app_get_volume(r, c.volume, user);
                },
                AppSession::Value::Volume))
            volume = session.value();
        say(key_hint(false));
    }
    auto show = [&] {
        if (!show_progress) return;
        if (st.position_seq == shown_position && st.duration_seq == shown_duration) return;
        shown_position = st.position_seq;
        shown_duration = st.duration_seq;
        std::string text = progress_line(parse_upnp_time_ms(st.position), track_duration(st, opt),
                                         progress_bar_width(tty ? terminal_columns() : 0));
        if (tty) {
            std::printf("\r%s\033[K", text.c_str());
            progress_on_line = true;
        } else {
            std::printf("%s\n", text.c_str());
        }
        std::fflush(stdout);
    };

    gint64 next_poll = 0;     // at once
    unsigned polled_seq = 0;  // state_seq as the latest poll left it
    const gint64 started = g_get_monotonic_time();
    // The latest position that differed from the one before, and when.
    std::optional<long long> moved_position;
    gint64 moved_at = started;
    for (;;) {
        const unsigned activity = st.activity_seq, typed = keys.seq();
        const double until_poll = (next_poll - g_get_monotonic_time()) / 1e6;
        if (until_poll > 0)
            session.run_until(
                [&] { return st.activity_seq != activity || st.lost || keys.seq() != typed; },
                until_poll);
        if (session.interrupted()) break;
        bool quit = false;
        for (PlayerKey k : keys.take())
            quit = quit || (!st.lost && apply_key(session, target, k, volume, say));
        if (session.interrupted()) break;
        if (quit) {
            end_progress();
            return stop_renderer(session, target, kExitOk, "stopped");
        }
        if (st.lost) {
            end_progress();
            print_error(display_name(target) + " went away");
            return kExitFailure;
        }
        if (g_get_monotonic_time() >= next_poll) {
            next_poll = g_get_monotonic_time() + static_cast<gint64>(kStatePollSeconds * 1e6);
            Outcome o = session.send(
                target,
                [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                    return rendercli_app_get_transport_state(r, c.state, user);
                },
                reply_seconds(RENDERCLI_OP_GET_TRANSPORT_STATE));
            if (session.interrupted()) break;
            if (o.kind != OutcomeKind::Done) {
                end_progress();
                print_error(outcome_message(o, RENDERCLI_OP_GET_TRANSPORT_STATE, target));
                return kExitFailure;
            }
            polled_seq = st.state_seq;
        }
        show();
        const gint64 now = g_get_monotonic_time();
        if (opt.seconds > 0 && now - started >= static_cast<gint64>(opt.seconds * 1e6)) {
            end_progress();
            return stop_renderer(session, target, kExitOk, "stopped");
        }
        // A track that never starts sits PLAYING at one position.
        const auto position = parse_upnp_time_ms(st.position);
        if (st.state != RENDERCLI_APP_STATE_PLAYING || position != moved_position) {
            moved_position = position;
            moved_at = now;
        } else if (position && now - moved_at >= static_cast<gint64>(kStallSeconds * 1e6)) {
            end_progress();
            print_error(display_name(target) + " is PLAYING but its position has stayed at " +
                        format_clock(*position) + " for " +
                        std::to_string(static_cast<int>(kStallSeconds)) +
                        " s: the track does not play (is it really of the type it claims?)");
            // A served file goes with us; the renderer would wait on it.
            return opt.stop_on_interrupt ? stop_renderer(session, target, kExitFailure, "stopped")
                                         : kExitFailure;
        }
        // A stop counts once Play was answered (a state evented before that
        // may describe the previous track) and once the renderer confirms it:
        // an evented stop may be a late initial event from before Play.
        if (st.state_seq > opt.state_seq_played && is_stopped_state(st.state)) {
            if (st.state_seq != polled_seq) {
                next_poll = 0;
                continue;
            }
            end_progress();
            if (st.playing_seq > opt.state_seq_at_play) {
                std::printf("stopped\n");
                return kExitOk;
            }
            print_error(display_name(target) + " went to " + st.state_text + " without playing");
            return kExitFailure;
        }
    }

    end_progress();
    if (!opt.stop_on_interrupt) {
        std::printf("interrupted; %s plays on (a URL needs nothing from renderctl)\n",
                    display_name(target).c_str());
        return kExitInterrupted;
    }
    // The renderer would otherwise go on fetching a file nobody serves.
    session.clear_interrupt();
    return stop_renderer(session, target, kExitInterrupted,
                         "stopped (a served file ends with renderctl)");
}

}  // namespace renderctl
