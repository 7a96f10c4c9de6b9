/*
 * The user's default renderer: RENDERCTL_RENDERER, else the `renderer`
 * line of renderctl's config file in the XDG config folder
 * ($XDG_CONFIG_HOME/renderctl/config, or ~/.config/renderctl/config). The
 * file holds "key = value" lines; '#' starts a comment line.
 */
#ifndef RENDERCTL_USER_CONFIG_H
#define RENDERCTL_USER_CONFIG_H

#include <optional>
#include <string>
#include <string_view>

namespace renderctl {

// Largest config file read; the rest is ignored.
inline constexpr size_t kMaxConfigBytes = 64 * 1024;

// The value of `key` in a config text, trimmed; nullopt when absent. A
// later line wins over an earlier one.
std::optional<std::string> config_value(std::string_view text, std::string_view key);

// The config file's path from the two variables (either may be null or
// empty); empty when neither gives one.
std::string config_path(const char *xdg_config_home, const char *home);

// The default renderer from the environment and the config file, or empty.
std::string default_renderer();

// The config text with `key` set to `value`: the key's lines are replaced
// by one line where the first of them stood (appended when there is none);
// every other line is kept as it was.
std::string with_config_value(std::string_view text, std::string_view key, std::string_view value);

// The default renderer in the config file (which is made, with its
// folder, when missing), written whole to a new file that then replaces
// the old, so that a failed write leaves the old file; false with `error`
// set when it could not be written.
bool save_default_renderer(const std::string &name, std::string &error);

// The config file's path for this user, or empty.
std::string user_config_path();

}  // namespace renderctl

#endif
