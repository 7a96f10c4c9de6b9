/*
 * Reading the default renderer. A missing or unreadable file is no error:
 * the commands then need their RENDERER argument, and say so.
 */
#include "user_config.h"

#include <cstdlib>

#include "file_prefix.h"

namespace renderctl {
namespace {

// Removing '\r' lets files with CRLF line ends work, since config_value() splits at '\n' alone.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> config_value(std::string_view text, std::string_view key) {
    std::optional<std::string> value;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        // The first '=' separates key and value, so later ones belong to the value: "renderer =
        // a=b" gives "a=b".
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
        std::string_view v = trim(line.substr(eq + 1));
        // One pair of quotes is removed after trimming, so quotes can protect outer spaces. The
        // size check keeps a lone quote from counting as both ends.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // The loop goes on so that a later line can replace this value, even with an empty one.
        value = std::string(v);
    }
    return value;
}

std::string config_path(const char *xdg_config_home, const char *home) {
    // The XDG rule: a relative XDG_CONFIG_HOME is ignored.
    if (xdg_config_home && xdg_config_home[0] == '/')
        return std::string(xdg_config_home) + "/renderctl/config";
    if (home && home[0] == '/') return std::string(home) + "/.config/renderctl/config";
    return {};
}

// A non-empty environment variable wins without the file being read; an empty one counts as unset.
// A missing path, file or key gives an empty result.
std::string default_renderer() {
    if (const char *env = std::getenv("RENDERCTL_RENDERER"); env && *env) return env;
    const std::string path = config_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (path.empty()) return {};
    std::string text;
    if (!read_file_prefix(path, kMaxConfigBytes, text)) return {};
    return config_value(text, "renderer").value_or(std::string());
}

}  // namespace renderctl
