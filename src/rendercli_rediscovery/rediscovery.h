/*
 * Renderers the stack announces again. The core keeps its records across a
 * stop, and when the stack of a later start announces one of them again at
 * the same location it makes no found call: the record is already listed.
 * Its device handle only works again from that announcement on, so the
 * application interface, which hands out a renderer only once it can be
 * reached, learns of such announcements from an observer of its own. None
 * of the core's callbacks changes.
 *
 * Module rendercli_rediscovery; include it after rendercli_private.h.
 */
#ifndef RENDERCLI_REDISCOVERY_H
#define RENDERCLI_REDISCOVERY_H

/* The arguments of the found callback: UDN, pass-through value, display
 * name unescaped or NULL, location; valid during the call only. */
using rediscovery_observer = void (*)(const char *udn, void *passthrough, const char *name,
                                      const char *location);

/* Sets the one observer (NULL for none). */
void rc_set_rediscovery_observer(rediscovery_observer observer);

/* The observer, or NULL. The registry calls it for a repeated announcement
 * of a listed renderer while the library runs. */
rediscovery_observer rc_rediscovery_observer(void);

#endif /* RENDERCLI_REDISCOVERY_H */
