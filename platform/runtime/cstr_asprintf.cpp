/*
 * Formatted allocation: measures the text with one vsnprintf, then writes
 * it into a tracked block (module "cstr") with a second.
 */
#include "runtime_services.h"

#include <cstdarg>
#include <cstdio>

extern "C" int cstr_asprintf(char **out, const char *format, ...) {
    if (!out) return -1;
    *out = nullptr;
    if (!format) return -1;

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int len = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);

    char *text = nullptr;
    if (len >= 0) {
        text = static_cast<char *>(slab_dcalloc(static_cast<size_t>(len) + 1, 1, "cstr", __LINE__));
        if (text && std::vsnprintf(text, static_cast<size_t>(len) + 1, format, again) != len) {
            slab_cbcontext_free(text, "cstr", __LINE__);
            text = nullptr;
        }
    }
    va_end(again);
    if (!text) return -1;
    *out = text;
    return len;
}
