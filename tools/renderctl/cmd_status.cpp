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
#include "json_line.h"
#include "rendercli.h"
#include "safe_text.h"

namespace renderctl {
namespace {

// The position poll reports every 3 s while a renderer plays; the first
// report comes 3 s after the library learns that it plays.
constexpr double kPositionWaitSeconds = 4.5;

// Prints each value as a line, or collects them into one JSON object.
class Report {
public:
    explicit Report(bool json) : json_(json) {}
    void text(const char *label, const std::string &value)
    {
        if (json_) json_line_.text(label, value);
        else std::printf("%-10s %s\n", label, terminal_text(value).c_str());
    }
    void number(const char *label, long long value)
    {
        if (json_) json_line_.number(label, value);
        else std::printf("%-10s %lld\n", label, value);
    }
    void on_off(const char *label, bool value)
    {
        if (json_) json_line_.boolean(label, value);
        else std::printf("%-10s %s\n", label, value ? "on" : "off");
    }
    void finish()
    {
        if (json_) std::printf("%s\n", json_line_.finish().c_str());
    }

private:
    bool json_;
    JsonLine json_line_;
};

}  // namespace

int run_status(const Invocation &inv)
{
    ControlSession session;
    if (!start_session(session, inv)) return kExitFailure;
    auto target = find_target(session, inv, inv.args[0]);
    if (!target) {
        const int failed = failure_status(session);
        session.stop();
        return failed;
    }
    const char *udn = target->udn.c_str();
    RendererState &st = session.state(target->udn);
    bool ok = true;

    Report report(inv.json);
    // Raw texts: the report makes them printable.
    if (inv.json) {
        report.text("udn", target->udn);
        report.text("name", target->name);
    } else {
        report.text("renderer",
                    (target->name.empty() ? target->udn : "\"" + target->name + "\"") + " (" + target->udn + ")");
    }

    if (run_command(
            session, *target, RENDERCLI_OP_GET_TRANSPORT_STATE,
            [&](void *owner, int tag) { return rendercli_get_transport_state(owner, udn, "0", tag); },
            &st.state_seq))
        report.text("state", st.transport_state);
    else
        ok = false;

    const unsigned media_before = st.media_seq;
    Outcome media = session.send(
        target->udn, [&](void *owner, int tag) { return rendercli_get_media_info(owner, udn, "0", tag); },
        &st.media_seq, reply_seconds(RENDERCLI_OP_GET_MEDIA_INFO));
    if (media.kind == OutcomeKind::Done && st.media_seq != media_before) {
        report.text("class", media_class_name(st.media_class));
        if (!st.title.empty()) report.text("title", st.title);
        if (!st.artist.empty()) report.text("artist", st.artist);
        if (!st.album.empty()) report.text("album", st.album);
        if (!st.genre.empty()) report.text("genre", st.genre);
        if (!st.art.empty()) report.text("art", st.art);
    } else if (media.kind == OutcomeKind::Done) {
        if (!inv.json) report.text("media", "(no metadata)");
    } else {
        print_error(outcome_message(media, RENDERCLI_OP_GET_MEDIA_INFO, *target));
        ok = false;
    }

    if (st.transport_state == "PLAYING" && !session.interrupted()) {
        const unsigned pos_before = st.position_seq;
        session.run_until([&] { return st.position_seq != pos_before || st.lost; }, kPositionWaitSeconds);
    }
    const bool has_track = st.transport_state == "PLAYING" || st.transport_state == "PAUSED_PLAYBACK";
    if (inv.json) {
        if (has_track && !st.position.empty()) report.text("position", st.position);
        if (has_track && !st.duration.empty()) report.text("duration", st.duration);
    } else if (has_track && !st.position.empty()) {
        report.text("position", st.position + (st.duration.empty() ? "" : " / " + st.duration));
    } else if (has_track && !st.duration.empty()) {
        report.text("duration", st.duration);
    }

    if (run_command(
            session, *target, RENDERCLI_OP_GET_VOLUME,
            [&](void *owner, int tag) { return rendercli_get_volume(owner, udn, "0", tag); },
            &st.volume_seq))
        report.number("volume", st.volume);
    else
        ok = false;

    if (run_command(
            session, *target, RENDERCLI_OP_GET_MUTE,
            [&](void *owner, int tag) { return rendercli_get_mute(owner, udn, "0", tag); },
            &st.mute_seq))
        report.on_off("mute", st.mute != 0);
    else
        ok = false;
    report.finish();

    // An interrupt ends a command with its own status, even one whose
    // queries had all answered.
    const int status = session.interrupted() ? kExitInterrupted : ok ? kExitOk : kExitFailure;
    session.stop();
    return status;
}

}  // namespace renderctl
