/*
 * Fuzz target: the host check of a description's URLs. The input is a
 * base URL, a NUL, a URL to resolve against it, a NUL, and the host the
 * result must be on.
 *
 * Whatever the check lets pass must name that host to any reader of the
 * resolved URL (ours, and GLib's where GLib resolves the two as well): the authority of its text, split by hand here (user part
 * cut at the last '@', port cut at the last ':' outside brackets), gives
 * the same host, and the scheme is http.
 */
#include <glib.h>

#include <string>

#include "fuzz_support.h"
#include "upnp_description.h"

namespace {

bool same_text(const std::string &a, const std::string &b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The host of an absolute http URL as its text reads, percent-escapes of
// a name decoded; empty when it is not one.
std::string host_by_hand(const std::string &url) {
    const std::string scheme = "http://";
    if (url.size() < scheme.size() || !same_text(url.substr(0, scheme.size()), scheme)) return {};
    const size_t start = scheme.size();
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
        authority.erase(colon);
    // An IPv6 zone keeps its '%' as GLib writes it back.
    if (!authority.empty() && authority.front() == '[') return authority;
    char *decoded = g_uri_unescape_string(authority.c_str(), nullptr);
    std::string host = decoded ? decoded : "";
    g_free(decoded);
    return host;
}

// Whether the resolved URL's text names `host`; says so when not.
bool named_host(const std::string &resolved, const std::string &host) {
    std::string named = host_by_hand(resolved);
    // IPv6 literals are written in brackets.
    if (named.size() > 2 && named.front() == '[' && named.back() == ']')
        named = named.substr(1, named.size() - 2);
    if (!same_text(named, host))
        std::fprintf(stderr, "resolved %s names %s, not %s\n", resolved.c_str(), named.c_str(),
                     host.c_str());
    return same_text(named, host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto fields = rcfuzz::split_fields(data, size, 3);
    const std::string &base = fields[0], &url = fields[1], &host = fields[2];
    if (!upnp_description::http_on_host(base.c_str(), url, host.c_str())) return 0;
    FUZZ_CHECK(!host.empty());

    std::string ours;
    FUZZ_CHECK(upnp_description::resolve_url(base, url, &ours));
    FUZZ_CHECK(named_host(ours, host));
    // Where GLib's resolver takes the two as well, its result agrees.
    char *resolved = g_uri_resolve_relative(base.c_str(), url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (resolved) FUZZ_CHECK(named_host(resolved, host));
    g_free(resolved);
    return 0;
}
