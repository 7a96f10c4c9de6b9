/*
 * `renderctl status`: reads the transport state, the media information,
 * the volume and the mute state one query after another, and the position
 * while playing. The state is printed as the renderer sent it.
 */
#include <cstdio>

#include "callback_text.h"
#include "command_support.h"
#include "commands.h"
#include "json_line.h"
#include "rendercli.h"
#include "rendercli_app.h"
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
    // In JSON mode the label becomes the key and the value is handed on unconverted. In text mode
    // the label is padded to ten columns and the value passes through terminal_text.
    void text(const char *label, const std::string &value) {
        if (json_)
            json_line_.text(label, value);
        else
            std::printf("%-10s %s\n", label, terminal_text(value).c_str());
    }
    void number(const char *label, long long value) {
        if (json_)
            json_line_.number(label, value);
        else
            std::printf("%-10s %lld\n", label, value);
    }
    void on_off(const char *label, bool value) {
        if (json_)
            json_line_.boolean(label, value);
        else
            std::printf("%-10s %s\n", label, value ? "on" : "off");
    }
    // Text lines are out by now, but the JSON object is printed only here. It must therefore be
    // called once, after the last value; without it, --json would print no object.
    void finish() {
        if (json_) std::printf("%s\n", json_line_.finish().c_str());
    }

private:
    bool json_;
    JsonLine json_line_;
};

}  // namespace

int run_status(const Invocation &inv) {
    AppSession session;
    if (!start_session(session, inv)) return kExitFailure;
    auto target = find_target(session, inv, inv.args[0]);
    if (!target) {
        const int failed = failure_status(session);
        session.stop();
        return failed;
    }
    // A reference, not a copy: the fields read further down show what the later queries and events
    // have put there.
    const AppSession::Reports &st = session.reports(target->udn);
    // A failed query clears this but does not end the command. The remaining queries still run, so
    // the user gets a partial report together with a failure status.
    bool ok = true;

    Report report(inv.json);
    // Raw texts: the report makes them printable.
    if (inv.json) {
        report.text("udn", target->udn);
        report.text("name", target->name);
    } else {
        // Gives `"Kitchen" (uuid:1)` for a named renderer; without a name the UDN takes its place.
        report.text("renderer", (target->name.empty() ? target->udn : "\"" + target->name + "\"") +
                                    " (" + target->udn + ")");
    }

    // run_command prints the error itself, so a failure only has to be noted here. The state text
    // is read only after the query is done.
    if (run_command(session, *target, RENDERCLI_OP_GET_TRANSPORT_STATE,
                    [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                        return rendercli_app_get_transport_state(r, c.state, user);
                    }))
        report.text("state", st.state_text);
    else
        ok = false;

    // Sent directly instead of through run_command, so the outcome is kept and its error is
    // printed below.
    Outcome media = session.send(
        *target,
        [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
            return rendercli_app_get_media_info(r, c.media, user);
        },
        reply_seconds(RENDERCLI_OP_GET_MEDIA_INFO));
    const AppSession::Media &m = session.media();
    // An answer may still carry no metadata, which `any` tells apart. Text mode then says so,
    // while JSON leaves the keys out; neither counts as a failure.
    if (media.kind == OutcomeKind::Done && m.any) {
        report.text("class", media_class_name(m.media_class));
        if (!m.title.empty()) report.text("title", m.title);
        if (!m.artist.empty()) report.text("artist", m.artist);
        if (!m.album.empty()) report.text("album", m.album);
        if (!m.genre.empty()) report.text("genre", m.genre);
        if (!m.art.empty()) report.text("art", m.art);
    } else if (media.kind == OutcomeKind::Done) {
        if (!inv.json) report.text("media", "(no metadata)");
    } else {
        print_error(outcome_message(media, RENDERCLI_OP_GET_MEDIA_INFO, *target));
        ok = false;
    }

    if (st.state == RENDERCLI_APP_STATE_PLAYING && !session.interrupted()) {
        // The counter is noted before the wait, so a new report is recognised by its number even
        // if its text is the same as before. A lost renderer ends the wait early.
        const unsigned pos_before = st.position_seq;
        session.run_until([&] { return st.position_seq != pos_before || st.lost; },
                          kPositionWaitSeconds);
    }
    // In other states, such as stopped, a stored position or duration is left out of the report.
    const bool has_track =
        st.state == RENDERCLI_APP_STATE_PLAYING || st.state == RENDERCLI_APP_STATE_PAUSED_PLAYBACK;
    // JSON keeps the two values under separate keys, while text joins them in one line such as
    // "0:01:05 / 0:03:20". Either one may be missing.
    if (inv.json) {
        if (has_track && !st.position.empty()) report.text("position", st.position);
        if (has_track && !st.duration.empty()) report.text("duration", st.duration);
    } else if (has_track && !st.position.empty()) {
        report.text("position", st.position + (st.duration.empty() ? "" : " / " + st.duration));
    } else if (has_track && !st.duration.empty()) {
        report.text("duration", st.duration);
    }

    // The last argument names the value this command waits for. session.value() has to be read
    // before the mute query below, whose result is fetched through the same call.
    if (run_command(
            session, *target, RENDERCLI_OP_GET_VOLUME,
            [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                return rendercli_app_get_volume(r, c.volume, user);
            },
            AppSession::Value::Volume))
        report.number("volume", session.value());
    else
        ok = false;

    if (run_command(
            session, *target, RENDERCLI_OP_GET_MUTE,
            [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                return rendercli_app_get_mute(r, c.mute, user);
            },
            AppSession::Value::Mute))
        report.on_off("mute", session.value() != 0);
    else
        ok = false;
    // Printed even when queries failed; the object then holds only the keys that were answered.
    report.finish();

    // An interrupt ends a command with its own status, even one whose
    // queries had all answered.
    const int status = session.interrupted() ? kExitInterrupted : ok ? kExitOk : kExitFailure;
    session.stop();
    return status;
}

}  // namespace renderctl
