/*
 * The one-action commands: pause, stop, resume, seek, and volume and mute
 * with or without a value (setting it, changing it by a step or toggling
 * it, or reading and printing it). A seek is reported as done only once the
 * renderer's position is near the target, as a renderer may accept a seek
 * it cannot carry out (a source without byte ranges, a target past the
 * end); the position is asked for (GetPositionInfo), not awaited from the
 * 3-second poll, so that a seek ends as soon as its outcome is known.
 */
#include <glib.h>

#include <algorithm>
#include <cstdio>

#include "command_support.h"
#include "commands.h"
#include "json_line.h"
#include "rendercli.h"
#include "rendercli_app.h"
#include "time_text.h"

namespace renderctl {
namespace {

// GetPositionInfo is answered at once; this bounds a renderer that does not.
constexpr double kPositionReplySeconds = 5.0;
// How long a seek has to show in the position, and how often it is asked
// for meanwhile.
constexpr double kSeekConfirmSeconds = 6.0;
constexpr double kSeekAskInterval = 0.5;
// How long a playing renderer may take to learn the track's duration.
constexpr double kDurationWaitSeconds = 3.0;
// Slack on either side of the expected position: a renderer reports whole
// seconds and lands on a nearby key frame.
constexpr long long kSeekSlackMs = 2000;

struct Simple {
    Command command;
    int operation;
    int (*send)(rendercli_app_renderer *renderer, rendercli_app_done_fn done, void *user);
    const char *done;    // printed on success
    const char *action;  // its name in the JSON result
};

constexpr Simple kSimple[] = {
    {Command::Pause, RENDERCLI_OP_PAUSE, rendercli_app_pause, "paused", "pause"},
    {Command::Stop, RENDERCLI_OP_STOP, rendercli_app_stop, "stopped", "stop"},
    {Command::Resume, RENDERCLI_OP_PLAY, rendercli_app_play, "playing", "resume"},
};

bool run_volume(AppSession &session, const RendererInfo &target, const Invocation &inv) {
    int level = inv.volume;
    // inv.volume is -1 both for a plain read and for a step, so a nonzero volume_step is what
    // tells the two apart once the current volume is known.
    if (level < 0 || inv.volume_step != 0) {
        if (!run_command(
                session, target, RENDERCLI_OP_GET_VOLUME,
                [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                    return rendercli_app_get_volume(r, c.volume, user);
                },
                AppSession::Value::Volume))
            return false;
        const int volume = session.value();
        if (inv.volume_step == 0) {
            if (inv.json)
                std::printf("%s\n", JsonLine().number("volume", volume).finish().c_str());
            else
                std::printf("volume: %d\n", volume);
            return true;
        }
        // Clamped to the 0..100 that parse_volume() accepts: 97 with "+5" gives 102 and is sent as
        // 100, 3 with "-5" gives -2 and is sent as 0.
        level = std::min(100, std::max(0, volume + inv.volume_step));
    }
    if (!run_command(session, target, RENDERCLI_OP_SET_VOLUME,
                     [&](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                         return rendercli_app_set_volume(r, level, c.done, user);
                     }))
        return false;
    // Prints the level that was sent; the renderer is not asked again what it made of it.
    if (inv.json)
        std::printf("%s\n", JsonLine().number("volume", level).finish().c_str());
    else
        std::printf("volume set to %d\n", level);
    return true;
}

// 0 and 1 go straight to the set command. -1 reads, prints and returns; kMuteToggle reads and
// carries on with the opposite value.
bool run_mute(AppSession &session, const RendererInfo &target, const Invocation &inv) {
    int mute = inv.mute;
    if (mute < 0 || mute == kMuteToggle) {
        if (!run_command(
                session, target, RENDERCLI_OP_GET_MUTE,
                [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                    return rendercli_app_get_mute(r, c.mute, user);
                },
                AppSession::Value::Mute))
            return false;
        const bool muted = session.value() != 0;
        if (mute < 0) {
            if (inv.json)
                std::printf("%s\n", JsonLine().boolean("mute", muted).finish().c_str());
            else
                std::printf("mute: %s\n", muted ? "on" : "off");
            return true;
        }
        // The toggle value must be replaced before the set command: it is 2, and the `mute != 0`
        // below would turn it into "on" whatever the renderer's state.
        mute = muted ? 0 : 1;
    }
    if (!run_command(session, target, RENDERCLI_OP_SET_MUTE,
                     [&](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                         return rendercli_app_set_mute(r, mute != 0, c.done, user);
                     }))
        return false;
    if (inv.json)
        std::printf("%s\n", JsonLine().boolean("mute", mute != 0).finish().c_str());
    else
        std::printf("mute %s\n", mute ? "on" : "off");
    return true;
}

// Asks the renderer for its position now (GetPositionInfo); the reply
// sets the position and duration of the reports. False when no reply came.
bool ask_position(AppSession &session, const RendererInfo &target) {
    const Outcome o = session.send(
        target,
        [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
            return rendercli_app_get_position(r, c.position, user);
        },
        kPositionReplySeconds);
    return o.kind == OutcomeKind::Done;
}

void seek_json_members(JsonLine &line, const void *context) {
    line.time("position", *static_cast<const std::string *>(context));
}

bool run_seek(AppSession &session, const RendererInfo &target, const Invocation &inv) {
    const AppSession::Reports &st = session.reports(target.udn);
    if (!run_command(session, target, RENDERCLI_OP_GET_TRANSPORT_STATE,
                     [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                         return rendercli_app_get_transport_state(r, c.state, user);
                     }))
        return false;
    const bool playing = st.state == RENDERCLI_APP_STATE_PLAYING;
    const bool has_track = playing || st.state == RENDERCLI_APP_STATE_PAUSED_PLAYBACK;
    // The position and duration, asked for once: a relative or share
    // target needs them, and a target past the end is refused here.
    bool asked = ask_position(session, target);
    // Just after Play a renderer may not know the duration yet (it answers
    // 0:00:00); a target past the end can only be refused once it does.
    const auto duration_known = [&] { return parse_upnp_time_ms(st.duration).value_or(0) > 0; };
    const gint64 asked_at = g_get_monotonic_time();
    while (asked && playing && !duration_known() && !session.interrupted() &&
           (g_get_monotonic_time() - asked_at) / 1e6 < kDurationWaitSeconds) {
        session.run_until([&] { return st.lost || duration_known(); }, kSeekAskInterval);
        if (!duration_known()) asked = ask_position(session, target);
    }
    if (session.interrupted()) return false;
    // -1: unknown.
    const long long position = asked ? parse_upnp_time_ms(st.position).value_or(-1) : -1;
    const long long duration = asked ? parse_upnp_time_ms(st.duration).value_or(-1) : -1;

    long long target_ms = 0;
    std::string target_text = inv.seek_target;
    if (inv.seek_offset_ms) {
        if (!has_track || position < 0) {
            print_error("cannot seek from the current position: " + display_name(target) +
                        " reports none (it is " +
                        (st.state_text.empty() ? "in no known state" : st.state_text) +
                        "); give an absolute position");
            return false;
        }
        target_ms = std::max(0LL, position + *inv.seek_offset_ms);
        target_text = format_clock(target_ms);
    } else if (inv.seek_percent) {
        if (duration <= 0) {
            print_error("cannot seek to " + std::string(inv.args[1]) + ": " + display_name(target) +
                        " reports no duration for the track");
            return false;
        }
        target_ms =
            static_cast<long long>(static_cast<double>(duration) * *inv.seek_percent / 100.0);
        target_text = format_clock(target_ms);
    } else {
        target_ms = parse_upnp_time_ms(target_text).value_or(0);
    }
    if (duration > 0 && target_ms > duration) {
        print_error("cannot seek to " + format_clock(target_ms) + ": the track is " +
                    format_clock(duration) + " long");
        return false;
    }

    const long seconds = static_cast<long>(target_ms / 1000);
    if (!run_command(session, target, RENDERCLI_OP_SEEK,
                     [&](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                         return rendercli_app_seek(r, seconds, c.done, user);
                     }))
        return false;
    const auto done = [&](const char *note) {
        if (inv.json)
            std::printf("%s\n",
                        action_json(target, "seek", seek_json_members, &target_text).c_str());
        else
            std::printf("seeked to %s%s\n", target_text.c_str(), note);
        return true;
    };
    if (!has_track) {
        const std::string note = " (not confirmed: " + display_name(target) +
                                 " reports its position only with a track playing or paused)";
        return done(note.c_str());
    }

    // The position is asked for until it shows the seek: at once on most
    // renderers, a few replies later on those that seek in the background.
    const gint64 sent = g_get_monotonic_time();
    const unsigned state_at_seek = st.state_seq;
    const auto stopped = [&] {
        return st.state_seq != state_at_seek && st.state == RENDERCLI_APP_STATE_STOPPED;
    };
    bool near = false;
    bool first = true;
    while (!near && !session.interrupted() && !st.lost && !stopped()) {
        const double elapsed_s = (g_get_monotonic_time() - sent) / 1e6;
        if (elapsed_s >= kSeekConfirmSeconds) break;
        if (!first) session.run_until([&] { return st.lost || stopped(); }, kSeekAskInterval);
        first = false;
        if (session.interrupted() || st.lost || stopped() || !ask_position(session, target))
            continue;
        const auto now = parse_upnp_time_ms(st.position);
        const long long elapsed = playing ? (g_get_monotonic_time() - sent) / 1000 : 0;
        near =
            now && *now >= target_ms - kSeekSlackMs && *now <= target_ms + elapsed + kSeekSlackMs;
    }
    if (near) return done("");
    if (session.interrupted()) return false;
    if (st.lost)
        print_error(display_name(target) + " went away after the seek");
    else if (st.state == RENDERCLI_APP_STATE_STOPPED)
        print_error(display_name(target) + " stopped after the seek to " + target_text);
    else
        print_error(display_name(target) + " accepted the seek to " + target_text +
                    " but its position is " +
                    (st.position.empty() ? std::string("unknown") : st.position) +
                    " (the source may not allow seeking)");
    return false;
}

bool run_on(AppSession &session, const RendererInfo &target, const Invocation &inv) {
    const Command c = inv.command->id;
    for (const auto &s : kSimple) {
        if (s.command != c) continue;
        if (!run_command(session, target, s.operation,
                         [&](rendercli_app_renderer *r, const AppSession::Completions &done,
                             void *user) { return s.send(r, done.done, user); }))
            return false;
        if (inv.json)
            std::printf("%s\n", action_json(target, s.action).c_str());
        else
            std::printf("%s\n", s.done);
        return true;
    }
    switch (c) {
    case Command::Volume: return run_volume(session, target, inv);
    case Command::Mute: return run_mute(session, target, inv);
    case Command::Seek: return run_seek(session, target, inv);
    default: print_error("not a control command"); return false;
    }
}

}  // namespace

// inv.args[0] names the renderer and must have been filled, from the command line or the default
// renderer, before this is called.
int run_control(const Invocation &inv) {
    AppSession session;
    if (!start_session(session, inv)) return kExitFailure;
    auto target = find_target(session, inv, inv.args[0]);
    bool ok = target && run_on(session, *target, inv);
    // An interrupt ends a command with its own status, even one whose
    // queries had all answered.
    const int status = session.interrupted() ? kExitInterrupted : ok ? kExitOk : kExitFailure;
    // Stopped only after the interrupt flag has been read into `status`.
    session.stop();
    return status;
}

}  // namespace renderctl
