/*
 * Runtime services the library core calls: the tracked allocator, string
 * lists, formatted allocation, one-shot timers, the host name and debug
 * channel handles. One implementation of each is shared by every build,
 * except the timers, which come in two variants chosen at link time: on the
 * library's loop (ctimer_loop.cpp) and on a virtual clock for tests
 * (ctimer_virtual.cpp).
 *
 * Every string or block returned here is released with slab_cbcontext_free
 * (string lists with stringlist_free). NULL is accepted wherever a release
 * function takes a pointer.
 */
#ifndef RUNTIME_SERVICES_H
#define RUNTIME_SERVICES_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- tracked allocator ------------------------------------------------
 * `file` names the calling module ("rendercli", "rendercli_device", ...),
 * `line` the calling line; both show up in the leak report. */
void *slab_dcalloc(size_t count, size_t size, const char *file, int line);
/* A block whose bytes are left as they come, for a caller that writes it
 * whole at once. */
void *slab_dmalloc(size_t size, const char *file, int line);
char *slab_dstrdup(const char *text, const char *file, int line);
char *slab_dstrndup(const char *text, size_t max_len, const char *file, int line);
void slab_cbcontext_free(void *block, const char *file, int line);

/* Diagnostics. `module` NULL means all modules. */
size_t slab_live_blocks(const char *module);
size_t slab_live_bytes(const char *module);
/* Writes one line per live block ("module:line size") and returns how many. */
size_t slab_leak_report(FILE *out);
/* Make the n-th allocation from now fail (1 = the next one); 0 disables.
 * Only one armed failure at a time. */
void slab_fail_nth_allocation(unsigned long n);
/* Allocations attempted since start (failed ones included). */
unsigned long slab_allocation_count(void);

/* ---- formatted allocation ---------------------------------------------
 * Stores a tracked, formatted string in *out (NULL on failure) and returns
 * its length, or -1. */
int cstr_asprintf(char **out, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* ---- string lists ------------------------------------------------------ */
typedef struct stringlist stringlist;

/* Appends a copy of text[0..len) (stops early at a NUL); creates the list
 * when *list is NULL. Returns 0, or -1 when out of memory. */
int stringlist_append_nstring(stringlist **list, const char *text, size_t len);
/* Non-zero when the list holds text[0..len), compared without regard to
 * ASCII case. */
int stringlist_casenin(const stringlist *list, const char *text, size_t len);
/* New string: the entries joined by sep; NULL for an empty list or on
 * failure. */
char *stringlist_join(const stringlist *list, const char *sep);
void stringlist_free(stringlist **list);
size_t stringlist_count(const stringlist *list);
const char *stringlist_at(const stringlist *list, size_t index);

/* ---- one-shot timers ---------------------------------------------------
 * The library always passes (0, slot, 2, 0, period, 1, handler, context,
 * 0, 0). Arming stores the timer's handle in *slot; the slot reads NULL
 * again by the time the handler runs, or after cancelling. The handler gets
 * the timer's own value first (unused by the library) and the context. */
typedef void (*ctimer_handler)(void *timer_value, void *context);
int ctimer_setup_internal(int group, void **slot, int kind, int flags, int period_seconds,
                          int one_shot, ctimer_handler handler, void *context, int spare1,
                          int spare2);
int ctimer_unsetup_internal(void **slot, int kind);

/* ---- system facts ------------------------------------------------------ */
/* The host name, owned by the runtime (never released by callers). */
const char *csock_hostname(void);
/* A stable non-negative handle per channel name. */
int debug_gethandle(const char *channel);

#ifdef __cplusplus
}
#endif

#endif /* RUNTIME_SERVICES_H */
