/*
 * The lines and JSON of a server's objects, the servers document, and the
 * queue's res choice.
 */
#include "server_objects.h"

#include <glib.h>

#include <optional>

#include "json_line.h"
#include "json_text.h"
#include "media_type.h"
#include "safe_text.h"
#include "time_text.h"

namespace renderctl {
namespace {

std::optional<std::string> opt(const char *s) {
    if (!s || !*s) return std::nullopt;
    return std::string(s);
}

bool starts_with(const char *text, std::string_view prefix) {
    return text && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// A res the renderer can fetch: HTTP, by its protocol info or its URI when
// the server gave no protocol info.
bool served_over_http(const rendercli_res &res) {
    if (res.protocol_info) return starts_with(res.protocol_info, "http-get:");
    return starts_with(res.uri, "http://") || starts_with(res.uri, "https://");
}

std::string mime_of(const rendercli_res &res) {
    return res.protocol_info ? std::string(mime_of_protocol_info(res.protocol_info))
                             : std::string();
}

// The member and the JSON form of one res.
std::string res_json(const rendercli_res &res) {
    JsonLine line;
    const std::string mime = mime_of(res);
    line.text("uri", opt(res.uri))
        .text("protocol_info", opt(res.protocol_info))
        .text("mime", mime.empty() ? std::nullopt : std::optional<std::string>(mime));
    auto number = [&](const char *name, long long value) {
        if (value >= 0)
            line.number(name, value);
        else
            line.raw(name, "null");
    };
    number("size", res.size);
    line.time("duration", opt(res.duration));
    number("bitrate", res.bitrate);
    number("sample_frequency", res.sample_frequency);
    number("channels", res.nr_audio_channels);
    line.text("resolution", opt(res.resolution));
    return line.finish();
}

struct ClassPrefix {
    const char *prefix;
    int media_class;
};
constexpr ClassPrefix kClassPrefixes[] = {
    {"object.item.audioItem", 0},
    {"object.item.imageItem", 1},
    {"object.item.videoItem", 2},
};

}  // namespace

int media_class_of_object(const rendercli_object &object, const rendercli_res *res) {
    for (const auto &c : kClassPrefixes)
        if (starts_with(object.upnp_class, c.prefix)) return c.media_class;
    const std::string mime = res ? mime_of(*res) : std::string();
    static constexpr std::string_view kinds[] = {"audio/", "image/", "video/"};
    for (int i = 0; i < 3; ++i)
        if (g_ascii_strncasecmp(mime.c_str(), kinds[i].data(), kinds[i].size()) == 0) return i;
    return -1;
}

std::string object_line(const rendercli_object &o) {
    std::string line =
        terminal_text(o.id) + "  " + (o.title ? terminal_text(o.title) : std::string("(no title)"));
    if (o.is_container) {
        line += o.child_count >= 0 ? "  (container, " + std::to_string(o.child_count) +
                                         (o.child_count == 1 ? " child)" : " children)")
                                   : std::string("  (container)");
        return line;
    }
    if (o.artist || o.album) {
        line += "  ";
        if (o.artist) line += terminal_text(o.artist);
        if (o.artist && o.album) line += " - ";
        if (o.album) line += terminal_text(o.album);
    }
    if (o.res_count > 0) {
        const rendercli_res &first = o.res[0];
        if (first.duration) {
            const auto ms = parse_upnp_time_ms(first.duration);
            if (ms) line += "  " + format_clock(*ms);
        }
        const std::string mime = mime_of(first);
        if (!mime.empty()) line += "  " + terminal_text(mime);
    } else {
        line += "  (no res)";
    }
    return line;
}

std::string object_json(const rendercli_object &o) {
    JsonLine line;
    line.text("id", opt(o.id))
        .text("parent", opt(o.parent_id))
        .text("title", opt(o.title))
        .text("class", opt(o.upnp_class))
        .boolean("container", o.is_container)
        .boolean("restricted", o.restricted);
    if (o.is_container && o.child_count >= 0)
        line.number("child_count", o.child_count);
    else
        line.raw("child_count", "null");
    line.text("creator", opt(o.creator))
        .text("artist", opt(o.artist))
        .text("album", opt(o.album))
        .text("genre", opt(o.genre));
    if (o.track_number >= 0)
        line.number("track", o.track_number);
    else
        line.raw("track", "null");
    line.text("date", opt(o.date)).text("art", opt(o.album_art_uri)).text("ref", opt(o.ref_id));
    std::string res = "[";
    for (size_t i = 0; i < o.res_count; ++i) {
        if (i > 0) res += ',';
        res += res_json(o.res[i]);
    }
    res += ']';
    line.raw("res", res);
    return line.finish();
}

std::string servers_to_json(const std::vector<ServerInfo> &servers) {
    std::string out = "{\"servers\":[";
    long long index = 1;
    auto text = [](const std::string &s) {
        return s.empty() ? std::nullopt : std::optional<std::string>(s);
    };
    for (const auto &s : servers) {
        if (index > 1) out += ',';
        JsonLine line;
        line.number("index", index++)
            .text("name", text(s.record.name))
            .text("udn", text(s.record.udn))
            .text("location", text(s.record.location))
            .text("manufacturer", text(s.record.manufacturer))
            .text("model", text(s.record.model))
            .text("model_number", text(s.model_number))
            .text("icon", text(s.icon_url));
        out += line.finish();
    }
    out += "]}";
    return json_escape_line_breaks(out) + "\n";
}

int choose_res(const rendercli_object &o, const RendererInfo &renderer, std::string &reason) {
    int first_http = -1;
    for (size_t i = 0; i < o.res_count; ++i) {
        const rendercli_res &res = o.res[i];
        if (!res.uri || !served_over_http(res)) continue;
        if (first_http < 0) first_http = static_cast<int>(i);
        const std::string mime = mime_of(res);
        const int kind = media_class_of_object(o, &res);
        if (!renderer.have_sink || mime.empty() || kind < 0) continue;
        if (!accepted_form(mime, sink_types_of_class(renderer, kind)).empty()) {
            reason = "the renderer lists " + mime;
            return static_cast<int>(i);
        }
    }
    if (first_http < 0) {
        reason = "no res is served over HTTP";
        return -1;
    }
    reason = renderer.have_sink ? "fallback: the renderer lists none of its types"
                                : "fallback: the renderer has not told its types";
    return first_http;
}

}  // namespace renderctl
