/*
 * Formatting of the progress line.
 */
#include "progress_bar.h"

#include "time_text.h"

#include <algorithm>

namespace renderctl {
namespace {

constexpr unsigned kBarWidth = 30;
constexpr unsigned kMinBarWidth = 5;
// The rest of the longest line: "[", "]", "  10:01:02 / 10:03:30  100%".
constexpr unsigned kTextColumns = 2 + 29;

}  // namespace

unsigned progress_bar_width(unsigned columns) {
    if (columns == 0) return kBarWidth;
    // One column is left free: a line that fills the last column wraps on
    // some terminals.
    const unsigned room = columns > kTextColumns + 1 ? columns - kTextColumns - 1 : 0;
    return std::max(kMinBarWidth, std::min(kBarWidth, room));
}

std::string progress_line(std::optional<long long> position_ms,
                          std::optional<long long> duration_ms, unsigned width) {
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
