/*
 * Folding the blanks of a decoded text (display_text.h).
 */
#include "rendercli_lenient/display_text.h"

namespace lenient {

namespace {

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

size_t fold_blanks(const char *text, char *out) {
    size_t length = 0;
    bool pending_space = false;  // a run of blanks after some text
    for (const char *p = text; *p != '\0'; ++p) {
        if (is_blank(*p)) {
            pending_space = length > 0;
            continue;
        }
        if (pending_space) out[length++] = ' ';
        pending_space = false;
        out[length++] = *p;
    }
    out[length] = '\0';
    return length;
}

}  // namespace lenient
