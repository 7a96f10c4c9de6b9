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

// The event text a metadata text was unescaped from, when the caller has
// it: `wire` (not NUL-terminated) unescapes to exactly the text, which is
// not cut. Lets the next event with the same text be answered before it
// is unescaped at all.
struct rc_memo_wire {
    const char *text = nullptr;
    size_t length = 0;
};

// Whether `length` bytes of `text`, read with the value cut at `cut` bytes
// (SIZE_MAX: not cut), were decoded before; their fields are copied out.
// A `wire` given is remembered with the entry found.
bool rc_metadata_memo_find(const char *text, size_t length, size_t cut, rc_memo_fields *out,
                           rc_memo_wire wire = {});
// Whether the text that `wire` unescapes to was decoded before (not cut);
// its fields are copied out.
bool rc_metadata_memo_find_wire(rc_memo_wire wire, rc_memo_fields *out);
// Keeps what the text gave, for `owner` (a renderer record, only to tell
// its own older entry apart), with the `wire` it came from if given.
// Nothing is kept when a text or field is longer than the memo takes; a
// wire text that is, is not kept.
void rc_metadata_memo_keep(const void *owner, const char *text, size_t length, size_t cut,
                           int media_class, const char *const field[5], rc_memo_wire wire = {});
// Forgets every entry (at stop).
void rc_metadata_memo_clear();

#endif /* RENDERCLI_METADATA_MEMO_H */
