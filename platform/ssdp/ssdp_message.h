/*
 * SSDP datagrams: reading one into its kind and header fields, the readers
 * of the values a control point acts on (max-age, USN, NTS, the device
 * type of NT and ST, BOOTID and CONFIGID, an http LOCATION), and composing
 * the messages of both sides (NOTIFY alive, byebye and update, M-SEARCH,
 * search responses).
 *
 * Plain C++ on bytes: no GLib, no sockets, no allocation beyond the
 * message's own strings. Everything a device sends is bounded here before
 * it is kept: the datagram's size, the number of fields, the length of a
 * field. A datagram outside the bounds, or not an SSDP message at all, is
 * refused whole; nothing of it is kept.
 */
#ifndef RC_SSDP_MESSAGE_H
#define RC_SSDP_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ssdp {

// A datagram longer than this is no announcement a device needs to make
// (they run to a few hundred bytes; a datagram on the wire to 1500).
constexpr size_t kMaxDatagram = 4096;
constexpr size_t kMaxFields = 32;
constexpr size_t kMaxFieldName = 64;

enum class Kind { kNotify, kSearch, kResponse };

// What a NOTIFY says of its device (its NTS).
enum class Nts { kNone, kAlive, kByebye, kUpdate, kOther };

struct Field {
    std::string name;   // as sent
    std::string value;  // without the blanks around it
};

struct Message {
    Kind kind = Kind::kNotify;
    int status = 0;  // a response's status code
    std::vector<Field> fields;

    // The value of the first field of that name, in any case; null when
    // there is none.
    const std::string *field(std::string_view name) const;
};

// Reads one datagram; false, with *out left empty, when it is not an SSDP
// message within the bounds above. Lines may end in CRLF or LF alone; the
// message ends at its blank line or with the datagram, and a body after
// the blank line is ignored.
bool parse(const char *data, size_t size, Message *out);

// ---- the values a control point reads ----------------------------------

// max-age from a CACHE-CONTROL value ("max-age=1800", among other
// directives, in any case, blanks around "=", the number perhaps quoted):
// false when there is none or it is no number in 0..2^31-1.
bool max_age(std::string_view cache_control, uint32_t *seconds);

Nts nts(std::string_view value);

// A USN "uuid:X::type" is the UDN "uuid:X" and the type; a USN without
// "::" is a UDN alone (its type is empty). Both are views into `usn`.
struct Usn {
    std::string_view udn;
    std::string_view type;
};
Usn split_usn(std::string_view usn);

// Whether `target` (an NT or ST) names the device or service type `type`
// in any version: everything of `type` up to its last ':' must begin
// `target` ("...:MediaRenderer:2" for "...:MediaRenderer:1").
bool same_type_any_version(std::string_view target, std::string_view type);

// BOOTID.UPNP.ORG, CONFIGID.UPNP.ORG, NEXTBOOTID.UPNP.ORG: a decimal
// number in 0..2^31-1 (and 0..16777215 for CONFIGID, which is the
// caller's to check).
bool read_id(std::string_view value, uint32_t *id);

// An http:// URL as a LOCATION gives it: host (a name or dotted IPv4),
// port (80 when none) and path with query ("/" when none). No user part,
// no IPv6 literal, no fragment; at most kMaxLocation bytes.
constexpr size_t kMaxLocation = 512;
struct HttpUrl {
    std::string host;
    uint16_t port = 80;
    std::string path;
};
bool parse_http_url(std::string_view url, HttpUrl *out);

// ---- composing ---------------------------------------------------------

constexpr const char *kMulticastHost = "239.255.255.250:1900";

// NOTIFY: alive carries location, max-age and server; byebye the NT and
// USN alone; update the location and NEXTBOOTID. The ids are left out
// when 0 and `with_ids` is false (UPnP 1.0).
struct Notify {
    Nts nts = Nts::kAlive;
    std::string nt, usn, location, server;
    uint32_t max_age = 1800;
    bool with_ids = false;
    uint32_t boot_id = 0, config_id = 0, next_boot_id = 0;
};
std::string compose_notify(const Notify &notify);

// M-SEARCH for `target`, answers spread over `mx` seconds (1..5), sent to
// `host` (the multicast group, or a device's address:port for a unicast
// search, which carries no MX).
std::string compose_search(std::string_view target, unsigned mx, std::string_view user_agent,
                           std::string_view host = kMulticastHost);

struct SearchResponse {
    std::string st, usn, location, server;
    uint32_t max_age = 1800;
    bool with_ids = false;
    uint32_t boot_id = 0, config_id = 0;
};
std::string compose_response(const SearchResponse &response);

}  // namespace ssdp

#endif
