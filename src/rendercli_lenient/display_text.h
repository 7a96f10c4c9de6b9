/*
 * Texts of decoded metadata as the application interface hands them out:
 * the indentation of markup spread over lines (a title written as
 * "Stephane\n\t\t\tPompougnac") folded to single spaces, and a field with
 * no text at all (<dc:title></dc:title>, or only blanks) given as absent.
 * The core's own callbacks keep every value exactly as decoded.
 */
#ifndef RENDERCLI_LENIENT_DISPLAY_TEXT_H
#define RENDERCLI_LENIENT_DISPLAY_TEXT_H

#include <cstddef>

namespace lenient {

// Writes `text` to `out` with every run of blanks (space, tab, line feed,
// carriage return, form feed, vertical tab) as one space and none at
// either end. `out` has room for strlen(text) + 1 bytes; it may be `text`
// itself. Returns the length written.
size_t fold_blanks(const char *text, char *out);

}  // namespace lenient

#endif /* RENDERCLI_LENIENT_DISPLAY_TEXT_H */
