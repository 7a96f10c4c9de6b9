/**
 * @file rendercli_codes.h
 * @brief The result codes of librendercli, their names and texts, and the
 *        library's version.
 *
 * Shared by both interfaces: rendercli.h and rendercli_app.h include it,
 * and it declares nothing but prefixed names (RENDERCLI_*, rendercli_*), so
 * an application that includes only rendercli_app.h gets no other name of
 * the library.
 *
 * Which function returns which code is told with each function: the
 * functions of rendercli.h keep their plain refusal -1
 * (RENDERCLI_E_REFUSED); the functions of rendercli_app.h never return -1.
 */
#ifndef RENDERCLI_CODES_H
#define RENDERCLI_CODES_H

#include "rendercli_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Marks the names that librendercli.so.1 exports (default visibility);
 * define RENDERCLI_STATIC to use the declarations without it. */
#if defined(__GNUC__) && !defined(RENDERCLI_STATIC)
#define RENDERCLI_API __attribute__((visibility("default")))
#else
#define RENDERCLI_API
#endif

/* The code tables below keep one code a line, with its comment on that
 * line, even where the line is long. */
/* clang-format off */
/** @name Result codes
 * Returned by the exported functions and given to completions; 0 is
 * success. A positive code is a renderer's own UPnP error. */
/**@{*/
#define RENDERCLI_OK 0                 /**< success */
#define RENDERCLI_E_REFUSED (-1)       /**< plain refusal of a function of rendercli.h (never from rendercli_app.h) */
#define RENDERCLI_E_NORENDERER (-50)   /**< no renderer record for the UDN or handle; a NULL renderer handle */
#define RENDERCLI_E_REQUEST (-51)      /**< request refused: NULL instance id, duplicate, or no memory */
#define RENDERCLI_E_FAILED (-52)       /**< not running, no response callback, or action not built/submitted */
#define RENDERCLI_E_NOVALUE (-53)      /**< the reply held no value (e.g. GetVolume without "CurrentVolume") */
#define RENDERCLI_E_TIMEOUT (-54)      /**< no outcome within the command timeout (rendercli_app.h) */
#define RENDERCLI_E_LOST (-55)         /**< the renderer was lost before the outcome */
#define RENDERCLI_E_STOPPED (-56)      /**< the library was stopped before the outcome */
#define RENDERCLI_E_QUEUE_FULL (-57)   /**< the renderer's command queue is full */
#define RENDERCLI_E_INVALID (-58)      /**< a bad argument: NULL where a value is needed, or out of range */
#define RENDERCLI_E_RUNNING (-59)      /**< the library already runs, through either interface */
#define RENDERCLI_E_STACK (-60)        /**< the UPnP stack did not start */
#define RENDERCLI_E_FILE (-61)         /**< the file cannot be opened, or is not a regular file */
/**@}*/

/** @name Codes of the GUPnP stack adapter
 * The stack's own failures of an action, reported as a command's error
 * (the same values as the adapter's UPNPAPI_GUPNP_E_* of upnpapi_gupnp.h). */
/**@{*/
#define RENDERCLI_APP_E_NOREPLY (-1001)   /**< no reply within the action timeout */
#define RENDERCLI_APP_E_TRANSPORT (-1002) /**< connection failed or reply unreadable */
#define RENDERCLI_APP_E_CANCELLED (-1003) /**< cancelled: the renderer went away or the stack stopped */
/**@}*/

/** @name Error texts
 * Every code the library reports (a command's result, the error of the
 * response callback, a completion status of rendercli_app.h) has a text,
 * listed once here. RENDERCLI_ERROR_MAP(XX) expands XX(code, text) for each
 * entry, so an application can build its own switch or table from it.
 * UPnP AV codes 7xx are per service: the texts are AVTransport's, and
 * RenderingControl defines only 701 (Invalid Name) and 702 (Invalid
 * InstanceID). */
/**@{*/

/** Expands XX(code, text) once for every code the library reports. */
#define RENDERCLI_ERROR_MAP(XX)                                                         \
    XX(RENDERCLI_OK, "success")                                                         \
    XX(RENDERCLI_E_REFUSED, "refused: bad argument, nothing found, not started or already started") \
    XX(RENDERCLI_E_NORENDERER, "no such renderer")                                      \
    XX(RENDERCLI_E_REQUEST, "request refused (duplicate, no instance id or no memory)") \
    XX(RENDERCLI_E_FAILED, "library not running, or the action could not be sent")      \
    XX(RENDERCLI_E_NOVALUE, "the reply held no value")                                  \
    XX(RENDERCLI_E_TIMEOUT, "no outcome within the command timeout")                    \
    XX(RENDERCLI_E_LOST, "the renderer went away")                                      \
    XX(RENDERCLI_E_STOPPED, "the library was stopped")                                  \
    XX(RENDERCLI_E_QUEUE_FULL, "too many commands queued for this renderer")            \
    XX(RENDERCLI_E_INVALID, "invalid argument")                                         \
    XX(RENDERCLI_E_RUNNING, "the library is already running")                           \
    XX(RENDERCLI_E_STACK, "the UPnP stack did not start")                               \
    XX(RENDERCLI_E_FILE, "the file cannot be read")                                     \
    XX(RENDERCLI_APP_E_NOREPLY, "no reply within the action timeout")                   \
    XX(RENDERCLI_APP_E_TRANSPORT, "connection failed or reply unreadable")              \
    XX(RENDERCLI_APP_E_CANCELLED, "cancelled: the renderer went away or the stack stopped") \
    XX(401, "Invalid Action")                                                           \
    XX(402, "Invalid Args")                                                             \
    XX(403, "Out of Sync")                                                              \
    XX(501, "Action Failed")                                                            \
    XX(600, "Argument Value Invalid")                                                   \
    XX(601, "Argument Value Out of Range")                                              \
    XX(602, "Optional Action Not Implemented")                                          \
    XX(603, "Out of Memory")                                                            \
    XX(604, "Human Intervention Required")                                              \
    XX(605, "String Argument Too Long")                                                 \
    XX(606, "Action not authorized")                                                    \
    XX(607, "Signature failure")                                                        \
    XX(608, "Signature missing")                                                        \
    XX(609, "Not encrypted")                                                            \
    XX(610, "Invalid sequence")                                                         \
    XX(611, "Invalid control URL")                                                      \
    XX(612, "No such session")                                                          \
    XX(701, "Transition not available")                                                 \
    XX(702, "No contents")                                                              \
    XX(703, "Read error")                                                               \
    XX(704, "Format not supported for playback")                                        \
    XX(705, "Transport is locked")                                                      \
    XX(706, "Write error")                                                              \
    XX(707, "Media is protected or not writable")                                       \
    XX(708, "Format not supported for recording")                                       \
    XX(709, "Media is full")                                                            \
    XX(710, "Seek mode not supported")                                                  \
    XX(711, "Illegal seek target")                                                      \
    XX(712, "Play mode not supported")                                                  \
    XX(713, "Record quality not supported")                                             \
    XX(714, "Illegal MIME-type")                                                        \
    XX(715, "Content 'BUSY'")                                                           \
    XX(716, "Resource not found")                                                       \
    XX(717, "Play speed not supported")                                                 \
    XX(718, "Invalid InstanceID")
/* clang-format on */

/** The text of a code.
 * @param code any code of RENDERCLI_ERROR_MAP, or any other int.
 * @return a static text, never NULL; "unknown error" for a code not listed
 *         (also for other UPnP codes, which are positive). */
RENDERCLI_API const char *rendercli_strerror(int code);

/** The name of a code, as it is spelt in these headers, e.g.
 * "RENDERCLI_E_NORENDERER" for -50 or "RENDERCLI_APP_E_TRANSPORT" for
 * -1002; for a renderer's UPnP error (positive), "UPNP_ERROR".
 * @param code any int.
 * @return a static text, never NULL; "RENDERCLI_E_UNKNOWN" for a negative
 *         code that is none of the library's. */
RENDERCLI_API const char *rendercli_err_name(int code);
/**@}*/

/** @name Version of the running library
 * The version that the loaded librendercli.so.1 was built as, which may be
 * newer than the RENDERCLI_VERSION_* of the headers an application was
 * compiled with (the same major version: the soname's). */
/**@{*/
/** The version as a number, RENDERCLI_VERSION_NUMBER's form:
 * (major << 16) | (minor << 8) | patch. */
RENDERCLI_API unsigned rendercli_version(void);
/** The version as text, "MAJOR.MINOR.PATCH". @return a static text. */
RENDERCLI_API const char *rendercli_version_string(void);
/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* RENDERCLI_CODES_H */
