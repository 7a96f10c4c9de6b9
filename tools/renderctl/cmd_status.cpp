/*
 * `renderctl status`: reads the transport state, the media information,
 * the volume and the mute state one query after another (the library
 * answers every pending request of a renderer with the first outcome, so
 * queries are never overlapped), and the position while playing.
 */
#include <cstdio>

#include "callback_text.h"
#include "command_support.h"
#include "commands.h"
#include "rendercli.h"
#include "safe_text.h"

namespace renderctl {
namespace {

// The position poll reports every 3 s while a renderer plays; the first
// report comes 3 s after the library learns that it plays.
constexpr double kPositionWaitSeconds = 4.5;

void line(const char *label, const std::string &value)
{
    std::printf("%-10s %s\n", label, terminal_text(value).c_str());
}

}  // namespace

int run_status(const Invocation &inv)
{
    ControlSession session;
    if (!start_session(session, inv)) return kExitFailure;
    auto target = find_target(session, inv, inv.args[0]);
    if (!target) {
        session.stop();
        return kExitFailure;
    }
    const char *udn = target->udn.c_str();
    RendererState &st = session.state(target->udn);
    bool ok = true;

    // Raw texts: line() makes them printable.
    line("renderer", (target->name.empty() ? target->udn : "\"" + target->name + "\"") + " (" + target->udn + ")");

    if (run_command(
            session, *target, RENDERCLI_OP_GET_TRANSPORT_STATE,
            [&](void *owner, int tag) { return rendercli_get_transport_state(owner, udn, "0", tag); },
            &st.state_seq))
        line("state", st.transport_state);
    else
        ok = false;

    const unsigned media_before = st.media_seq;
    Outcome media = session.send(
        target->udn, [&](void *owner, int tag) { return rendercli_get_media_info(owner, udn, "0", tag); },
        &st.media_seq, reply_seconds(RENDERCLI_OP_GET_MEDIA_INFO));
    if (media.kind == OutcomeKind::Done && st.media_seq != media_before) {
        line("class", media_class_name(st.media_class));
        if (!st.title.empty()) line("title", st.title);
        if (!st.artist.empty()) line("artist", st.artist);
        if (!st.album.empty()) line("album", st.album);
        if (!st.genre.empty()) line("genre", st.genre);
        if (!st.art.empty()) line("art", st.art);
    } else if (media.kind == OutcomeKind::Done) {
        line("media", "(no metadata)");
    } else {
        print_error(outcome_message(media, RENDERCLI_OP_GET_MEDIA_INFO, *target));
        ok = false;
    }

    if (st.transport_state == "PLAYING" && !session.interrupted()) {
        const unsigned pos_before = st.position_seq;
        session.run_until([&] { return st.position_seq != pos_before || st.lost; }, kPositionWaitSeconds);
    }
    const bool has_track = st.transport_state == "PLAYING" || st.transport_state == "PAUSED_PLAYBACK";
    if (has_track && !st.position.empty())
        line("position", st.position + (st.duration.empty() ? "" : " / " + st.duration));
    else if (has_track && !st.duration.empty())
        line("duration", st.duration);

    if (run_command(
            session, *target, RENDERCLI_OP_GET_VOLUME,
            [&](void *owner, int tag) { return rendercli_get_volume(owner, udn, "0", tag); },
            &st.volume_seq))
        line("volume", std::to_string(st.volume));
    else
        ok = false;

    if (run_command(
            session, *target, RENDERCLI_OP_GET_MUTE,
            [&](void *owner, int tag) { return rendercli_get_mute(owner, udn, "0", tag); },
            &st.mute_seq))
        line("mute", st.mute ? "on" : "off");
    else
        ok = false;

    session.stop();
    return ok ? kExitOk : kExitFailure;
}

}  // namespace renderctl
