/*
 * append_json_string: the escapes JSON requires, in the forms the
 * printers have always used (short forms where JSON has one, lower-case
 * hex otherwise).
 */
#include "json_text.h"

#include <cstdio>

#include "safe_text.h"

namespace renderctl {

void append_json_string(std::string &out, std::string_view text) {
    const std::string valid = valid_utf8(text);
    out.reserve(out.size() + valid.size() + 2);
    out += '"';
    char buf[8];
    for (const char ch : valid) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

}  // namespace renderctl
