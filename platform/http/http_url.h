/*
 * An http:// URL split into what a request needs: the host to connect to,
 * the port, and the request target, which goes on the wire byte for byte
 * as the URL holds it. No %-escape is decoded anywhere: "/a%20b" is sent
 * as "/a%20b", never as "/a b" (a decoded CR LF would split the request
 * line and let a URL add fields of its own).
 *
 * Refused: another scheme, no "//" authority, an empty host, a port that
 * is not 1 to 65535, and a target (path and query) holding a control
 * character, SP or a non-ASCII byte. A user part before '@' is dropped
 * (the host is what follows it), the fragment after '#' is not sent, an
 * empty path is "/".
 */
#ifndef RC_HTTP_URL_H
#define RC_HTTP_URL_H

#include <cstdint>
#include <string>
#include <string_view>

namespace rc_http {

struct url_parts {
    std::string host;    // without brackets for IPv6 literals
    uint16_t port = 80;  // 80 when the URL gives none
    std::string target;  // path and query, as in the URL
    bool ipv6 = false;   // the host was a bracketed literal

    // The Host field's value: host and port, an IPv6 host in brackets.
    std::string host_field() const;
};

enum class url_error { none, scheme, authority, host, port, target };

url_error split_http_url(std::string_view url, url_parts *out);

}  // namespace rc_http

#endif
