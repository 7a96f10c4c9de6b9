/*
 * Media servers as the SSDP client hears them. The client searches for
 * the renderers' type and for MediaServer:1 (devices of any later version
 * answer that), whether or not a watch is on: one more search per burst
 * costs less than a client of its own. Whatever the client hands on of a
 * MediaServer type (announcements, byebyes, search answers) is read into
 * a server_heard and passed to server_records.cpp, and goes no further:
 * the renderers' gate never sees it. Nothing is kept here.
 */
#include <arpa/inet.h>

#include "server_records.h"
#include "ssdp_client.h"

namespace gupnp_adapter {

bool server_sighting(network *net, const ssdp::Sighting &s) {
    if (!upnp_description::is_server_type(std::string(s.type).c_str())) return false;
    if (!servers_watched() || !stack().running || s.udn.empty()) return true;
    char from[INET_ADDRSTRLEN] = "";
    if (!inet_ntop(AF_INET, &s.from.sin_addr, from, sizeof from)) return true;

    server_heard msg;
    msg.from_ip = from;
    msg.udn.assign(s.udn.data(), s.udn.size());
    switch (s.kind) {
    case ssdp::Heard::kResponse: msg.kind = server_heard::answer; break;
    case ssdp::Heard::kByebye: msg.kind = server_heard::byebye; break;
    case ssdp::Heard::kAlive: msg.kind = server_heard::alive; break;
    default: return true;  // an update: nothing to act on
    }
    msg.location.assign(s.location.data(), s.location.size());
    msg.max_age = s.max_age;
    msg.interface = net;
    msg.callback_host = net->address;
    msg.callback_port = net->port;
    msg.user_agent = user_agent();
    server_message(msg);
    return true;
}

}  // namespace gupnp_adapter
