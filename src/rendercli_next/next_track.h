/*
 * The next track of an AVTransport LastChange event: what a renderer says
 * it will play when the current track ends (NextAVTransportURI and its
 * metadata). The dispatcher hands every unescaped event copy to
 * rc_next_track_scan before it reads the current track's variables,
 * which stay exactly as they are; the next track goes to an observer of its
 * own and to none of the core's callbacks.
 *
 * Module rendercli_next; include it after rendercli_private.h.
 */
#ifndef RENDERCLI_NEXT_TRACK_H
#define RENDERCLI_NEXT_TRACK_H

/* The next track of a renderer. `fields` is non-zero when its metadata
 * yielded any field; the strings are NULL when absent and valid during the
 * call only. `uri` is NULL when the event does not name the next URI. */
struct next_track_fields {
    int fields;
    int media_class;
    const char *title;
    const char *artist;
    const char *album;
    const char *album_art_uri;
    const char *genre;
    const char *uri;
};
using next_track_observer = void (*)(const char *udn, const next_track_fields *next);

/* Sets the one observer (NULL for none). */
void rc_set_next_track_observer(next_track_observer observer);

/* Whether an observer is set: only then is a copy scanned. */
bool rc_next_track_observed();

/* Calls the observer when `copy` is an AVTransport LastChange that names a
 * next track or its metadata (an empty value says there is none). `copy`
 * is left as it was. */
void rc_next_track_scan(const char *udn, const char *service_type, const char *variable,
                        char *copy);

#endif /* RENDERCLI_NEXT_TRACK_H */
