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
#include <unistd.h>

#include <cstdio>

#include "command_support.h"
#include "progress_bar.h"
#include "rendercli.h"
#include "time_text.h"

namespace renderctl {
namespace {

constexpr double kStatePollSeconds = 5.0;
constexpr unsigned kBarWidth = 30;

bool is_stopped_state(const std::string &s) { return s == "STOPPED" || s == "NO_MEDIA_PRESENT"; }

}  // namespace

int follow_playback(ControlSession &session, const RendererInfo &target, const FollowOptions &opt)
{
    RendererState &st = session.state(target.udn);
    const bool tty = isatty(STDOUT_FILENO);
    unsigned shown_position = st.position_seq, shown_duration = st.duration_seq;
    bool progress_on_line = false;
    auto end_progress = [&] {
        if (progress_on_line) std::printf("\n");
        progress_on_line = false;
    };
    auto show = [&] {
        if (!opt.show_progress) return;
        if (st.position_seq == shown_position && st.duration_seq == shown_duration) return;
        shown_position = st.position_seq;
        shown_duration = st.duration_seq;
        std::string text = progress_line(parse_upnp_time_ms(st.position), parse_upnp_time_ms(st.duration), kBarWidth);
        if (tty) {
            std::printf("\r%s\033[K", text.c_str());
            progress_on_line = true;
        } else {
            std::printf("%s\n", text.c_str());
        }
        std::fflush(stdout);
    };

    gint64 next_poll = 0;      // at once
    unsigned polled_seq = 0;   // state_seq as the latest poll left it
    for (;;) {
        const unsigned activity = st.activity_seq;
        const double until_poll = (next_poll - g_get_monotonic_time()) / 1e6;
        if (until_poll > 0) session.run_until([&] { return st.activity_seq != activity || st.lost; }, until_poll);
        if (session.interrupted()) break;
        if (st.lost) {
            end_progress();
            print_error(display_name(target) + " went away");
            return kExitFailure;
        }
        if (g_get_monotonic_time() >= next_poll) {
            next_poll = g_get_monotonic_time() + static_cast<gint64>(kStatePollSeconds * 1e6);
            Outcome o = session.send(
                target.udn,
                [&](void *owner, int tag) { return rendercli_get_transport_state(owner, target.udn.c_str(), "0", tag); },
                &st.state_seq, reply_seconds(RENDERCLI_OP_GET_TRANSPORT_STATE));
            if (session.interrupted()) break;
            if (o.kind != OutcomeKind::Done) {
                end_progress();
                print_error(outcome_message(o, RENDERCLI_OP_GET_TRANSPORT_STATE, target));
                return kExitFailure;
            }
            polled_seq = st.state_seq;
        }
        show();
        // A stop counts once Play was answered (a state evented before that
        // may describe the previous track) and once the renderer confirms it:
        // an evented stop may be a late initial event from before Play.
        if (st.state_seq > opt.state_seq_played && is_stopped_state(st.transport_state)) {
            if (st.state_seq != polled_seq) {
                next_poll = 0;
                continue;
            }
            end_progress();
            if (st.playing_seq > opt.state_seq_at_play) {
                std::printf("stopped\n");
                return kExitOk;
            }
            print_error(display_name(target) + " went to " + st.transport_state + " without playing");
            return kExitFailure;
        }
    }

    end_progress();
    if (!opt.stop_on_interrupt) return kExitOk;
    // The renderer would otherwise go on fetching a file nobody serves.
    session.clear_interrupt();
    if (!run_command(session, target, RENDERCLI_OP_STOP, [&](void *owner, int tag) {
            return rendercli_stop_playing(owner, target.udn.c_str(), "0", tag);
        }))
        return kExitFailure;
    std::printf("stopped\n");
    return kExitOk;
}

}  // namespace renderctl
