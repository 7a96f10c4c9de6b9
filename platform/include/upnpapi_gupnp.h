/**
 * @file upnpapi_gupnp.h
 * @brief Configuration of the GUPnP stack adapter in librendercli.so.1.
 *
 * Configuration of the GUPnP stack adapter, the real implementation of the
 * stack contract in librendercli.so. Not part of the core: applications that
 * need it call it before rendercli_init. Everything the adapter does runs
 * in the GLib main context that was the thread default when rendercli_init
 * ran; the application runs that context's loop.
 *
 * How the adapter behaves where the stack contract leaves it open:
 * - A renderer is announced once per UDN, however many interfaces hear it,
 *   from the interface on its own network, once its description and the
 *   descriptions of its services have been read.
 * - A renderer is lost on byebye, on max-age expiry, when its interface
 *   goes, when it reappears at another location (a loss, then a new
 *   announcement), and when its description URL stops answering at a
 *   renew. A loss waits 1.5 s for the renderer to come straight back, as
 *   one that publishes a description per device version does all the time;
 *   it then stays the same renderer.
 * - A device handle stays valid while actions on it are in flight, and a
 *   renderer announced again after a stop and a new start gets the handle
 *   it had, so records kept across the stop still match it.
 * - Every evented variable is delivered, its text escaped once as in the
 *   NOTIFY body. A ConnectionManager LastChange that wraps the service's
 *   variables is delivered as it came, then each variable inside it on its
 *   own (SinkProtocolInfo with its val attribute as the value).
 * - Subscriptions are renewed at half the TIMEOUT their renderer grants
 *   (taken within 10 s and a day); a lost one (a refused or unanswered
 *   SUBSCRIBE or renewal), or one whose initial event does not come
 *   within 3 s, is made afresh after 1, 2, 4 ... up to 60 s.
 * - UpnpapiCliRenewDevices searches again (for the device type given at
 *   start; its target argument is not used) and fetches the description
 *   URLs again.
 * - HTTP towards renderers never goes through a proxy.
 */
#ifndef UPNPAPI_GUPNP_H
#define UPNPAPI_GUPNP_H

#ifdef __cplusplus
extern "C" {
#endif

/** Marks the names that librendercli.so.1 exports (default visibility). */
#if defined(__GNUC__)
#define UPNPAPI_GUPNP_API __attribute__((visibility("default")))
#else
#define UPNPAPI_GUPNP_API
#endif

/** @name Completion errors
 * Completion errors of the adapter's own, outside the UPnP range (UPnP
 * errors are positive, 400..899). */
/**@{*/
#define UPNPAPI_GUPNP_E_TIMEOUT (-1001)   /**< no reply within the action timeout */
#define UPNPAPI_GUPNP_E_TRANSPORT (-1002) /**< connection failed or reply unreadable */
#define UPNPAPI_GUPNP_E_CANCELLED (-1003) /**< stack stopped or device lost meanwhile */
/**@}*/

/** Network interfaces to use, by name. When never called, the environment
 * variable RENDERCLI_INTERFACE (comma-separated names) is read at start.
 * @param names NULL-terminated array of interface names; NULL or empty:
 *        every usable IPv4 interface.
 * @return 0, or -1 while the stack runs. */
UPNPAPI_GUPNP_API int upnpapi_gupnp_set_interfaces(const char *const *names);

/** Bound on every action, in milliseconds (default 5000, minimum 100).
 * @param milliseconds the time an action may take before it completes
 *        with UPNPAPI_GUPNP_E_TIMEOUT. */
UPNPAPI_GUPNP_API void upnpapi_gupnp_set_action_timeout(unsigned milliseconds);
/** The bound on every action.
 * @return the action timeout in milliseconds. */
UPNPAPI_GUPNP_API unsigned upnpapi_gupnp_get_action_timeout(void);

/** The record behind the found callback's pass-through value; valid during
 * that callback only. Any pointer member may be NULL. */
typedef struct upnpapi_gupnp_device_info {
    const char *manufacturer;     /**< the description's manufacturer */
    const char *model_name;       /**< the description's modelName */
    const char *model_number;     /**< the description's modelNumber */
    const char *presentation_url; /**< the description's presentationURL */
    const char *local_address;    /**< our IPv4 address on the renderer's link */
    const char *interface_name;   /**< the network interface of that link */
    int volume_min; /**< RenderingControl's Volume: its SCPD's allowed minimum, or -1 */
    int volume_max; /**< ... and maximum, or -1 when the SCPD gives no range */
} upnpapi_gupnp_device_info;

#ifdef __cplusplus
}
#endif

#endif /* UPNPAPI_GUPNP_H */
