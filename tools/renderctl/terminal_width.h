/*
 * The width renderctl's tables and progress lines fit: the terminal's own
 * (TIOCGWINSZ), else COLUMNS, else 80, and shortening a text to a number
 * of columns.
 */
#ifndef RENDERCTL_TERMINAL_WIDTH_H
#define RENDERCTL_TERMINAL_WIDTH_H

#include <string>

namespace renderctl {

// Columns of the terminal on `fd`, else of COLUMNS (a whole number 1..9999),
// else 80.
unsigned output_columns(int fd);

// The same from the values, for tests: `terminal` 0 when `fd` is no
// terminal, `columns_env` the variable or null.
unsigned choose_columns(unsigned terminal, const char *columns_env);

// Characters of a UTF-8 text (bytes when it is not valid UTF-8).
size_t text_width(const std::string &s);

// `s` cut to `width` characters, its last one "…" when cut.
std::string shorten_to(const std::string &s, size_t width);

}  // namespace renderctl

#endif
