/*
 * Readers of the SSDP field values a control point acts on: max-age from
 * CACHE-CONTROL, NTS, the UDN and type of a USN, the type test of NT and
 * ST, the ids of UPnP 1.1 and an http LOCATION. Each reads only the text
 * it is given and accepts only what it can hold.
 */
#include "ssdp_message.h"

namespace ssdp {

namespace {

constexpr uint32_t kIdMax = 0x7fffffffu;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool starts_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal number of 1..10 digits no greater than `limit`.
bool decimal(std::string_view text, uint32_t limit, uint32_t *out) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint64_t(c - '0');
    }
    if (n > limit) return false;
    *out = uint32_t(n);
    return true;
}

}  // namespace

bool max_age(std::string_view cache_control, uint32_t *seconds) {
    // Directives are separated by commas: "no-cache, max-age = 1800".
    while (!cache_control.empty()) {
        size_t comma = cache_control.find(',');
        std::string_view directive = trimmed(cache_control.substr(0, comma));
        cache_control.remove_prefix(comma == std::string_view::npos ? cache_control.size()
                                                                    : comma + 1);
        if (!starts_nocase(directive, "max-age")) continue;
        std::string_view rest = trimmed(directive.substr(7));
        if (rest.empty() || rest.front() != '=') continue;
        rest = trimmed(rest.substr(1));
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
            rest = rest.substr(1, rest.size() - 2);
        return decimal(rest, kIdMax, seconds);
    }
    return false;
}

Nts nts(std::string_view value) {
    struct Name {
        const char *text;
        Nts nts;
    };
    static const Name kNames[] = {
        {"ssdp:alive", Nts::kAlive}, {"ssdp:byebye", Nts::kByebye}, {"ssdp:update", Nts::kUpdate}};
    if (value.empty()) return Nts::kNone;
    for (const Name &n : kNames)
        if (value == n.text) return n.nts;
    return Nts::kOther;
}

Usn split_usn(std::string_view usn) {
    size_t end = usn.find("::");
    if (end == std::string_view::npos) return {usn, {}};
    return {usn.substr(0, end), usn.substr(end + 2)};
}

bool same_type_any_version(std::string_view target, std::string_view type) {
    size_t colon = type.rfind(':');
    size_t stem = colon == std::string_view::npos ? type.size() : colon + 1;
    return target.substr(0, stem) == type.substr(0, stem) && target.size() >= stem;
}

bool read_id(std::string_view value, uint32_t *id) { return decimal(trimmed(value), kIdMax, id); }

bool parse_http_url(std::string_view url, HttpUrl *out) {
    *out = HttpUrl{};
    if (url.size() > kMaxLocation || !starts_nocase(url, "http://")) return false;
    for (char c : url) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '#') return false;
    }
    std::string_view rest = url.substr(7);
    size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    std::string_view path =
        slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    if (authority.empty() || authority.find('@') != std::string_view::npos ||
        authority.front() == '[')
        return false;
    size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (host.empty()) return false;
    for (char c : host) {
        bool ok =
            (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'z') || c == '-' || c == '.';
        if (!ok) return false;
    }
    uint16_t port = 80;
    if (colon != std::string_view::npos) {
        uint32_t n = 0;
        if (!decimal(authority.substr(colon + 1), 65535, &n) || n == 0) return false;
        port = uint16_t(n);
    }
    out->host.assign(host.data(), host.size());
    out->port = port;
    if (path.front() == '?') out->path = "/";
    out->path.append(path.data(), path.size());
    return true;
}

}  // namespace ssdp
