/*
 * Terminal width: the window size the terminal reports wins, as it follows
 * a resized window where COLUMNS (a shell variable, rarely exported) does
 * not.
 */
#include "terminal_width.h"

#include <glib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace renderctl {

unsigned choose_columns(unsigned terminal, const char *columns_env) {
    if (terminal > 0) return terminal;
    if (columns_env && *columns_env) {
        char *end = nullptr;
        const long v = std::strtol(columns_env, &end, 10);
        if (*end == '\0' && v > 0 && v < 10000) return static_cast<unsigned>(v);
    }
    return 80;
}

unsigned output_columns(int fd) {
    winsize ws{};
    const unsigned terminal = isatty(fd) && ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
    return choose_columns(terminal, std::getenv("COLUMNS"));
}

size_t text_width(const std::string &s) {
    return g_utf8_validate(s.c_str(), static_cast<gssize>(s.size()), nullptr)
               ? static_cast<size_t>(g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())))
               : s.size();
}

std::string shorten_to(const std::string &s, size_t width) {
    if (text_width(s) <= width) return s;
    if (width == 0) return {};
    if (!g_utf8_validate(s.c_str(), static_cast<gssize>(s.size()), nullptr))
        return s.substr(0, width - 1) + "\u2026";
    const char *end = g_utf8_offset_to_pointer(s.c_str(), static_cast<glong>(width - 1));
    return std::string(s.c_str(), end) + "\u2026";
}

}  // namespace renderctl
