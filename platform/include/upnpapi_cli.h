/*
 * The contract between the library core and a UPnP control-point stack.
 * The core only calls these functions and reads these records; a stack
 * (the GUPnP adapter, or the in-memory test double) implements them.
 *
 * Records are laid out for 32-bit words: reserved members keep the named
 * ones at fixed offsets on a 32-bit build (checked below). On 64-bit builds
 * the same members keep their order; only the offsets grow.
 *
 * Threading: every handler the stack calls runs in the one thread that also
 * runs the library's exported functions. No handler is ever called from
 * inside the call that caused it.
 */
#ifndef UPNPAPI_CLI_H
#define UPNPAPI_CLI_H

#include <stddef.h>
#include <stdint.h>
#include "upnpapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Service information of one service of a device. */
typedef struct UpnpapiCliServiceInfo {
    void *reserved0;          /* offset 0 */
    const char *service_id;   /* offset 4 */
    const char *service_type; /* offset 8 */
} UpnpapiCliServiceInfo;

/* One entry of a device's service list. */
typedef struct UpnpapiCliServiceEntry {
    struct UpnpapiCliServiceEntry *next; /* offset 0 */
    UpnpapiCliServiceInfo *info;         /* offset 4 */
} UpnpapiCliServiceEntry;

/* The device handle. A stack embeds it as the first member of its own
 * per-device record; the core reads only the service list. */
typedef struct UpnpapiCliDevice {
    void *reserved[32];               /* offsets 0..124 */
    UpnpapiCliServiceEntry *services; /* offset 128 */
} UpnpapiCliDevice;

/* Device-description record handed to the found handler; valid during
 * that call only. */
typedef struct UpnpapiCliDeviceDesc {
    void *reserved[11];        /* offsets 0..40 */
    void *passthrough;         /* offset 44: handed on unchanged */
    const char *udn;           /* offset 48 */
    const char *friendly_name; /* offset 52: XML-escaped, or NULL */
    void *reserved56;          /* offset 56 */
    const char *location;      /* offset 60 */
    intptr_t accepted;         /* offset 64: non-zero to be taken */
} UpnpapiCliDeviceDesc;

#if defined(__cplusplus) && (UINTPTR_MAX == 0xFFFFFFFFu)
static_assert(offsetof(UpnpapiCliServiceInfo, service_id) == 4, "layout");
static_assert(offsetof(UpnpapiCliServiceInfo, service_type) == 8, "layout");
static_assert(offsetof(UpnpapiCliServiceEntry, info) == 4, "layout");
static_assert(offsetof(UpnpapiCliDevice, services) == 128, "layout");
static_assert(offsetof(UpnpapiCliDeviceDesc, passthrough) == 44, "layout");
static_assert(offsetof(UpnpapiCliDeviceDesc, udn) == 48, "layout");
static_assert(offsetof(UpnpapiCliDeviceDesc, friendly_name) == 52, "layout");
static_assert(offsetof(UpnpapiCliDeviceDesc, location) == 60, "layout");
static_assert(offsetof(UpnpapiCliDeviceDesc, accepted) == 64, "layout");
#endif

/* Flag word passed at start by the core (its meaning is the stack's). */
#define UPNPAPI_CLI_START_FLAGS 276

/* Start a control point searching for device_type on the given address
 * family ("IPv4"). Stores 0 in *status when started, non-zero otherwise;
 * returns the stack handle (possibly NULL). */
void *UpnpapiCliInitializeEx2(const char *device_type, const char *family, int flags,
                              UpnpapiCliDeviceFound found, UpnpapiCliDeviceLost lost,
                              UpnpapiCliEvent event, void *reserved, int *status);

/* Stop: cancels in-flight work and later calls done(cookie, status) from
 * the stack's loop. A NULL stack handle completes at once (from the loop). */
int UpnpapiCliDeinitializeAsync(void *stack, UpnpapiCliStopDone done, void *cookie);

/* Search again. search_target NULL searches for the device type given at
 * start. Returns 0, or -1 when no stack runs. */
int UpnpapiCliRenewDevices(const char *search_target);

/* Description URLs fetched directly in addition to SSDP, as a NULL-terminated
 * array of strings (NULL clears the list). Returns 0 or -1. */
int UpnpapiCliSetAdditionalSearchURLs(void *stack, const char *const *urls);

/* Submit an action on a device. The stack routes it to the device's service
 * that offers it, copies what it needs from args before returning, and calls
 * done(device, cookie, error, results) later from its loop. Returns 0 when
 * accepted; then exactly one completion follows. */
int UpnpapiCliActionAsync(void *device, const char *action, const varstruct *args,
                          UpnpapiCliActionDone done, void *cookie);

/* The same on the device's service of exactly this type, for an action
 * its description lists; every value is sent as given (escaped once for
 * the envelope), and the out-arguments come back as for
 * UpnpapiCliActionAsync. Returns -1 when no such service lists it. */
int UpnpapiCliServiceActionAsync(void *device, const char *service_type, const char *action,
                                 const varstruct *args, UpnpapiCliActionDone done, void *cookie);

/* Whether the device's service descriptions list an action: 1 when one of
 * its services offers it, 0 when none does, -1 when the stack cannot tell
 * (no such device, or its descriptions were not read). */
int UpnpapiCliDeviceOffersAction(void *device, const char *action);

/* XML text helpers; every returned string comes from the tracked allocator
 * and is released with slab_cbcontext_free. */

/* Replace *text (tracked, owned) by its unescaped form: the five predefined
 * entities and numeric character references are decoded; anything
 * malformed stays as it stands. */
void MiniXML_unescape_chars(char **text);

/* The same decoding from `length` bytes of text into out, which has room
 * for length + 1 bytes and does not overlap the text; out is
 * NUL-terminated. Returns the decoded length. */
size_t MiniXML_unescape_into(const char *text, size_t length, char *out);

/* New string with & < > " ' replaced by entities, or NULL. */
char *MiniXML_escape_chars(const char *text);

/* Metadata field text for a DIDL-Lite document that is itself embedded
 * escaped in a SOAP argument: escaped twice, so that one unescape yields
 * well-formed DIDL-Lite and a second yields the text. NULL for NULL. */
char *libupnpav_xml_encode_entity_references(const char *text);

/* The length of `length` bytes of text escaped once (times 1) or twice
 * (times 2), and the escaping itself written to out, which has room for
 * that length; returns the end of what was written (no NUL is added). */
size_t xml_escaped_length(const char *text, size_t length, int times);
char *xml_escape_into(const char *text, size_t length, int times, char *out);
/* As xml_escaped_length, for a text that is ASCII and that XML carries as it
 * stands (printable, DEL, tab, LF, CR), checked and measured in one pass;
 * SIZE_MAX when any other byte stands in it. */
size_t xml_ascii_escaped_length(const char *text, size_t length, int times);

/* Non-zero when every one of `length` bytes is printable ASCII (0x20 to
 * 0x7E) other than & < > " ': a text XML carries as it is and that escapes
 * to itself, however often. Zero says nothing more. */
int xml_text_plain(const char *text, size_t length);

/* Non-zero when XML 1.0 can carry every character of the text (`length`
 * bytes, NUL-terminated there): well-formed UTF-8 without C0 controls
 * other than tab, LF and CR, without surrogates, U+FFFE or U+FFFF. NULL
 * counts as valid. */
int xml_text_valid(const char *text, size_t length);

/* New string: the text with each ill-formed UTF-8 sequence and each U+FFFE
 * or U+FFFF replaced by U+FFFD and those C0 controls dropped, so that
 * xml_text_valid holds for it. NULL for NULL or on failure. */
char *xml_text_repaired(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* UPNPAPI_CLI_H */
