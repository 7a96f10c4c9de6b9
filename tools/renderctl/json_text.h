/*
 * The pieces of renderctl's JSON output: a quoted string with JSON's
 * escapes. renderctl only ever writes JSON, in a few fixed shapes, so it
 * writes it itself rather than load a JSON library into every command for
 * it.
 */
#ifndef RENDERCTL_JSON_TEXT_H
#define RENDERCTL_JSON_TEXT_H

#include <string>
#include <string_view>

namespace renderctl {

// Appends `text` as a JSON string: made valid UTF-8 first, then quoted,
// with '"', '\\', every C0 control and DEL escaped (\b \t \n \f \r, else
// \u00xx). C1 controls and U+2028/U+2029 are left for
// json_escape_line_breaks, which the printers run over the finished text.
void append_json_string(std::string &out, std::string_view text);

}  // namespace renderctl

#endif
