/*
 * Media servers in the stack adapter: the record behind a server handle
 * and the functions its files (server_records.cpp, server_search.cpp,
 * server_actions.cpp, server_events.cpp) call in one another.
 *
 * A server record holds what its description said and where it was
 * heard. Its ContentDirectory subscription
 * rides on the adapter's own subscription client through a service slot
 * of a device record that only the server sees (never listed to the core,
 * never in the renderer list).
 */
#ifndef GUPNP_SERVER_RECORDS_H
#define GUPNP_SERVER_RECORDS_H

#include <string>
#include <vector>

#include "gupnp_adapter.h"
#include "ssdp_client.h"
#include "upnpapi_servers.h"

namespace gupnp_adapter {

struct server_call;

// One SSDP message of a MediaServer type, read off the wire.
struct server_heard {
    enum kind_t { alive, answer, byebye } kind = alive;
    std::string from_ip;
    std::string udn;
    std::string location;
    unsigned max_age = 0;  // seconds; 0 when none was given
    // The interface it was heard on, and what a subscription made there
    // needs: the address and port of our event listener, our user agent.
    const void *interface = nullptr;
    std::string callback_host;
    unsigned callback_port = 0;
    std::string user_agent;
};

struct server_record {
    unsigned refs = 0;  // one while listed, one per action in flight
    bool listed = false;
    upnp_description::server_fields desc;
    std::string location;
    std::string from_ip;  // the address it was announced from
    const void *interface = nullptr;
    std::string callback_host;
    unsigned callback_port = 0;
    std::string user_agent;
    unsigned expiry = 0;  // the end of its announcement's max-age
    std::vector<server_call *> calls;
    // Its ContentDirectory subscription: a slot of a record of its own.
    device_record events;
    // A read of its description after an action got no reply at all.
    soap_post *probe = nullptr;
};

// Watch and records (server_records.cpp).
bool servers_watched();
void server_message(const server_heard &msg);
void servers_interface_gone(const void *interface);
server_record *server_from_handle(void *handle);  // null unless listed
void server_ref(server_record *rec);
void server_unref(server_record *rec);
void server_unanswered(server_record *rec);  // an action got no reply at all
// The watch's event handler (null for none) and its cookie.
UpnpapiCliServerEvent server_event_handler(void **cookie);
void release_all_servers();  // at stop

// Searching (server_search.cpp): whether a sighting of the SSDP client is
// a MediaServer's; it is then handed to server_message() and goes no
// further. The client searches for servers with every burst (see
// kServerSearchTarget).
constexpr char kServerSearchTarget[] = "urn:schemas-upnp-org:device:MediaServer:1";
bool server_sighting(network *net, const ssdp::Sighting &s);

// Actions (server_actions.cpp).
unsigned server_actions_in_flight();
// Every action in flight ends as cancelled, reported from the loop (a stop).
void cancel_server_calls();

// Eventing (server_events.cpp).
void subscribe_server(server_record *rec);
void unsubscribe_server(server_record *rec);
void deliver_server_event(server_record *rec, const std::vector<named_value> &wire);
// Whether a listed server's subscription was made at this host (the
// event port keeps room for those).
bool server_subscribed_at(const std::string &peer);

}  // namespace gupnp_adapter

#endif
