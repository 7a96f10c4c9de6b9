/*
 * The metadata last decoded from AVTransport events, kept by its text
 * (metadata_memo.cpp). Part of the rendercli module: include it after
 * rendercli_private.h.
 */
#ifndef RENDERCLI_METADATA_MEMO_H
#define RENDERCLI_METADATA_MEMO_H

#include <cstddef>

// A kept decoding, copied out: the fields point into `text` or are null.
// Every field the decoder gives fits a row.
struct rc_memo_fields {
    int media_class;
    const char *field[5];  // title, artist, album, album art URI, genre
    char text[5][257];
};

// Whether `length` bytes of `text`, read with the value cut at `cut` bytes
// (SIZE_MAX: not cut), were decoded before; their fields are copied out.
bool rc_metadata_memo_find(const char *text, size_t length, size_t cut, rc_memo_fields *out);
// Keeps what the text gave, for `owner` (a renderer record, only to tell
// its own older entry apart). Nothing is kept when a text or field is
// longer than the memo takes.
void rc_metadata_memo_keep(const void *owner, const char *text, size_t length, size_t cut,
                           int media_class, const char *const field[5]);
// Forgets every entry (at stop).
void rc_metadata_memo_clear();

#endif /* RENDERCLI_METADATA_MEMO_H */
