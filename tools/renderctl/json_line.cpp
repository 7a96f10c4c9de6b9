/*
 * JsonLine: members appended to one compact object as they come.
 */
#include "json_line.h"

#include "json_text.h"
#include "safe_text.h"
#include "time_text.h"

namespace renderctl {

// Builds one JSON object as text: the constructor opens the brace, the adders write a name through
// member() and then the value, and finish() closes the brace.
JsonLine::JsonLine() : text_("{") {}

void JsonLine::member(const char *name) {
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    if (text_.size() > 1) text_ += ',';
    append_json_string(text_, name);
    text_ += ':';
}

JsonLine &JsonLine::text(const char *name, const std::optional<std::string> &value) {
    member(name);
    if (value)
        append_json_string(text_, *value);
    else
        text_ += "null";
    return *this;
}

JsonLine &JsonLine::number(const char *name, long long value) {
    member(name);
    text_ += std::to_string(value);
    return *this;
}

JsonLine &JsonLine::boolean(const char *name, bool value) {
    member(name);
    text_ += value ? "true" : "false";
    return *this;
}

JsonLine &JsonLine::raw(const char *name, const std::string &json) {
    member(name);
    text_ += json;
    return *this;
}

JsonLine &JsonLine::time(const char *name, const std::optional<std::string> &upnp_time) {
    const long long ms = upnp_time ? parse_upnp_time_ms(*upnp_time).value_or(-1) : -1;
    member(name);
    text_ += ms >= 0 ? seconds_number(ms) : "null";
    const std::string text_name = std::string(name) + "_text";
    member(text_name.c_str());
    if (ms >= 0)
        append_json_string(text_, format_clock(ms));
    else
        text_ += "null";
    return *this;
}

std::string JsonLine::finish() {
    text_ += '}';
    return json_escape_line_breaks(text_);
}

}  // namespace renderctl
