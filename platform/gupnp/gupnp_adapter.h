/*
 * Internal interface of the GUPnP stack adapter: the per-device record that
 * stands behind a device handle, the one stack instance, and the functions
 * the adapter's files call in one another.
 *
 * Everything here runs in one thread, the one of the GLib main context that
 * was the thread default at start; nothing locks. Handlers of the core are
 * only ever called from sources and signal handlers of that context, never
 * from inside one of the UpnpapiCli* calls.
 */
#ifndef GUPNP_ADAPTER_H
#define GUPNP_ADAPTER_H

#include <libgupnp/gupnp.h>
#include <libsoup/soup.h>
#include <libxml/tree.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "upnp_description.h"
#include "upnpapi_cli.h"
#include "upnpapi_gupnp.h"
#include "http_head.h"

namespace gupnp_adapter {

struct device_record;
struct action_call;
struct soap_post;
struct reach_probe;
struct server_record;

// One service of a device: the entry of the handle's service list, its
// proxy, and its actions once its SCPD is read.
struct service_slot {
    UpnpapiCliServiceEntry entry{};
    UpnpapiCliServiceInfo info{};
    std::string id;
    std::string type;
    device_record *owner = nullptr;
    GUPnPServiceProxy *proxy = nullptr;  // owned reference
    // What the SCPD says of each action: its name and out-arguments in
    // order, packed into one text, "Name\0Out1\0Out2\0\0" per action (a
    // renderer's three services hold some forty actions, kept for as long
    // as it is listed); empty while unread or if unreadable. GUPnP's
    // introspection (state variables, allowed values, ...) is let go once
    // this is taken.
    std::string actions;
    std::string control_url;  // the proxy's, kept at its first action
    // Eventing state.
    bool evented = false;  // one of the three services we subscribe to
    guint resubscribe_source = 0;
    unsigned backoff_seconds = 0;
    bool initial_event_seen = false;  // since the latest subscription
    guint initial_event_watch = 0;
    // ConnectionManager only: a sink list was evented, or asked for with
    // GetProtocolInfo because none was (once while the renderer is listed).
    bool sink_seen = false;
    bool sink_asked = false;
    guint sink_watch = 0;
    // The subscription as the event server knows it
    // (event_subscriptions.cpp): the SID its renderer gave, the path of
    // its callback URL and the events taken since it began.
    std::string event_sid;
    std::string event_path;
    // The host its SUBSCRIBEs go to: only it may send the events ("" when
    // the URL names no address).
    std::string event_peer;
    guint32 event_seq = 0;
    // The subscription as its renderer knows it (subscription_client.cpp):
    // where SUBSCRIBE goes, the callback URL sent with it, the SID to
    // renew and cancel, the request in flight, and when the next step is
    // due on the shared timer (a renewal, or the request's time up).
    std::string sub_url;
    std::string sub_callback;
    guint sub_timeout = 1800;  // asked for, in seconds
    std::string sub_agent;
    std::string sub_sid;
    soap_post *sub_request = nullptr;
    gint64 sub_due_us = 0;  // monotonic; 0 for nothing due
    // A media server's ContentDirectory (server_events.cpp): its events go
    // to the server watch, not to the core.
    server_record *server = nullptr;
};

// The record behind a device handle. `base` must stay the first member: the
// core reads the handle as a UpnpapiCliDevice.
struct device_record {
    UpnpapiCliDevice base{};
    unsigned refs = 0;           // one while listed, one per action in flight
    bool listed = false;         // announced to the core and not lost
    bool introspecting = false;  // description read, SCPDs being fetched
    int scpd_pending = 0;
    unsigned generation = 0;  // bumped each time the record starts afresh
    std::string udn;
    std::string device_type;
    std::string location;
    std::string friendly_name;  // as in the description (unescaped)
    std::string manufacturer, model_name, model_number, presentation_url;
    std::string local_address, interface_name;
    // The allowed range of RenderingControl's Volume, as its SCPD gives it;
    // -1 while none is known.
    int volume_min = -1, volume_max = -1;
    GUPnPDeviceProxy *proxy = nullptr;           // owned reference
    GUPnPControlPoint *control_point = nullptr;  // not owned
    GCancellable *cancel = nullptr;              // SCPD fetches of this record
    std::deque<service_slot> services;           // stable addresses for the list
    std::vector<action_call *> calls;            // actions in flight
    // Other sightings of the same UDN (another interface), kept in case the
    // current one goes away.
    struct sighting {
        GUPnPControlPoint *control_point;  // not owned
        GUPnPDeviceProxy *proxy;           // owned reference
    };
    std::vector<sighting> alternates;
    // Set at stop: the record outlives the stack so that the core, which
    // keeps its renderer records across a stop, finds the same handle when
    // the renderer is announced again after a new start.
    bool retained = false;
    // A loss reported by GUPnP waits a moment: the same renderer may come
    // straight back (see device_proxy_gone).
    guint loss_timer = 0;
    // A read of the description after an action got no reply at all
    // (reachability_check.cpp); one at a time.
    reach_probe *probe = nullptr;
};

// Handlers and settings of the running stack.
struct stack_state {
    bool running = false;
    GMainContext *context = nullptr;  // owned reference
    std::string device_type;
    UpnpapiCliDeviceFound found = nullptr;
    UpnpapiCliDeviceLost lost = nullptr;
    UpnpapiCliEvent event = nullptr;
    GUPnPContextManager *manager = nullptr;
    gulong context_available = 0, context_unavailable = 0;
    struct control_point_entry {
        GUPnPContext *gupnp_context;       // owned reference
        GUPnPControlPoint *control_point;  // owned reference
        gulong available, unavailable;
    };
    std::vector<control_point_entry> control_points;
    std::vector<std::string> interfaces;   // empty: every interface
    std::vector<device_record *> devices;  // listed and being introspected
    guint periodic_search = 0;
    std::vector<std::string> search_urls;
    GCancellable *url_cancel = nullptr;
    // Stops whose completion waits for the actions still in flight.
    struct stop_request {
        UpnpapiCliStopDone done;
        void *cookie;
    };
    std::vector<stop_request> stops_pending;
};

stack_state &stack();
unsigned actions_in_flight();
void stop_may_complete();  // a stop waits for the last action in flight
void search_now();         // every control point searches again

// Sources on the stack's main context (not whatever is thread default).
guint add_idle(GSourceFunc fn, gpointer data);
guint add_timeout_ms(guint ms, GSourceFunc fn, gpointer data);
void remove_source(guint id);
// No HTTP proxy for a session that talks to renderers.
void direct_session(SoupSession *session);
// Clears the error of an asynchronous call; whether it was a cancellation.
bool clear_cancelled(GError **error);
// Drops a GObject reference from an idle source, so objects whose signal
// or callback is running at the moment are never finalized under it.
void unref_later(gpointer object);

// libxml2's complaints about renderers' documents go to GLib's debug output
// while the stack runs (parse_messages.cpp).
void quiet_parse_messages();
void restore_parse_messages();

// Configuration (adapter_config.cpp).
std::vector<std::string> configured_interfaces();
unsigned action_timeout_ms();

// Device records (device_records.cpp).
void device_proxy_seen(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy);
void device_proxy_gone(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy);
void control_point_gone(GUPnPControlPoint *cp);
device_record *device_from_handle(void *handle);  // null unless listed
void device_ref(device_record *dev);
void device_unref(device_record *dev);
void release_all_devices();  // at stop: handles are kept for the UDN
// The service whose table lists the action; `out_args` then points at its
// out-argument names, each NUL-terminated, the last followed by an empty one.
service_slot *service_offering(device_record *dev, const char *action, const char **out_args);
// The same among the services of exactly this type.
service_slot *service_of_type(device_record *dev, const char *type, const char *action,
                              const char **out_args);
// A renderer whose description went unanswered after a failed action:
// lost as by a byebye, and its UDN remembered for its return.
void device_unreachable(device_record *dev);

// Reachability (reachability_check.cpp): an action that got no HTTP reply
// at all has the description read; no reply there either loses the
// renderer. A UDN lost so is taken up again once an announcement of it
// passes the gate and its description answers.
void action_unanswered(device_record *dev);
void end_reachability_check(device_record *dev);  // the record goes out of service
void remember_unreachable(const std::string &udn, const std::string &location);
void forget_unreachable(const std::string &udn);  // found, gone or announced anew
void announcement_passed(GSSDPClient *client, const std::string &udn, const char *location);
void clear_reachability();  // at stop

// Eventing (eventing.cpp).
void subscribe_services(device_record *dev);
// One slot made ready for SUBSCRIBE (sub_url, sub_callback, sub_timeout,
// sub_agent set): evented from now on, as a renderer's services are.
void subscribe_slot(service_slot *slot);
void unsubscribe_services(device_record *dev);
void resubscribe_after_gap(service_slot *slot);
// The context's HTTP server gets its connections from us (event_listener.cpp).
void take_over_event_listener(GUPnPContext *context);
// The subscriptions' SIDs and event counts (event_subscriptions.cpp),
// learnt from the answers to our SUBSCRIBEs (subscription_client.cpp).
void subscription_request_begun();  // a SUBSCRIBE of ours is unanswered
void subscription_request_over();   // answered, failed or given up
// A successful answer, with the SID it gave; `renewal` for one that
// carried the SID it renews.
void subscription_answered(service_slot *slot, const char *sid, bool renewal);
void subscription_lost(service_slot *slot);       // refused, failed or expired
void subscription_ended(service_slot *slot);      // unsubscribed for good
service_slot *subscription_for(const char *sid);  // null for no current SID
bool subscription_answers_pending();              // a SUBSCRIBE of ours is unanswered
void remember_subscription(service_slot *slot, const char *sid, const char *path);
// GUPnP's sequence rule: whether an event numbered `seq` is delivered; a
// gap resubscribes.
bool event_in_sequence(service_slot *slot, guint32 seq);

// Our own SUBSCRIBE, renewal and UNSUBSCRIBE (subscription_client.cpp),
// over soap_post.cpp's sockets; every renewal and request deadline on one
// timer. `sub_url`, `sub_callback`, `sub_timeout` and `sub_agent` must
// be set. A refused or failed
// SUBSCRIBE or renewal ends in subscription_failed() (eventing.cpp).
constexpr guint kSubscriptionRequestMs = 30000;   // a SUBSCRIBE's time to be answered
constexpr guint kUnsubscribeRequestMs = 5000;     // an UNSUBSCRIBE's, nobody waits for it
constexpr guint kSubscriptionMinSeconds = 10;     // a granted TIMEOUT is taken within
constexpr guint kSubscriptionMaxSeconds = 86400;  // these bounds
void subscription_send(service_slot *slot);
// Gives up what is in flight, and cancels the subscription with its
// renderer if it has a SID.
void subscription_cancel(service_slot *slot);
// The seconds a TIMEOUT field grants ("Second-1800"), clamped to the
// bounds above; `asked` for none, "infinite" or anything unreadable.
guint granted_seconds(const std::string &field, guint asked);
// The callback URL path prefix of every subscription.
constexpr char kEventCallbackPath[] = "/rendercli-event";
void subscription_failed(service_slot *slot);  // eventing.cpp: the loss path

// The event port (notify_connections.cpp): every connection to the
// context's server is ours; NOTIFYs are judged and delivered, anything else
// answered 405. Null, with the server left as it was, when its listening
// socket cannot be taken.
gpointer read_notifies_for_server(SoupServer *server);
void stop_reading_notifies(gpointer reader);
// NOTIFYs that wait for their SID are judged again (a SID was learnt, or
// no SUBSCRIBE is unanswered any more).
void retry_parked_notifies();
void set_event_request_ms(guint ms);  // a connection's time to send its request
size_t event_connections_open();      // being read or answered, on every listener
// The host part of a subscription URL ("" if none can be read).
std::string subscription_host(const std::string &url);
// A duplicate of the one listening descriptor of `server` (non-blocking),
// or -1; the server's own listener is left for the caller to shut.
int duplicate_listening_fd(SoupServer *server);

// The one judgement of a request to the event port, from its head
// (notify_request.cpp). A subscription as the judgement sees it: its
// callback path, and the host it was made at (empty: any).
struct event_target {
    std::string_view path;
    std::string_view peer;
};
struct notify_lookup {
    // Whether a subscription holds `sid`, and which.
    bool (*find)(void *cookie, std::string_view sid, event_target *out) = nullptr;
    void *cookie = nullptr;
    bool answers_pending = false;  // a SUBSCRIBE of ours is unanswered
    // The address the request came in at: a sender with that same address
    // is this machine itself (a renderer on this host).
    std::string_view own_address;
};
struct notify_verdict {
    unsigned status = 0;     // to answer now, unread; 0: the body may be read
    bool await_sid = false;  // unknown SID, which an unanswered SUBSCRIBE may bring
    guint32 seq = 0;         // when the status is 0
};
notify_verdict judge_notify(const rc_http::message_head &head, std::string_view peer,
                            const notify_lookup &lookup);
// The same from the bytes of a head (400 for one that does not parse).
notify_verdict judge_notify_text(std::string_view bytes, std::string_view peer,
                                 const notify_lookup &lookup);
bool parse_event_seq(const std::string &text, guint32 *out);
// A port free for TCP on every address at the moment (0 if none was given).
guint16 unused_tcp_port();

// Actions (action_call.cpp).
void cancel_calls(device_record *dev);
// The SOAP envelope of an action on a service of `service_type`;
// `core_arguments` for the core's own submissions (some of whose values
// come in wire form). And the outcome of a reply with this HTTP status: 0
// with the out-arguments of `out_names` found (escaped once), a UPnP
// error from a fault, or UPNPAPI_GUPNP_E_TRANSPORT. Media servers'
// actions (server_actions.cpp) use both.
std::string envelope(const char *action, const std::string &service_type, const varstruct *args,
                     bool core_arguments);
int read_reply(int status, const std::string &body, const std::vector<std::string> &out_names,
               std::vector<std::string> *names, std::vector<std::string> *texts);

// Announcements (announcement_gate.cpp): what a context hears reaches its
// control point only once the announced description has been read and
// checked, a few at a time, on a session of their own.
void gate_announcements(GUPnPContext *context);  // before its control point exists
void ungate_announcements(GUPnPContext *context);
void clear_announcement_gate();  // at stop
// Every HTTP request GUPnP makes on a context's session: descriptions and
// SCPDs follow no redirect.
void guard_session(SoupSession *session);

// Reads GUPnP makes by itself on a context's session (read_bounds.cpp):
// each description and SCPD is cut past a size and a time bound.
void bound_reads(SoupSession *session);
void clear_read_bounds();  // at stop
// TCP sockets (tcp_socket.cpp): the bytes one has received so far (0 where
// the kernel does not say), and breaking its connection off with the
// descriptor left open.
uint64_t tcp_bytes_received(int fd);
void tcp_abort(int fd);

// Descriptions: read by platform/upnp_description/, which the gate and
// the search URLs share.
using upnp_description::child_element;
using upnp_description::child_text;
using upnp_description::find_renderer;
using upnp_description::is_renderer_type;
using upnp_description::kDescriptionMax;
using upnp_description::read_document;
using upnp_description::renderers_in;
using upnp_description::urls_on_host;

// One SOAP POST on the stack's context (soap_post.cpp). `done` comes once,
// from the loop, never from inside soap_post_start: `failed` for no
// complete HTTP reply, else the reply's status and body. The caller lets
// go with soap_post_abandon, after `done` or instead of it (then `done`
// never comes).
struct soap_post;
using soap_post_done = void (*)(void *cookie, int failed, int status, std::string &body);
soap_post *soap_post_start(const char *control_url, const std::string &soap_action,
                           const std::string &envelope, const char *user_agent, soap_post_done done,
                           void *cookie);
void soap_post_abandon(soap_post *post);
// Any request: `fields` are header lines ("Name: value\r\n" each) after
// Host; Content-Length follows when there is a body, or for a POST.
soap_post *http_exchange_start(const char *url, const char *method, const std::string &fields,
                               const std::string &body, soap_post_done done, void *cookie);
// A GET of a document (a description): its body bounded by `max_body`,
// the whole exchange by `deadline_ms`.
soap_post *http_read_start(const char *url, const std::string &fields, size_t max_body,
                           unsigned deadline_ms, soap_post_done done, void *cookie);
// A field of the reply's header block, trimmed; empty if absent. Valid
// inside `done`.
std::string reply_field(const soap_post *post, const char *name);
// Lets go of the posts' epoll set and its source once none is in flight
// (the stack's context is being released).
void release_soap_poller();

// Extra description URLs (search_urls.cpp).
void fetch_search_urls();
void clear_search_urls();

// Wire text (wire_text.cpp).
std::string escape_once(const char *text);
std::string unescape_once(const char *text);
// The variables inside a LastChange value (InstanceID children and their
// val attributes), in document order.
struct named_value {
    std::string name;
    std::string value;
};
std::vector<named_value> lastchange_variables(const char *lastchange);
// The plain text of an evented variable's element: its content, or the
// markup of its children when the renderer sent the value as elements.
std::string variable_text(xmlNode *variable);

// The variables of a NOTIFY body in wire form (propertyset_reader.cpp),
// at most kPropertysetVariablesMax of them.
constexpr size_t kPropertysetVariablesMax = 4096;
enum class propertyset_status { done, other_document, no_document };
propertyset_status read_propertyset(std::string_view body, std::vector<named_value> *out);
// Hands the variables of one event (wire form, document order) to the
// core (eventing.cpp).
void deliver_event(service_slot *slot, std::vector<named_value> wire);

}  // namespace gupnp_adapter

#endif
