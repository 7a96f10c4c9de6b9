/*
 * The progress line of `play --follow`: a bar, position and duration, and
 * the percentage when the duration is known.
 */
#ifndef RENDERCTL_PROGRESS_BAR_H
#define RENDERCTL_PROGRESS_BAR_H

#include <optional>
#include <string>

namespace renderctl {

// "[#########-----------]  0:01:02 / 0:03:30  29%" with `width` cells in
// the bar. Without a duration the bar is left empty and "?" stands for it;
// a position past the duration fills the bar and reads 100%; without a
// position the percentage is left out.
std::string progress_line(std::optional<long long> position_ms,
                          std::optional<long long> duration_ms, unsigned width);

// Cells of the bar for a terminal `columns` wide (0: unknown, not a
// terminal): 30 where the line fits, fewer on a narrow terminal, never
// under 5, so that the whole line stays on one row.
unsigned progress_bar_width(unsigned columns);

}  // namespace renderctl

#endif
