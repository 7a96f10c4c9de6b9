/*
 * The transport state text exactly as a renderer sent it, before the
 * decoder matches it to one of the seven names (or to none). The event
 * dispatcher and the GetTransportInfo reporter hand it to one observer, the
 * application layer, which keeps it per renderer; none of the core's
 * callbacks sees it.
 *
 * Module rendercli_state_text; include it after rendercli_private.h.
 */
#ifndef RENDERCLI_STATE_TEXT_H
#define RENDERCLI_STATE_TEXT_H

#include <cstddef>

/* Bytes of a state text passed on at most; a longer one is cut there. */
constexpr size_t kStateTextMax = 64;

/* `text` holds `length` bytes (at most kStateTextMax, no NUL among them)
 * and is valid during the call only. */
using state_text_observer = void (*)(const char *udn, const char *text, size_t length);

/* Sets the one observer (NULL for none). */
void rc_set_state_text_observer(state_text_observer observer);

/* Passes the state text that begins at `text` to the observer: up to
 * `length` bytes, and never past a NUL or kStateTextMax. */
void rc_report_state_text(const char *udn, const char *text, size_t length);

#endif /* RENDERCLI_STATE_TEXT_H */
