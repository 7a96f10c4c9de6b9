/*
 * What a control point takes from an SSDP message: a search response or
 * a NOTIFY alive, byebye or update for one of its targets, read into a
 * `Sighting` whose views point into the message. Everything else (searches
 * of other control points, responses other than 200, unknown NTS, targets
 * of no interest, a USN without a UDN, an alive without a LOCATION) is no
 * sighting.
 */
#ifndef RC_SSDP_SIGHTING_H
#define RC_SSDP_SIGHTING_H

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net_interfaces.h"
#include "ssdp_message.h"

namespace ssdp {

using Interface = rcnet::Interface;

enum class Heard { kAlive, kByebye, kUpdate, kResponse };

// Valid during the handler's call only: every view points into the
// datagram's message.
struct Sighting {
    Heard kind = Heard::kAlive;
    const Message *message = nullptr;  // the parsed datagram
    std::string_view udn;              // "uuid:..." from the USN
    std::string_view type;             // the NT (NOTIFY) or ST (response)
    std::string_view location;         // empty for a byebye
    uint32_t max_age = 1800;           // 1800 when absent or unreadable
    sockaddr_in from{};
    const Interface *iface = nullptr;  // the arriving one: an entry of client_interfaces
};

// The search target that stands for every type.
constexpr std::string_view kAllTargets = "ssdp:all";

// Whether `type` (an NT or ST) is one of `targets`, by type in any
// version.
bool wanted_target(std::string_view type, const std::vector<std::string> &targets);

// Reads `m` into *out (kind, message, udn, type, location, max_age; the
// caller fills in from and iface); false when it is no sighting for
// `targets`.
bool read_sighting(const Message &m, const std::vector<std::string> &targets, Sighting *out);

}  // namespace ssdp

#endif
