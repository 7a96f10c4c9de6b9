/*
 * Formatted allocation into a tracked block (module "cstr"). Short texts,
 * which are nearly all of them, are formatted once into a buffer on the
 * stack and copied; a longer one is measured by that first vsnprintf and
 * written into its block by a second.
 */
#include "runtime_services.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kShortText = 256;

}  // namespace

extern "C" int cstr_asprintf(char **out, const char *format, ...) {
    if (!out) return -1;
    *out = nullptr;
    if (!format) return -1;

    char shortbuf[kShortText];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int len = std::vsnprintf(shortbuf, sizeof shortbuf, format, args);
    va_end(args);

    char *text = nullptr;
    if (len >= 0) {
        const size_t size = static_cast<size_t>(len) + 1;
        text = static_cast<char *>(slab_dcalloc(size, 1, "cstr", __LINE__));
        if (text && size <= sizeof shortbuf) {
            std::memcpy(text, shortbuf, size);
        } else if (text && std::vsnprintf(text, size, format, again) != len) {
            slab_cbcontext_free(text, "cstr", __LINE__);
            text = nullptr;
        }
    }
    va_end(again);
    if (!text) return -1;
    *out = text;
    return len;
}
