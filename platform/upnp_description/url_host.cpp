/*
 * The host check of a description's URLs: URLBase and every service's
 * SCPD, control and event URL must be http:// on the host the description
 * came from. A relative URL is resolved against its base by the rules of
 * RFC 3986 (section 5.2), and the result is read with the HTTP client's
 * own splitter, so the host checked is the host the client would connect
 * to.
 */
#include <string>
#include <string_view>

#include "http_fields.h"
#include "http_url.h"
#include "upnp_description.h"

namespace upnp_description {

namespace {

// A URI reference in its five parts; `has_*` tells an empty part from an
// absent one, which resolution tells apart.
struct reference {
    std::string_view scheme, authority, path, query, fragment;
    bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
};

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Printable ASCII with every '%' starting an escape; a backslash (which
// some readers take for a slash) is no URL character either.
bool plain_url(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c <= 0x20 || c >= 0x7f || c == '\\') return false;
        if (c == '%' && (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])))
            return false;
    }
    return true;
}

reference split(std::string_view text) {
    reference r;
    size_t i = 0;
    if (!text.empty() && alpha(text[0])) {
        size_t j = 1;
        while (j < text.size() && (alpha(text[j]) || digit(text[j]) || text[j] == '+' ||
                                   text[j] == '-' || text[j] == '.'))
            ++j;
        if (j < text.size() && text[j] == ':') {
            r.scheme = text.substr(0, j);
            r.has_scheme = true;
            i = j + 1;
        }
    }
    if (text.compare(i, 2, "//") == 0) {
        const size_t end = text.find_first_of("/?#", i + 2);
        r.authority = text.substr(i + 2, end == std::string_view::npos ? end : end - i - 2);
        r.has_authority = true;
        i = end == std::string_view::npos ? text.size() : end;
    }
    const size_t path_end = text.find_first_of("?#", i);
    r.path = text.substr(i, path_end == std::string_view::npos ? path_end : path_end - i);
    i = path_end == std::string_view::npos ? text.size() : path_end;
    if (i < text.size() && text[i] == '?') {
        const size_t end = text.find('#', i);
        r.query = text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
        r.has_query = true;
        i = end == std::string_view::npos ? text.size() : end;
    }
    if (i < text.size() && text[i] == '#') {
        r.fragment = text.substr(i + 1);
        r.has_fragment = true;
    }
    return r;
}

// RFC 3986 5.2.4: "." and ".." segments taken out of a path.
std::string remove_dot_segments(std::string_view in) {
    std::string out;
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            const size_t next = in.find('/', 1);
            const size_t n = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, n));
            in.remove_prefix(n);
        }
    }
    return out;
}

}  // namespace

bool resolve_url(std::string_view base, std::string_view url, std::string *out) {
    if (!plain_url(base) || !plain_url(url)) return false;
    const reference b = split(base);
    const reference r = split(url);
    if (!b.has_scheme) return false;  // a base must be absolute
    std::string_view scheme = b.scheme, authority = b.authority, query = r.query;
    bool has_authority = b.has_authority, has_query = r.has_query;
    std::string path;
    if (r.has_scheme) {
        scheme = r.scheme;
        authority = r.authority;
        has_authority = r.has_authority;
        path = remove_dot_segments(r.path);
    } else if (r.has_authority) {
        authority = r.authority;
        has_authority = true;
        path = remove_dot_segments(r.path);
    } else if (r.path.empty()) {
        path = std::string(b.path);
        if (!r.has_query) {
            query = b.query;
            has_query = b.has_query;
        }
    } else if (r.path[0] == '/') {
        path = remove_dot_segments(r.path);
    } else {
        std::string merged;
        if (b.has_authority && b.path.empty()) {
            merged = "/";
        } else {
            const size_t slash = b.path.rfind('/');
            if (slash != std::string_view::npos) merged = std::string(b.path.substr(0, slash + 1));
        }
        merged += r.path;
        path = remove_dot_segments(merged);
    }
    *out = std::string(scheme) + ":";
    if (has_authority) *out += "//" + std::string(authority);
    *out += path;
    if (has_query) *out += "?" + std::string(query);
    if (r.has_fragment) *out += "#" + std::string(r.fragment);
    return true;
}

bool http_on_host(const char *base, const std::string &url, const char *host) {
    // Read strictly: a URL that reads one way here and another way to the
    // HTTP client would make the check worthless, so one that is not
    // plainly well formed does not pass. "http:///x" has an empty host,
    // which the splitter refuses.
    // The base is an http URL itself: the description's location, or a
    // URLBase already checked against it.
    std::string resolved;
    rc_http::url_parts parts;
    return base && host && *host &&
           rc_http::split_http_url(base, &parts) == rc_http::url_error::none &&
           resolve_url(base, url, &resolved) &&
           rc_http::split_http_url(resolved, &parts) == rc_http::url_error::none &&
           rc_http::iequals(parts.host, host);
}

bool urls_on_host(const rcxml::Node *root, const rcxml::Node *renderer, const char *location) {
    rc_http::url_parts parts;
    if (!location || rc_http::split_http_url(location, &parts) != rc_http::url_error::none)
        return false;
    const std::string &host = parts.host;
    // Relative URLs are taken against URLBase when there is one, as the
    // stack takes them, so URLBase must stay on the host as well.
    std::string base = child_text(root, "URLBase");
    if (base.empty()) {
        base = location;
    } else if (!http_on_host(location, base, host.c_str())) {
        return false;
    }
    const rcxml::Node *list = child_element(renderer, "serviceList");
    for (const rcxml::Node *s = list ? list->first_child : nullptr; s; s = s->next) {
        for (const char *field : {"SCPDURL", "controlURL", "eventSubURL"})
            if (!http_on_host(base.c_str(), child_text(s, field), host.c_str())) return false;
    }
    return true;
}

}  // namespace upnp_description
