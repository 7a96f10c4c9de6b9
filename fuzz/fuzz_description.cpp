/*
 * Fuzz target: reading a device description as the announcement gate and
 * the search URLs do. The input is the description's URL, a NUL, then the
 * description's bytes.
 *
 * libxml2 is the oracle: whatever we read, libxml2 reads strictly as well
 * when given the bytes up to the root's end, with the same root and the
 * same first renderer. Every renderer let in has a UDN and service URLs on
 * the URL's host; the first renderer of the tree is found whenever any
 * renderer is let in or refused. Every renderer let in makes a record
 * whose resolved URLs, read as the HTTP client reads them, are on that
 * host; one only refused makes none. Read as an SCPD, its table lists
 * every named action.
 */
#include <libxml/parser.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "description_records.h"
#include "fuzz_support.h"
#include "http_url.h"
#include "upnp_description.h"

namespace {

using namespace upnp_description;

constexpr int kStrict = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void ignore_message(void *, xmlErrorPtr) {}

// A record's URL: none, or http:// on `host` as the HTTP client splits it.
bool on_host(const std::string &url, const std::string &host) {
    if (url.empty()) return true;
    rc_http::url_parts parts;
    return rc_http::split_http_url(url, &parts) == rc_http::url_error::none &&
           !strcasecmp(parts.host.c_str(), host.c_str());
}

void check_records(const rcxml::Document &doc, const std::string &location,
                   const std::vector<std::string> &in, const std::vector<std::string> &refused) {
    rc_http::url_parts where;
    const bool located = rc_http::split_http_url(location, &where) == rc_http::url_error::none;
    for (const auto &udn : in) {
        gupnp_adapter::described_device d;
        FUZZ_CHECK(gupnp_adapter::describe_renderer(doc, location.c_str(), udn, &d));
        FUZZ_CHECK(located && d.udn == udn && is_renderer_type(d.device_type.c_str()));
        for (const auto &s : d.services) {
            FUZZ_CHECK(!s.type.empty());
            FUZZ_CHECK(on_host(s.scpd_url, where.host));
            FUZZ_CHECK(on_host(s.control_url, where.host));
            FUZZ_CHECK(on_host(s.event_url, where.host));
        }
    }
    for (const auto &udn : refused) {
        if (std::find(in.begin(), in.end(), udn) != in.end()) continue;
        gupnp_adapter::described_device d;
        FUZZ_CHECK(!gupnp_adapter::describe_renderer(doc, location.c_str(), udn, &d));
    }
}

// libxml2's view of a renderer: its first MediaRenderer device, and the
// device's UDN, trimmed as ours is.
xmlNode *their_child(xmlNode *node, const char *name) {
    for (xmlNode *c = node ? node->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const char *n = reinterpret_cast<const char *>(c->name);
        const char *colon = std::strrchr(n, ':');  // an undeclared prefix stays in the name
        if (!std::strcmp(colon ? colon + 1 : n, name)) return c;
    }
    return nullptr;
}

std::string their_text(xmlNode *node, const char *name) {
    xmlNode *c = their_child(node, name);
    if (!c) return std::string();
    xmlChar *t = xmlNodeGetContent(c);
    std::string out = t ? reinterpret_cast<const char *>(t) : "";
    xmlFree(t);
    size_t b = out.find_first_not_of(" \t\r\n");
    size_t e = out.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

xmlNode *their_renderer(xmlNode *device) {
    if (!device) return nullptr;
    if (is_renderer_type(their_text(device, "deviceType").c_str())) return device;
    xmlNode *list = their_child(device, "deviceList");
    for (xmlNode *c = list ? list->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (xmlNode *hit = their_renderer(c)) return hit;
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    xmlSetStructuredErrorFunc(nullptr, ignore_message);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const void *nul = size ? std::memchr(data, 0, size) : nullptr;
    const size_t cut = nul ? size_t(static_cast<const uint8_t *>(nul) - data) : 0;
    const std::string location(reinterpret_cast<const char *>(data), cut);
    const char *bytes = reinterpret_cast<const char *>(data) + (nul ? cut + 1 : 0);
    const size_t length = size - (nul ? cut + 1 : 0);
    if (length == 0) {
        FUZZ_CHECK(read_document(bytes, 0).root() == nullptr);
        return 0;
    }

    const rcxml::Document ours = read_document(bytes, length);
    const rcxml::Node *root = ours.root();
    if (!root) return 0;
    FUZZ_CHECK(ours.root_end() > 0 && ours.root_end() <= length);
    const rcxml::Node *first = find_renderer(child_element(root, "device"));

    xmlDoc *strict = xmlReadMemory(bytes, int(ours.root_end()), location.c_str(), nullptr, kStrict);
    if (!strict) std::fprintf(stderr, "read, but libxml2 refuses the bytes up to the root's end\n");
    FUZZ_CHECK(strict != nullptr);
    xmlNode *theirs = xmlDocGetRootElement(strict);
    FUZZ_CHECK(theirs != nullptr);
    const char *their_name = reinterpret_cast<const char *>(theirs->name);
    const char *colon = std::strrchr(their_name, ':');
    FUZZ_CHECK(rcxml::local_name(root) == (colon ? colon + 1 : their_name));
    xmlNode *their_first = their_renderer(their_child(theirs, "device"));
    FUZZ_CHECK((first != nullptr) == (their_first != nullptr));
    if (first) FUZZ_CHECK(child_text(first, "UDN") == their_text(their_first, "UDN"));
    xmlFreeDoc(strict);

    std::vector<std::string> refused;
    const std::vector<std::string> in = renderers_in(ours, location.c_str(), &refused);
    if (!in.empty() || !refused.empty()) FUZZ_CHECK(first != nullptr);
    for (const auto &udn : in) FUZZ_CHECK(!udn.empty());
    check_records(ours, location, in, refused);
    if (first && !child_text(first, "UDN").empty()) {
        const std::string udn = child_text(first, "UDN");
        const bool let_in = urls_on_host(root, first, location.c_str());
        bool listed = false;
        for (const auto &u : in) listed = listed || u == udn;
        bool turned_away = false;
        for (const auto &u : refused) turned_away = turned_away || u == udn;
        // The same UDN may stand twice in a made-up tree, once on each side.
        FUZZ_CHECK(let_in ? listed : turned_away);
    }
    // Without a host to stay on, nothing is let in.
    FUZZ_CHECK(renderers_in(ours, "", nullptr).empty());

    // Read as an SCPD: every named action is in its table, and nothing
    // else is found there.
    const std::string table = scpd_action_table(root);
    const rcxml::Node *list = child_element(root, "actionList");
    size_t named = 0;
    for (const rcxml::Node *a = list ? list->first_child : nullptr; a; a = a->next) {
        if (rcxml::local_name(a) != "action" || child_text(a, "name").empty()) continue;
        ++named;
        FUZZ_CHECK(find_action(table, child_text(a, "name").c_str()) != nullptr);
    }
    if (!named) FUZZ_CHECK(table.empty());
    FUZZ_CHECK(find_action(table, "") == nullptr);
    return 0;
}
