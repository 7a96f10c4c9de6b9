/*
 * The six outputs of the metadata decoder held together, for the two places
 * that decode and report metadata (GetMediaInfo replies and AVTransport
 * events). Every string the decoder produced lives in the holder or is
 * released when it goes out of scope, so no string handed to media_info
 * outlives the call.
 * Fields the exact markers miss are then taken from the other forms that
 * renderers send (rendercli_lenient).
 * Part of the rendercli module: include it after rendercli_private.h.
 */
#ifndef RENDERCLI_DECODED_METADATA_H
#define RENDERCLI_DECODED_METADATA_H

#include "rendercli_lenient/lenient_texts.h"

#include <cstdint>

struct decoded_metadata {
    int media_class = RENDERCLI_CLASS_NONE;
    char *title = nullptr;
    char *artist = nullptr;
    char *album = nullptr;
    char *album_art_uri = nullptr;
    char *genre = nullptr;

    decoded_metadata() = default;
    decoded_metadata(const decoded_metadata &) = delete;
    decoded_metadata &operator=(const decoded_metadata &) = delete;
    ~decoded_metadata() {
        release(title);
        release(album);
        release(genre);
        release(artist);
        release(album_art_uri);
    }

    // The number of fields decoded from `text`; 0 when there is none.
    int decode(char *text) {
        rc_class_seen seen;
        const int exact = rc_parse_metadata_seen(text, &media_class, &title, &artist, &album,
                                                 &album_art_uri, &genre, &seen, &room_);
        if (text == nullptr) return exact;
        char **outputs[5] = {&title, &artist, &album, &album_art_uri, &genre};
        return exact + lenient::complete_metadata(text, exact, seen, &media_class, outputs);
    }

    // Hands the fields to the media_info callback, if one is registered.
    void report(const char *udn) const {
        if (auto media_info = rc_state().media_info)
            media_info(udn, media_class, title, artist, album, album_art_uri, genre);
    }

private:
    // The exact markers' fields are written into the room, which spares an
    // allocation per field on every event; the other forms' are allocated.
    rc_field_room room_;

    void release(char *field) const {
        const auto at = reinterpret_cast<uintptr_t>(field);
        const auto first = reinterpret_cast<uintptr_t>(room_.text);
        if (at - first >= sizeof room_.text) rc_free(field);
    }
};

#endif /* RENDERCLI_DECODED_METADATA_H */
