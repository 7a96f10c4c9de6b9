/*
 * Telling URLs from local files. Anything with a "scheme://" prefix other
 * than file:// is a URL; everything else must name a regular file.
 */
#include "media_source.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace renderctl {
namespace {

bool has_scheme(const std::string &s) {
    size_t sep = s.find("://");
    if (sep == std::string::npos || sep == 0) return false;
    if (!g_ascii_isalpha(s[0])) return false;
    for (size_t i = 1; i < sep; ++i) {
        char c = s[i];
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::optional<MediaSource> classify_source(const std::string &argument, std::string &error) {
    std::string path = argument;
    if (has_scheme(argument)) {
        if (g_ascii_strncasecmp(argument.c_str(), "file://", 7) != 0)
            return MediaSource{false, argument};
        gchar *p = g_filename_from_uri(argument.c_str(), nullptr, nullptr);
        if (!p) {
            error = "'" + argument + "' is not a usable file:// URL";
            return std::nullopt;
        }
        path = p;
        g_free(p);
    }
    struct stat st;
    // stat follows symbolic links, so a link to a regular file passes.
    if (stat(path.c_str(), &st) != 0) {
        error = "'" + path + "': " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "'" + path + "' is not a regular file";
        return std::nullopt;
    }
    // realpath allocates the result, which is freed once src holds its copy.
    char *real = realpath(path.c_str(), nullptr);
    if (!real) {
        error = "'" + path + "': " + std::strerror(errno);
        return std::nullopt;
    }
    MediaSource src{true, real};
    std::free(real);
    return src;
}

}  // namespace renderctl
