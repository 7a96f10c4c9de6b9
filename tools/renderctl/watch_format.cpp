/*
 * Formatting of `watch` lines. Every renderer-supplied text goes through
 * terminal_text (human form) or valid_utf8 (JSON form).
 */
#include "watch_format.h"

#include <glib.h>

#include <memory>

#include "callback_text.h"
#include "json_line.h"
#include "rendercli.h"
#include "renderer_info.h"
#include "safe_text.h"
#include "time_text.h"
#include "upnp_error_names.h"

namespace renderctl {

// There are two levels of absence: a null pointer means that the event has no such text, an empty
// optional that the text is there without a value. The pointer refers into this event and is valid
// no longer than its texts.
const std::optional<std::string> *CallbackEvent::text(const std::string &name) const {
    for (const auto &t : texts)
        if (t.first == name) return &t.second;
    return nullptr;
}

std::optional<long long> CallbackEvent::number(const std::string &name) const {
    for (const auto &n : numbers)
        if (n.first == name) return n.second;
    return std::nullopt;
}

namespace {

// Variables left out of the human form: their content reaches watch
// decoded through other callbacks, or says nothing to a person.
constexpr const char *kQuietVariables[] = {"LastChange", "SinkProtocolInfo", "SourceProtocolInfo",
                                           "CurrentConnectionIDs"};

// Folds a missing text and one without a value into an empty string, and passes the rest through
// terminal_text, so callers can print the result as it is.
std::string value_of(const CallbackEvent &e, const std::string &name) {
    const auto *t = e.text(name);
    return t && *t ? terminal_text(**t) : std::string();
}

// Counts characters, not bytes, so that a cut cannot split a multi-byte sequence; the text must be
// valid UTF-8. With a limit of 80, 80 characters stay whole and 81 become 80 plus the ellipsis.
std::string shortened(const std::string &text, size_t chars) {
    if (static_cast<size_t>(g_utf8_strlen(text.c_str(), -1)) <= chars) return text;
    const char *end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(chars));
    return std::string(text.c_str(), end) + "\u2026";
}

// A time in one form, H:MM:SS, whatever form the renderer sent.
std::string clock_text(const std::string &upnp_time) {
    const long long ms = parse_upnp_time_ms(upnp_time).value_or(-1);
    return ms >= 0 ? format_clock(ms) : upnp_time;
}

// The raw text may be used here because it is counted, not printed.
size_t type_count(const CallbackEvent &e, const std::string &name) {
    const auto *t = e.text(name);
    return t && *t ? split_type_list(**t).size() : 0;
}

std::string track_text(const CallbackEvent &e) {
    const std::string title = value_of(e, "title"), artist = value_of(e, "artist"),
                      album = value_of(e, "album");
    std::string s = title.empty() ? "(no title)" : "\"" + title + "\"";
    if (!artist.empty()) s += " by " + artist;
    if (!album.empty()) s += " from " + album;
    return s + " (" + media_class_name(static_cast<int>(e.number("class").value_or(-1))) + ")";
}

}  // namespace

std::optional<std::string> human_watch_line(const CallbackEvent &e, const std::string &who,
                                            const std::string &duration) {
    std::string kind = e.kind, detail;
    if (e.kind == "found") {
        detail = terminal_text(e.udn) + "  " + value_of(e, "location");
    } else if (e.kind == "lost") {
    } else if (e.kind == "state") {
        detail = value_of(e, "value");
    } else if (e.kind == "duration") {
        detail = clock_text(value_of(e, "value"));
    } else if (e.kind == "position") {
        detail = clock_text(value_of(e, "value")) +
                 (duration.empty() ? "" : " / " + clock_text(terminal_text(duration)));
    } else if (e.kind == "media") {
        kind = "track";
        detail = track_text(e);
    } else if (e.kind == "volume") {
        detail = std::to_string(e.number("value").value_or(0));
    } else if (e.kind == "mute") {
        detail = e.number("value").value_or(0) ? "on" : "off";
    } else if (e.kind == "value") {
        detail = value_of(e, "what") + "=" + std::to_string(e.number("value").value_or(0));
    } else if (e.kind == "sink") {
        kind = "types";
        detail = std::to_string(type_count(e, "audio")) + " audio, " +
                 std::to_string(type_count(e, "image")) + " image, " +
                 std::to_string(type_count(e, "video")) + " video (--raw lists them)";
    } else if (e.kind == "event") {
        const std::string variable = value_of(e, "variable");
        for (const char *v : kQuietVariables)
            if (variable == v) return std::nullopt;
        detail = variable + "=" + shortened(value_of(e, "value"), kWatchValueChars);
    } else if (e.kind == "response") {
        const long long op = e.number("operation").value_or(0);
        detail =
            std::string(operation_name(static_cast<int>(op))) +
            (op > 0 ? " done"
                    : " failed: " + describe_error(static_cast<int>(e.number("error").value_or(0)),
                                                   service_of_operation(static_cast<int>(op))));
    } else {
        return std::nullopt;
    }
    if (kind.size() < 9) kind.resize(9, ' ');
    std::string line = kind + "\"" + terminal_text(who) + "\"";
    if (!detail.empty()) line += "  " + detail;
    return line;
}

bool note_for_template(TemplateValues &v, const CallbackEvent &e, const std::string &name) {
    static constexpr const char *kPrinted[] = {"found",    "lost",     "state",  "media",
                                               "position", "duration", "volume", "mute"};
    bool printed = false;
    for (const char *k : kPrinted) printed |= e.kind == k;
    if (!printed) return false;
    const auto text = [&](const char *n) -> std::optional<std::string> {
        const auto *t = e.text(n);
        return t ? *t : std::nullopt;
    };
    v["event"] = e.kind;
    v["udn"] = e.udn;
    v["name"] = name;
    v["renderer"] = name.empty() ? e.udn : name;
    v["value"] = std::nullopt;
    if (e.kind == "state") {
        v["state"] = v["value"] = text("value");
    } else if (e.kind == "position" || e.kind == "duration") {
        const auto t = text("value");
        const long long ms = t ? parse_upnp_time_ms(*t).value_or(-1) : -1;
        const std::string seconds = e.kind + "_seconds";
        v[e.kind] = v["value"] = ms >= 0 ? std::optional<std::string>(format_clock(ms)) : t;
        v[seconds] = ms >= 0 ? std::optional<std::string>(seconds_number(ms)) : std::nullopt;
    } else if (e.kind == "media") {
        for (const char *n : {"title", "artist", "album", "genre", "art"}) v[n] = text(n);
        v["class"] =
            std::string(media_class_name(static_cast<int>(e.number("class").value_or(-1))));
        v["value"] = v["title"];
    } else if (e.kind == "volume") {
        v["volume"] = v["value"] = std::to_string(e.number("value").value_or(0));
    } else if (e.kind == "mute") {
        v["mute"] = v["value"] = std::string(e.number("value").value_or(0) ? "on" : "off");
    }
    return true;
}

std::string json_watch_line(const CallbackEvent &e) {
    JsonLine line;
    line.text("event", e.kind).text("udn", e.udn);
    // Times in seconds and in one text form, whatever form the renderer
    // used; the media class by its name, as status gives it.
    const bool is_time = e.kind == "position" || e.kind == "duration";
    for (const auto &[name, value] : e.texts) {
        if (is_time && name == "value")
            line.time(name.c_str(), value);
        else
            line.text(name.c_str(), value);
    }
    for (const auto &[name, value] : e.numbers) {
        if (e.kind == "mute" && name == "value")
            line.boolean(name.c_str(), value != 0);
        else if (e.kind == "media" && name == "class")
            line.text(name.c_str(), std::string(media_class_name(static_cast<int>(value))));
        else
            line.number(name.c_str(), value);
    }
    return line.finish();
}

}  // namespace renderctl
