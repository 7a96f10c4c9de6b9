/*
 * Formatting of the progress line.
 */
#include "progress_bar.h"

#include "time_text.h"

namespace renderctl {

std::string progress_line(std::optional<long long> position_ms, std::optional<long long> duration_ms,
                          unsigned width)
{
    const bool known = duration_ms && *duration_ms > 0;
    long long pos = position_ms ? *position_ms : 0;
    if (pos < 0) pos = 0;
    if (known && pos > *duration_ms) pos = *duration_ms;
    unsigned filled = known ? static_cast<unsigned>(pos * width / *duration_ms) : 0;

    std::string s = "[";
    s.append(filled, '#');
    s.append(width - filled, '-');
    s += "]  ";
    s += position_ms ? format_clock(pos) : std::string("?");
    s += " / ";
    s += known ? format_clock(*duration_ms) : std::string("?");
    if (known && position_ms) s += "  " + std::to_string(pos * 100 / *duration_ms) + "%";
    return s;
}

}  // namespace renderctl
