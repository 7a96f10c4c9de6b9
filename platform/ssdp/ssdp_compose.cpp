/*
 * Composing SSDP messages, for either side: NOTIFY (alive, byebye,
 * update), M-SEARCH, and the answer to a search. Field order and names as
 * devices commonly send them; every line ends in CRLF and the head in a
 * blank line. The texts given are the caller's and must hold no line
 * break (a caller passes nothing read from the network unchecked).
 */
#include "ssdp_message.h"

namespace ssdp {

namespace {

void line(std::string &out, const char *name, std::string_view value) {
    out += name;
    out += value.empty() ? ":" : ": ";
    out.append(value.data(), value.size());
    out += "\r\n";
}

void number(std::string &out, const char *name, uint32_t value) {
    line(out, name, std::to_string(value));
}

}  // namespace

std::string compose_notify(const Notify &n) {
    std::string out = "NOTIFY * HTTP/1.1\r\n";
    line(out, "HOST", kMulticastHost);
    if (n.nts == Nts::kAlive) line(out, "CACHE-CONTROL", "max-age=" + std::to_string(n.max_age));
    if (n.nts != Nts::kByebye) line(out, "LOCATION", n.location);
    line(out, "NT", n.nt);
    line(out, "NTS",
         n.nts == Nts::kByebye ? "ssdp:byebye"
                               : (n.nts == Nts::kUpdate ? "ssdp:update" : "ssdp:alive"));
    if (n.nts == Nts::kAlive) line(out, "SERVER", n.server);
    line(out, "USN", n.usn);
    if (n.with_ids) {
        number(out, "BOOTID.UPNP.ORG", n.boot_id);
        number(out, "CONFIGID.UPNP.ORG", n.config_id);
        if (n.nts == Nts::kUpdate) number(out, "NEXTBOOTID.UPNP.ORG", n.next_boot_id);
    }
    out += "\r\n";
    return out;
}

std::string compose_search(std::string_view target, unsigned mx, std::string_view user_agent,
                           std::string_view host) {
    std::string out = "M-SEARCH * HTTP/1.1\r\n";
    line(out, "HOST", host);
    line(out, "MAN", "\"ssdp:discover\"");
    // A unicast search is answered at once; a multicast one within MX.
    if (host == kMulticastHost) number(out, "MX", mx < 1 ? 1 : (mx > 5 ? 5 : mx));
    line(out, "ST", target);
    if (!user_agent.empty()) line(out, "USER-AGENT", user_agent);
    out += "\r\n";
    return out;
}

std::string compose_response(const SearchResponse &r) {
    std::string out = "HTTP/1.1 200 OK\r\n";
    line(out, "CACHE-CONTROL", "max-age=" + std::to_string(r.max_age));
    line(out, "EXT", "");
    line(out, "LOCATION", r.location);
    line(out, "SERVER", r.server);
    line(out, "ST", r.st);
    line(out, "USN", r.usn);
    if (r.with_ids) {
        number(out, "BOOTID.UPNP.ORG", r.boot_id);
        number(out, "CONFIGID.UPNP.ORG", r.config_id);
    }
    out += "\r\n";
    return out;
}

}  // namespace ssdp
