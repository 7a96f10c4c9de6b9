/*
 * `renderctl status`: reads the transport state, the media information,
 * the position and duration (with a track playing or paused), the volume
 * and the mute state one query after another. The state is printed as the
 * renderer sent it; times in one form, H:MM:SS, whatever form the renderer
 * used. The values are gathered first and then printed as lines, as one
 * JSON object or through a --format template.
 */
#include <cstdio>

#include "callback_text.h"
#include "command_support.h"
#include "commands.h"
#include "json_line.h"
#include "output_template.h"
#include "rendercli.h"
#include "rendercli_app.h"
#include "safe_text.h"
#include "time_text.h"

namespace renderctl {
namespace {

// GetPositionInfo is answered at once; this bounds a renderer that does not.
constexpr double kPositionReplySeconds = 5.0;

// Prints each value as a line, or collects them into one JSON object, or
// into the values of a template.
class Report {
public:
    explicit Report(const Invocation &inv) : json_(inv.json), format_(inv.format) {}
    void text(const char *label, const std::string &value) {
        values_[label] = value;
        if (format_) return;
        if (json_)
            json_line_.text(label, value);
        else
            std::printf("%-10s %s\n", label, terminal_text(value).c_str());
    }
    void number(const char *label, long long value) {
        values_[label] = std::to_string(value);
        if (format_) return;
        if (json_)
            json_line_.number(label, value);
        else
            std::printf("%-10s %lld\n", label, value);
    }
    void on_off(const char *label, bool value) {
        values_[label] = value ? "on" : "off";
        if (format_) return;
        if (json_)
            json_line_.boolean(label, value);
        else
            std::printf("%-10s %s\n", label, value ? "on" : "off");
    }
    // Position and duration, each a UPnP time text or empty.
    void times(const std::string &position, const std::string &duration) {
        const auto p = parse_upnp_time_ms(position), d = parse_upnp_time_ms(duration);
        if (p)
            values_["position"] = format_clock(*p),
            values_["position_seconds"] = seconds_number(*p);
        if (d)
            values_["duration"] = format_clock(*d),
            values_["duration_seconds"] = seconds_number(*d);
        if (format_) return;
        if (json_) {
            if (!position.empty()) json_line_.time("position", position);
            if (!duration.empty()) json_line_.time("duration", duration);
        } else if (p) {
            std::printf("%-10s %s\n", "position",
                        (format_clock(*p) + (d ? " / " + format_clock(*d) : "")).c_str());
        } else if (d) {
            std::printf("%-10s %s\n", "duration", format_clock(*d).c_str());
        }
    }
    void only_for_template(const char *label, const std::string &value) { values_[label] = value; }
    void finish() {
        if (format_)
            std::printf("%s\n", fill_template(*format_, values_).c_str());
        else if (json_)
            std::printf("%s\n", json_line_.finish().c_str());
    }

private:
    bool json_;
    const std::optional<std::string> &format_;
    JsonLine json_line_;
    TemplateValues values_;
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
    const AppSession::Reports &st = session.reports(target->udn);
    bool ok = true;

    Report report(inv);
    // Raw texts: the report makes them printable.
    if (inv.json || inv.format) {
        report.text("udn", target->udn);
        report.text("name", target->name);
        report.only_for_template("renderer", target->name.empty() ? target->udn : target->name);
    } else {
        report.text("renderer", (target->name.empty() ? target->udn : "\"" + target->name + "\"") +
                                    " (" + target->udn + ")");
    }

    if (run_command(session, *target, RENDERCLI_OP_GET_TRANSPORT_STATE,
                    [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                        return rendercli_app_get_transport_state(r, c.state, user);
                    }))
        report.text("state", st.state_text);
    else
        ok = false;

    Outcome media = session.send(
        *target,
        [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
            return rendercli_app_get_media_info(r, c.media, user);
        },
        reply_seconds(RENDERCLI_OP_GET_MEDIA_INFO));
    const AppSession::Media &m = session.media();
    if (media.kind == OutcomeKind::Done && m.any) {
        report.text("class", media_class_name(m.media_class));
        if (!m.title.empty()) report.text("title", m.title);
        if (!m.artist.empty()) report.text("artist", m.artist);
        if (!m.album.empty()) report.text("album", m.album);
        if (!m.genre.empty()) report.text("genre", m.genre);
        if (!m.art.empty()) report.text("art", m.art);
    } else if (media.kind == OutcomeKind::Done) {
        if (!inv.json && !inv.format) report.text("media", "(no metadata)");
    } else {
        print_error(outcome_message(media, RENDERCLI_OP_GET_MEDIA_INFO, *target));
        ok = false;
    }

    // The position is asked for, playing or paused; a renderer that does
    // not answer GetPositionInfo just shows none.
    const bool has_track =
        st.state == RENDERCLI_APP_STATE_PLAYING || st.state == RENDERCLI_APP_STATE_PAUSED_PLAYBACK;
    if (has_track && !session.interrupted()) {
        const Outcome position = session.send(
            *target,
            [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                return rendercli_app_get_position(r, c.position, user);
            },
            kPositionReplySeconds);
        if (position.kind == OutcomeKind::Done) report.times(st.position, st.duration);
    }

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
    report.finish();

    // An interrupt ends a command with its own status, even one whose
    // queries had all answered.
    const int status = session.interrupted() ? kExitInterrupted : ok ? kExitOk : kExitFailure;
    session.stop();
    return status;
}

}  // namespace renderctl
