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

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "upnp_description.h"
#include "upnpapi_cli.h"
#include "upnpapi_gupnp.h"

namespace gupnp_adapter {

struct device_record;
struct action_call;
struct soap_post;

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

// Eventing (eventing.cpp).
void subscribe_services(device_record *dev);
void unsubscribe_services(device_record *dev);
void resubscribe_after_gap(service_slot *slot);
// The context's HTTP server gets its connections from us (event_listener.cpp).
void take_over_event_listener(GUPnPContext *context);
// Requests to the event server are judged on their heads (event_guard.cpp):
// oversized bodies and NOTIFYs for SIDs we were never given are refused
// unread. The SIDs come from the SUBSCRIBE answers on the session.
void guard_event_server(SoupServer *server);
// Limits the event server keeps to, however a request reaches it.
// Far above any real LastChange document with DIDL-Lite metadata (tens of
// kilobytes), and above the megabyte-long texts whose fields the core
// must cut at its own limits.
constexpr size_t kEventBodyMax = 4 * 1024 * 1024;
constexpr guint kRefusedLingerMs = 500;       // a refused connection's answer drains first
constexpr size_t kEventConnectionsMax = 256;  // read at once; more are closed unanswered
// "HTTP/1.1 <status> <phrase>", no body, Connection: close.
std::string bare_answer(unsigned status);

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
// The callback URL path prefix of every subscription, and its handler on
// a context's server for NOTIFYs that reach the server itself.
constexpr char kEventCallbackPath[] = "/rendercli-event";
void serve_event_callbacks(SoupServer *server);
void subscription_failed(service_slot *slot);  // eventing.cpp: the loss path

// NOTIFYs read on the event server's own descriptors
// (notify_connections.cpp); every other request goes on to `server`.
// Null, with the server left as it was, when that cannot be done.
gpointer read_notifies_for_server(SoupServer *server);
void stop_reading_notifies(gpointer reader);
// NOTIFYs that wait for their SID are judged again (a SID was learnt, or
// no SUBSCRIBE is unanswered any more).
void retry_parked_notifies();
void set_event_request_ms(guint ms);  // a connection's time to send its request
size_t event_connections_open();      // read at the moment, on every listener
bool parse_event_seq(const std::string &text, guint32 *out);
// A duplicate of the one listening descriptor of `server` (non-blocking),
// or -1; the server's own listener is left for the caller to shut.
int duplicate_listening_fd(SoupServer *server);

// A NOTIFY's head and body framing (notify_request.cpp).
constexpr size_t kNotifyHeadMax = 64 * 1024;
struct notify_head {
    std::string method, path;
    std::string sid, seq, nt, nts;
    bool has_sid = false, has_seq = false, has_nt = false, has_nts = false;
    bool chunked = false;
    bool has_length = false;
    size_t length = 0;  // kEventBodyMax + 1 for anything longer
    bool expect_continue = false;
};
enum class head_status { incomplete, done, bad, too_large };
head_status parse_notify_head(std::string_view in, notify_head *head, size_t *body_at);
enum class body_status { incomplete, done, bad, too_large };
// A chunked body, decoded as its bytes come; what `feed` takes of `in`
// is erased from it.
class chunk_decoder {
public:
    body_status feed(std::string &in, std::string *body);

private:
    enum class step { size_line, data, data_end, trailer };
    step step_ = step::size_line;
    size_t remaining_ = 0;
};
// The same for any server listening on one address: null, with the server
// left as it was, when that cannot be done.
GSocketService *accept_for_server(SoupServer *server);
void stop_accepting(GSocketService *service);
void hand_to_server(SoupServer *server, GSocketConnection *connection);
// A port free for TCP on every address at the moment (0 if none was given).
guint16 unused_tcp_port();

// Actions (action_call.cpp).
void cancel_calls(device_record *dev);

// Announcements (announcement_gate.cpp): what a context hears reaches its
// control point only once the announced description has been read and
// checked, a few at a time, on a session of their own.
void gate_announcements(GUPnPContext *context);  // before its control point exists
void ungate_announcements(GUPnPContext *context);
void clear_announcement_gate();  // at stop
// Every HTTP request GUPnP makes on a context's session: descriptions and
// SCPDs follow no redirect.
void guard_session(SoupSession *session);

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
