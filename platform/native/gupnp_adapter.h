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

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "description_records.h"
#include "upnp_description.h"
#include "upnpapi_cli.h"
#include "upnpapi_gupnp.h"
#include "stack_loop.h"
#include "http_head.h"
#include "ssdp_client.h"

namespace gupnp_adapter {

struct device_record;
struct action_call;
struct soap_post;
struct reach_probe;
struct server_record;
struct scpd_read;

// One network the stack searches and listens on: an interface the SSDP
// client reported up, and what of it the records need.
struct network {
    ssdp::Interface iface;
    std::string address;  // our address there
    std::string interface_name;
    uint32_t address_be = 0, netmask_be = 0;  // network byte order
    unsigned port = 0;                        // the event port's
    void *event_port = nullptr;               // its reader (notify_connections.cpp)
};

// One service of a device: the entry of the handle's service list, its
// URLs, and its actions once its SCPD is read.
struct service_slot {
    UpnpapiCliServiceEntry entry{};
    UpnpapiCliServiceInfo info{};
    std::string id;
    std::string type;
    device_record *owner = nullptr;
    std::string scpd_url, event_url;
    // What the SCPD says of each action: its name and out-arguments in
    // order, packed into one text, "Name\0Out1\0Out2\0\0" per action (a
    // renderer's three services hold some forty actions, kept for as long
    // as it is listed); empty while unread or if unreadable. Nothing else
    // of the SCPD is kept.
    std::string actions;
    std::string control_url;
    // Eventing state.
    bool evented = false;  // one of the three services we subscribe to
    unsigned resubscribe_source = 0;
    unsigned backoff_seconds = 0;
    bool initial_event_seen = false;  // since the latest subscription
    unsigned initial_event_watch = 0;
    // ConnectionManager only: a sink list was evented, or asked for with
    // GetProtocolInfo because none was (once while the renderer is listed).
    bool sink_seen = false;
    bool sink_asked = false;
    unsigned sink_watch = 0;
    // The subscription as the event server knows it
    // (event_subscriptions.cpp): the SID its renderer gave, the path of
    // its callback URL and the events taken since it began.
    std::string event_sid;
    std::string event_path;
    // The host its SUBSCRIBEs go to: only it may send the events ("" when
    // the URL names no address).
    std::string event_peer;
    uint32_t event_seq = 0;
    // The subscription as its renderer knows it (subscription_client.cpp):
    // where SUBSCRIBE goes, the callback URL sent with it, the SID to
    // renew and cancel, the request in flight, and when the next step is
    // due on the shared timer (a renewal, or the request's time up).
    std::string sub_url;
    std::string sub_callback;
    unsigned sub_timeout = 1800;  // asked for, in seconds
    std::string sub_agent;
    std::string sub_sid;
    soap_post *sub_request = nullptr;
    int64_t sub_due_us = 0;  // monotonic; 0 for nothing due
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
    network *net = nullptr;               // where it was found; not owned
    int64_t expires_us = 0;               // monotonic; 0: never (a search URL's)
    std::vector<std::string> aliases;     // other locations of this UDN, same renderer
    std::vector<scpd_read *> scpd_reads;  // in flight
    std::deque<service_slot> services;    // stable addresses for the list
    std::vector<action_call *> calls;     // actions in flight
    // Other sightings of the same UDN (another interface), kept in case the
    // current one goes away.
    struct sighting {
        network *net;  // not owned
        described_device desc;
        int64_t expires_us;
    };
    std::vector<sighting> alternates;
    // Set at stop: the record outlives the stack so that the core, which
    // keeps its renderer records across a stop, finds the same handle when
    // the renderer is announced again after a new start.
    bool retained = false;
    // A loss (byebye, max-age) waits a moment: the same renderer may come
    // straight back (see device_proxy_gone).
    unsigned loss_timer = 0;
    // A read of the description after an action got no reply at all
    // (reachability_check.cpp); one at a time.
    reach_probe *probe = nullptr;
};

// Handlers and settings of the running stack.
struct stack_state {
    bool running = false;
    bool holds_loop = false;  // started on the library's loop, not yet let go
    std::string device_type;
    UpnpapiCliDeviceFound found = nullptr;
    UpnpapiCliDeviceLost lost = nullptr;
    UpnpapiCliEvent event = nullptr;
    ssdp::Client *ssdp = nullptr;
    std::vector<network *> networks;
    std::vector<std::string> interfaces;   // empty: every interface
    std::vector<device_record *> devices;  // listed and being introspected
    std::vector<std::string> search_urls;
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
void search_now();         // every network searches again
// The User-Agent of every request of ours.
const char *user_agent();

// Sources on the library's loop (rcloop::stack_loop()): `fn` is called
// until it returns 0, again every `ms`; ids are never 0.
using source_fn = int (*)(void *data);
constexpr int kSourceContinue = 1;
constexpr int kSourceRemove = 0;
// The monotonic clock in microseconds, the loop's clock.
constexpr int64_t kUsPerSecond = 1000000;
int64_t monotonic_us();
// A note on how a renderer was handled, printf-style, for whoever debugs
// the library: on standard error when RENDERCLI_DEBUG is set, else
// nowhere.
void debug_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// ASCII character classes, whatever the locale.
inline bool ascii_alnum(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline int digit_value(int c) { return c >= '0' && c <= '9' ? c - '0' : -1; }  // -1: none
inline int hex_digit_value(int c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return digit_value(c);
}
unsigned add_idle(source_fn fn, void *data);
unsigned add_timeout_ms(unsigned ms, source_fn fn, void *data);
void remove_source(unsigned id);  // 0, or a source gone already: nothing

// Configuration (adapter_config.cpp).
std::vector<std::string> configured_interfaces();
unsigned action_timeout_ms();

// Device records (device_records.cpp). A renderer whose description was
// read and checked, found on `net`, valid for `max_age` seconds (0: until
// told otherwise).
void device_described(network *net, const described_device &desc, unsigned max_age);
// An announcement of a renderer already seen on `net` at `location`:
// whether it was (its max-age then starts again).
bool device_refreshed(network *net, const std::string &udn, const std::string &location,
                      unsigned max_age);
// A byebye (or a search URL gone): the sighting on `net` goes.
void device_gone(network *net, const std::string &udn);
void network_gone(network *net);
// Whether the host of `url` lies on the network's subnet.
bool network_holds(const network *net, const std::string &url);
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
// An announcement of `udn` passed the gate: whether it is held for a
// check of a UDN lost as unreachable (then nothing else takes it up).
bool announcement_passed(network *net, const std::string &udn, const char *location,
                         unsigned max_age);
void clear_reachability();  // at stop

// Eventing (eventing.cpp).
void subscribe_services(device_record *dev);
// One slot made ready for SUBSCRIBE (sub_url, sub_callback, sub_timeout,
// sub_agent set): evented from now on, as a renderer's services are.
void subscribe_slot(service_slot *slot);
void unsubscribe_services(device_record *dev);
void resubscribe_after_gap(service_slot *slot);
// The event port of a network (event_listener.cpp): a listening socket on
// `address`, its port chosen by the kernel and put in `port`, read by
// notify_connections.cpp. Null when no socket could be had; the reader is
// let go with stop_reading_notifies.
void *open_event_port(const char *address, unsigned *port);
// A non-blocking listening TCP socket on `address` (an IPv4 literal), or -1.
int listen_on(const char *address, unsigned *port);
constexpr unsigned kSubscriptionSeconds = 1800;  // the TIMEOUT asked for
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
bool event_in_sequence(service_slot *slot, uint32_t seq);

// Our own SUBSCRIBE, renewal and UNSUBSCRIBE (subscription_client.cpp),
// over soap_post.cpp's sockets; every renewal and request deadline on one
// timer. `sub_url`, `sub_callback`, `sub_timeout` and `sub_agent` must
// be set. A refused or failed
// SUBSCRIBE or renewal ends in subscription_failed() (eventing.cpp).
constexpr unsigned kSubscriptionRequestMs = 30000;   // a SUBSCRIBE's time to be answered
constexpr unsigned kUnsubscribeRequestMs = 5000;     // an UNSUBSCRIBE's, nobody waits for it
constexpr unsigned kSubscriptionMinSeconds = 10;     // a granted TIMEOUT is taken within
constexpr unsigned kSubscriptionMaxSeconds = 86400;  // these bounds
void subscription_send(service_slot *slot);
// Gives up what is in flight, and cancels the subscription with its
// renderer if it has a SID.
void subscription_cancel(service_slot *slot);
// The seconds a TIMEOUT field grants ("Second-1800"), clamped to the
// bounds above; `asked` for none, "infinite" or anything unreadable.
unsigned granted_seconds(const std::string &field, unsigned asked);
// The callback URL path prefix of every subscription.
constexpr char kEventCallbackPath[] = "/rendercli-event";
void subscription_failed(service_slot *slot);  // eventing.cpp: the loss path

// The event port (notify_connections.cpp): every connection to a
// listening socket of ours; NOTIFYs are judged and delivered, anything else
// answered 405. Takes `fd` (closed on failure); null when the engine cannot
// run it.
void *read_notifies_on(int fd);
void stop_reading_notifies(void *reader);
// NOTIFYs that wait for their SID are judged again (a SID was learnt, or
// no SUBSCRIBE is unanswered any more).
void retry_parked_notifies();
void set_event_request_ms(unsigned ms);  // a connection's time to send its request
size_t event_connections_open();         // being read or answered, on every listener
// The host part of a subscription URL ("" if none can be read).
std::string subscription_host(const std::string &url);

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
    uint32_t seq = 0;        // when the status is 0
};
notify_verdict judge_notify(const rc_http::message_head &head, std::string_view peer,
                            const notify_lookup &lookup);
// The same from the bytes of a head (400 for one that does not parse).
notify_verdict judge_notify_text(std::string_view bytes, std::string_view peer,
                                 const notify_lookup &lookup);
bool parse_event_seq(const std::string &text, uint32_t *out);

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

// Senders (announcement_gate.cpp), for renderers and media servers alike:
// whether two addresses are one sender (the same, or two of this
// machine's, loopback excepted), and whether a LOCATION is http:// on its
// sender's address.
bool same_sender(const std::string &a, const std::string &b);
bool location_from_sender(const std::string &location, const std::string &from_ip);

// Announcements (announcement_gate.cpp): what a network hears makes a
// record only once the announced description has been read and checked,
// a few at a time.
void gate_announcements(network *net);
// What the SSDP client heard on a gated network.
void gate_sighting(network *net, const ssdp::Sighting &s);
void ungate_announcements(network *net);
void clear_announcement_gate();  // at stop
// A renderer lost as unreachable answered again: its record is made anew
// from the description the gate read of `location`, if it still holds it.
void redescribe(network *net, const std::string &udn, const std::string &location,
                unsigned max_age);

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
                           unsigned deadline_ms, soap_post_done done, void *cookie,
                           bool application_url = false);  // a host name may be looked up
// A field of the reply's header block, trimmed; empty if absent. Valid
// inside `done`.
std::string reply_field(const soap_post *post, const char *name);
// Lets go of the library's loop once nothing waits on it (the stack's
// context is being released).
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
std::string variable_text(const rcxml::Node *variable);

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
