/*
 * The --format templates of status and watch: text with "{{key}}"
 * placeholders, as in 'renderctl status --format "{{artist}} - {{title}}"'.
 * A template is checked against the command's keys when the command line
 * is read, so that a misspelled key is a usage error before any search;
 * each value is made safe for the terminal as it is put in, and an absent
 * value is put in as nothing.
 */
#ifndef RENDERCTL_OUTPUT_TEMPLATE_H
#define RENDERCTL_OUTPUT_TEMPLATE_H

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace renderctl {

// The keys status and watch fill in, in the order --help lists them.
const std::vector<std::string_view> &status_template_keys();
const std::vector<std::string_view> &watch_template_keys();

// Longest template accepted.
inline constexpr size_t kMaxTemplateBytes = 4096;

// Checks `text` against `keys`: empty when it is good, else the usage
// error (an unknown key, with the closest known one; "{{" left open; a
// template that is too long). Whitespace inside the braces is allowed.
std::string check_template(std::string_view text, const std::vector<std::string_view> &keys);

using TemplateValues = std::map<std::string, std::optional<std::string>, std::less<>>;

// The template with each placeholder replaced by its value through
// terminal_text; a key without a value gives nothing. `text` must have
// passed check_template.
std::string fill_template(std::string_view text, const TemplateValues &values);

}  // namespace renderctl

#endif
