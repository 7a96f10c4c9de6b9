/*
 * Texts that came from a renderer, made safe to print. A friendly name,
 * a UDN, a location, metadata or an event value can carry escape
 * sequences that retitle or clear the terminal (ESC, the C1 CSI U+009B,
 * BEL, ...), line breaks that forge output lines, and bytes that are not
 * UTF-8. Every printer of renderctl passes such texts through here: the
 * terminal form shows each control character as a visible escape, the
 * JSON form is valid UTF-8 (append_json_string escapes the controls).
 */
#ifndef RENDERCTL_SAFE_TEXT_H
#define RENDERCTL_SAFE_TEXT_H

#include <string>
#include <string_view>

namespace renderctl {

// Valid UTF-8 with every C0 control, DEL and C1 control (U+0080..U+009F)
// written as "\xNN" or "\u00NN", and a backslash that would start such a
// form doubled, so that the output has no control character and one line.
// Invalid UTF-8 becomes U+FFFD.
std::string terminal_text(std::string_view text);

// Valid UTF-8: each invalid sequence becomes U+FFFD; nothing else changes.
std::string valid_utf8(std::string_view text);

// A generated JSON text (valid UTF-8) with the C1 controls and U+2028 and
// U+2029 written as \u escapes, which JSON generators leave raw: readers
// that split lines at every Unicode line break (U+0085 is one) then still
// see one object per line, and a terminal sees no C1 control.
std::string json_escape_line_breaks(std::string_view json);

}  // namespace renderctl

#endif
