/*
 * The URL splitter of http_url.h.
 */
#include "http_url.h"

#include "http_fields.h"

namespace rc_http {

namespace {

bool host_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool ipv6_char(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

bool target_char(unsigned char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

std::string url_parts::host_field() const {
    std::string out = ipv6 ? "[" + host + "]" : host;
    return out + ":" + std::to_string(port);
}

url_error split_http_url(std::string_view url, url_parts *out) {
    *out = url_parts();
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || !iequals(url.substr(0, colon), "http"))
        return url_error::scheme;
    url.remove_prefix(colon + 1);
    if (url.compare(0, 2, "//") != 0) return url_error::authority;
    url.remove_prefix(2);

    const size_t authority_end = url.find_first_of("/?#");
    std::string_view authority = url.substr(0, authority_end);
    std::string_view rest =
        authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return url_error::host;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return url_error::host;
            port = after.substr(1);
        }
        if (host.empty()) return url_error::host;
        for (unsigned char c : host)
            if (!ipv6_char(c)) return url_error::host;
        out->ipv6 = true;
    } else {
        const size_t port_at = authority.find(':');
        host = authority.substr(0, port_at);
        if (port_at != std::string_view::npos) port = authority.substr(port_at + 1);
        if (host.empty()) return url_error::host;
        for (unsigned char c : host)
            if (!host_char(c)) return url_error::host;
    }
    if (!port.empty()) {
        uint64_t value = 0;
        if (!parse_number(port, 10, 65535, &value) || value == 0) return url_error::port;
        out->port = uint16_t(value);
    }

    const size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    for (unsigned char c : rest)
        if (!target_char(c)) return url_error::target;
    out->host = std::string(host);
    out->target = rest.empty() || rest[0] != '/' ? "/" + std::string(rest) : std::string(rest);
    return url_error::none;
}

}  // namespace rc_http
