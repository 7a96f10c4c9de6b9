/*
 * The host check of a description's URLs: URLBase and every service's
 * SCPD, control and event URL must be http:// on the host the description
 * came from, as GLib's URI parser and the HTTP client's splitter both
 * read it.
 */
#include <glib.h>

#include <string>

#include "http_url.h"
#include "upnp_description.h"

namespace upnp_description {

bool http_on_host(const char *base, const std::string &url, const char *host) {
    // Parsed strictly: a URL that reads one way here and another way to
    // the HTTP client would make the check worthless, so one that is not
    // plainly well formed does not pass.
    GUri *uri = base ? g_uri_parse_relative(nullptr, base, G_URI_FLAGS_NONE, nullptr) : nullptr;
    GUri *resolved =
        uri ? g_uri_parse_relative(uri, url.c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr;
    const char *scheme = resolved ? g_uri_get_scheme(resolved) : nullptr;
    const char *named = resolved ? g_uri_get_host(resolved) : nullptr;
    // "http:///x" has an empty host: no host matches it.
    bool ok = host && *host && scheme && named && !g_ascii_strcasecmp(scheme, "http") &&
              !g_ascii_strcasecmp(named, host);
    // The HTTP client reads the URL with its own splitter: it must find
    // the same host there (GLib takes a user part up to the first '@', the
    // splitter up to the last, and GLib decodes escapes in a host name).
    char *text = ok ? g_uri_to_string(resolved) : nullptr;
    rc_http::url_parts parts;
    ok = ok && text && rc_http::split_http_url(text, &parts) == rc_http::url_error::none &&
         !g_ascii_strcasecmp(parts.host.c_str(), host);
    g_free(text);
    if (resolved) g_uri_unref(resolved);
    if (uri) g_uri_unref(uri);
    return ok;
}

bool urls_on_host(xmlNode *root, xmlNode *renderer, const char *location) {
    GUri *uri = location ? g_uri_parse(location, G_URI_FLAGS_NONE, nullptr) : nullptr;
    std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    if (uri) g_uri_unref(uri);
    if (host.empty()) return false;
    // Relative URLs are taken against URLBase when there is one, as the
    // stack takes them, so URLBase must stay on the host as well.
    std::string base = child_text(root, "URLBase");
    if (base.empty()) {
        base = location;
    } else if (!http_on_host(location, base, host.c_str())) {
        return false;
    }
    xmlNode *list = child_element(renderer, "serviceList");
    for (xmlNode *s = list ? list->children : nullptr; s; s = s->next) {
        if (s->type != XML_ELEMENT_NODE) continue;
        for (const char *field : {"SCPDURL", "controlURL", "eventSubURL"})
            if (!http_on_host(base.c_str(), child_text(s, field), host.c_str())) return false;
    }
    return true;
}

}  // namespace upnp_description
