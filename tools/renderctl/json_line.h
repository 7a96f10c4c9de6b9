/*
 * One JSON object on one line, as status, volume, mute and watch print
 * them with --json. Texts are made valid UTF-8 on the way in.
 */
#ifndef RENDERCTL_JSON_LINE_H
#define RENDERCTL_JSON_LINE_H

#include <optional>
#include <string>

namespace renderctl {

class JsonLine {
public:
    JsonLine();
    JsonLine(const JsonLine &) = delete;
    JsonLine &operator=(const JsonLine &) = delete;

    JsonLine &text(const char *name, const std::optional<std::string> &value);  // null when absent
    JsonLine &number(const char *name, long long value);
    JsonLine &boolean(const char *name, bool value);
    // A UPnP time text ("0:00:30", "0:00:00.000") as two members: `name`
    // in seconds (a number, with the fraction when there is one) and
    // `name`_text as H:MM:SS; both null when absent or not a time.
    // A value that is already JSON (an array, another object, null).
    JsonLine &raw(const char *name, const std::string &json);
    JsonLine &time(const char *name, const std::optional<std::string> &upnp_time);
    // The object, without a line end. Ends the object: call once.
    std::string finish();

private:
    void member(const char *name);  // the separator and the quoted name

    std::string text_;
};

}  // namespace renderctl

#endif
