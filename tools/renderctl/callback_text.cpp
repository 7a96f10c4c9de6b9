/*
 * Formatting of callback lines. Values are printed on one line: control
 * characters a renderer sent (line breaks in a LastChange, an ESC, say)
 * are shown as escapes, so that one callback is always one line and
 * nothing reaches the terminal as a control sequence.
 */
#include "callback_text.h"

#include "rendercli.h"
#include "safe_text.h"
#include "upnp_error_names.h"

namespace renderctl {
namespace {

// Every text value a callback carries comes through here, so this is the single place where null
// is handled. The test has to come before terminal_text, and callers such as head and state_text
// pass their pointers on unchecked because of it.
std::string one_line(const char *text) {
    if (!text) return "(none)";
    return terminal_text(text);
}

// Pads the kind to nine columns so that the UDNs line up: "lost" gets five spaces and "duration"
// one. A longer kind would not be cut, but one of nine letters or more would run straight into the
// UDN.
std::string head(const char *kind, const char *udn) {
    std::string s = kind;
    if (s.size() < 9) s.resize(9, ' ');
    return s + one_line(udn);
}

// The quotes tell a real title that reads (none) from a missing one, which is printed without
// them.
std::string quoted(const char *text) {
    return text ? "\"" + one_line(text) + "\"" : std::string("(none)");
}

struct OperationName {
    int operation;
    const char *name;
};

constexpr OperationName kOperationNames[] = {
    {RENDERCLI_OP_SET_URL, "set_url"},
    {RENDERCLI_OP_PLAY, "play"},
    {RENDERCLI_OP_STOP, "stop"},
    {RENDERCLI_OP_PAUSE, "pause"},
    {RENDERCLI_OP_SET_VOLUME, "set_volume"},
    {RENDERCLI_OP_GET_VOLUME, "get_volume"},
    {RENDERCLI_OP_SEEK, "seek"},
    {RENDERCLI_OP_GET_MEDIA_INFO, "get_media_info"},
    {RENDERCLI_OP_SET_MUTE, "set_mute"},
    {RENDERCLI_OP_GET_MUTE, "get_mute"},
    {RENDERCLI_OP_GET_TRANSPORT_STATE, "get_transport_state"},
};

}  // namespace

const char *operation_name(int op) {
    // A failed response carries the negated operation code, so the sign is dropped and both
    // outcomes print the same name.
    if (op < 0) op = -op;
    for (const auto &o : kOperationNames)
        if (o.operation == op) return o.name;
    return "unknown";
}

const char *media_class_name(int media_class) {
    switch (media_class) {
    case RENDERCLI_CLASS_AUDIO: return "audio";
    case RENDERCLI_CLASS_IMAGE: return "image";
    case RENDERCLI_CLASS_VIDEO: return "video";
    default: return "unknown";
    }
}

std::string found_text(const char *udn, const char *name, const char *location) {
    return head("found", udn) + "  " + quoted(name) + "  " + one_line(location);
}

std::string lost_text(const char *udn) { return head("lost", udn); }

std::string event_text(const char *udn, const char *service_id, const char *variable,
                       const char *value) {
    return head("event", udn) + "  " + one_line(service_id) + " " + one_line(variable) + "=" +
           one_line(value);
}

std::string state_text(const char *udn, const char *state) {
    return head("state", udn) + "  " + one_line(state);
}

std::string duration_text(const char *udn, const char *duration) {
    return head("duration", udn) + "  " + one_line(duration);
}

std::string position_text(const char *udn, const char *position) {
    return head("position", udn) + "  " + one_line(position);
}

std::string media_text(const char *udn, int media_class, const char *title, const char *artist,
                       const char *album, const char *art, const char *genre) {
    // The class is printed even when unknown, while a null text drops its whole field instead of
    // showing (none). With only a title given, the line ends after title="...".
    std::string s = head("media", udn) + "  class=" + media_class_name(media_class);
    if (title) s += " title=" + quoted(title);
    if (artist) s += " artist=" + quoted(artist);
    if (album) s += " album=" + quoted(album);
    if (art) s += " art=" + quoted(art);
    if (genre) s += " genre=" + quoted(genre);
    return s;
}

std::string render_value_text(const char *udn, const char *what, int value) {
    // A std::string may not be built from a null pointer, so null becomes an empty name here. It
    // matches neither comparison and ends in the generic line, where one_line(what) prints (none).
    std::string w = what ? what : "";
    if (w == "MUTE") return head("mute", udn) + "  " + (value ? "on" : "off");
    if (w == "VOLUME") return head("volume", udn) + "  " + std::to_string(value);
    return head("value", udn) + "  " + one_line(what) + "=" + std::to_string(value);
}

std::string sink_text(const char *udn, const char *audio, const char *image, const char *video) {
    // A renderer that gave no list for a media type shows "-", which keeps all three labels in the
    // line.
    auto list = [](const char *l) { return l ? one_line(l) : std::string("-"); };
    return head("sink", udn) + "  audio: " + list(audio) + "; image: " + list(image) +
           "; video: " + list(video);
}

std::string response_text(int operation, int error, const char *udn) {
    std::string s = head("response", udn) + "  " + operation_name(operation) + " (" +
                    std::to_string(operation) + ")";
    // The sign of the operation decides the outcome: above zero is success and the error argument
    // is ignored, anything else is a failure described from it. The number in parentheses keeps
    // its sign.
    if (operation > 0) return s + " done";
    return s + " failed: " + describe_error(error, service_of_operation(operation));
}

}  // namespace renderctl
