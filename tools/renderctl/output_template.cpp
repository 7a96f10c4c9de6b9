/*
 * --format templates: one pass over the text finds each "{{key}}"; the
 * checker and the filler share it, so that what was checked is what is
 * filled.
 */
#include "output_template.h"

#include "cli_options.h"
#include "safe_text.h"

namespace renderctl {
namespace {

const std::vector<std::string_view> kStatusKeys = {"renderer",
                                                   "name",
                                                   "udn",
                                                   "state",
                                                   "class",
                                                   "title",
                                                   "artist",
                                                   "album",
                                                   "genre",
                                                   "art",
                                                   "position",
                                                   "duration",
                                                   "position_seconds",
                                                   "duration_seconds",
                                                   "volume",
                                                   "mute"};

const std::vector<std::string_view> kWatchKeys = {"event",
                                                  "renderer",
                                                  "name",
                                                  "udn",
                                                  "value",
                                                  "state",
                                                  "class",
                                                  "title",
                                                  "artist",
                                                  "album",
                                                  "genre",
                                                  "art",
                                                  "position",
                                                  "duration",
                                                  "position_seconds",
                                                  "duration_seconds",
                                                  "volume",
                                                  "mute"};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Calls `literal` for each run of plain text and `key` for each
// placeholder; false when a "{{" is not closed.
template <typename Literal, typename Key>
bool walk(std::string_view text, Literal literal, Key key) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find("{{", at);
        if (open == std::string_view::npos) {
            literal(text.substr(at));
            return true;
        }
        literal(text.substr(at, open - at));
        const size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) return false;
        key(trim(text.substr(open + 2, close - open - 2)));
        at = close + 2;
    }
    return true;
}

}  // namespace

const std::vector<std::string_view> &status_template_keys() { return kStatusKeys; }
const std::vector<std::string_view> &watch_template_keys() { return kWatchKeys; }

std::string check_template(std::string_view text, const std::vector<std::string_view> &keys) {
    if (text.size() > kMaxTemplateBytes)
        return "--format takes at most " + std::to_string(kMaxTemplateBytes) + " bytes";
    std::string error;
    const bool closed = walk(
        text, [](std::string_view) {},
        [&](std::string_view key) {
            if (!error.empty()) return;
            for (auto k : keys)
                if (k == key) return;
            const std::string guess = closest_name(key, keys);
            error = "--format: no key '" + terminal_text(key) + "'" +
                    (guess.empty() ? "" : "; did you mean {{" + guess + "}}?");
        });
    if (!error.empty()) return error;
    if (!closed) return "--format: a '{{' is not closed with '}}'";
    return {};
}

std::string fill_template(std::string_view text, const TemplateValues &values) {
    std::string out;
    walk(
        text, [&](std::string_view s) { out += s; },
        [&](std::string_view key) {
            const auto it = values.find(key);
            if (it != values.end() && it->second) out += terminal_text(*it->second);
        });
    return out;
}

}  // namespace renderctl
