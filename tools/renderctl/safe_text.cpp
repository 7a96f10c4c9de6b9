/*
 * Control characters made visible and invalid UTF-8 replaced. The text is
 * first made valid UTF-8, so that a C1 control can only arrive as its
 * two-byte form (0xC2 0x80..0x9F) and a stray 0x9B byte is already U+FFFD.
 */
#include "safe_text.h"

#include <glib.h>

#include <cstdio>

namespace renderctl {

std::string valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return std::string(text);
    gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid ? valid : "";
    g_free(valid);
    return out;
}

std::string terminal_text(std::string_view text) {
    const std::string valid = valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    char buf[8];
    for (size_t i = 0; i < valid.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(valid[i]);
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else if (c == 0xC2 && i + 1 < valid.size() &&
                   static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(valid[i + 1]));
            out += buf;
            ++i;
        } else if (c == '\\' && i + 1 < valid.size() &&
                   (valid[i + 1] == 'x' || valid[i + 1] == 'u')) {
            // A literal "\x1B" in a name must not read as an escaped ESC.
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string json_escape_line_breaks(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    char buf[8];
    for (size_t i = 0; i < json.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        const unsigned char c1 = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        const unsigned char c2 = i + 2 < json.size() ? static_cast<unsigned char>(json[i + 2]) : 0;
        if (c == 0xC2 && c1 >= 0x80 && c1 <= 0x9F) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c1);
            out += buf;
            i += 1;
        } else if (c == 0xE2 && c1 == 0x80 && (c2 == 0xA8 || c2 == 0xA9)) {
            out += c2 == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace renderctl
