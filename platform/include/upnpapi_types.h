/**
 * @file upnpapi_types.h
 * @brief The name/value list and the handler types shared with the stack.
 *
 * Types shared by the library's public header and the UPnP stack contract:
 * the name/value list in which action arguments travel to the stack and
 * action results come back, and the handler types the stack calls.
 * Everything here is plain C so both C and C++ callers can include it.
 */
#ifndef UPNPAPI_TYPES_H
#define UPNPAPI_TYPES_H

#ifdef __cplusplus
extern "C" {
#endif

/** One node of a singly linked name/value list. The stack reads argument
 * lists and writes result lists in exactly this layout. */
typedef struct varstruct {
    struct varstruct *next; /**< the following node, or NULL */
    char *name;             /**< owned name, or NULL */
    char *value;            /**< owned value, or NULL */
} varstruct;

/** Device-description record handed to the found handler (layout in
 * upnpapi_cli.h). Opaque to applications. */
struct UpnpapiCliDeviceDesc;

/** Action completion: device handle, the cookie given at submission, error
 * (0 success, otherwise a UPnP error code or a stack failure code), and
 * the result list, which belongs to the stack; its values are writable for
 * the duration of the call. */
typedef int (*UpnpapiCliActionDone)(void *device, void *cookie, int error, varstruct *results);

/** Stop completion: the cookie given to UpnpapiCliDeinitializeAsync and the
 * stack's final status (0 when it stopped cleanly). */
typedef int (*UpnpapiCliStopDone)(void *cookie, int status);

/** Discovery handler registered at start: a device and its description. */
typedef void (*UpnpapiCliDeviceFound)(void *device, const struct UpnpapiCliDeviceDesc *desc);
/** Discovery handler registered at start: a device is gone. */
typedef void (*UpnpapiCliDeviceLost)(void *device, void *reserved);
/** Eventing handler registered at start: one evented state variable. */
typedef void (*UpnpapiCliEvent)(void *device, const char *service_id, const char *variable,
                                const char *value);

#ifdef __cplusplus
}
#endif

#endif /* UPNPAPI_TYPES_H */
