/*
 * Fuzz target: reading a device description as the announcement gate and
 * the search URLs do. The input is the description's URL, a NUL, then the
 * description's bytes.
 *
 * libxml2 read strictly is the oracle: whatever it reads, we read the same
 * way (same root, same renderer); what we read beyond it is only a document
 * that libxml2 refused for content after its root element. Every renderer
 * let in has a UDN and service URLs on the URL's host; the first renderer
 * of the tree is found whenever any renderer is let in or refused. Every
 * renderer let in makes a record whose resolved URLs, read as the HTTP
 * client reads them, are on that host; one only refused makes none.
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

void check_records(xmlDoc *doc, const std::string &location, const std::vector<std::string> &in,
                   const std::vector<std::string> &refused) {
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
        FUZZ_CHECK(read_document(bytes, 0, nullptr) == nullptr);
        return 0;
    }

    xmlDoc *ours = read_document(bytes, length, location.c_str());
    xmlDoc *strict = nullptr;
    bool extra_content = false;
    if (length <= kDescriptionMax) {
        xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
        FUZZ_CHECK(ctxt != nullptr);
        strict = xmlCtxtReadMemory(ctxt, bytes, int(length), location.c_str(), nullptr, kStrict);
        const xmlError *error = xmlCtxtGetLastError(ctxt);
        extra_content = !strict && error && error->code == XML_ERR_DOCUMENT_END;
        xmlFreeParserCtxt(ctxt);
    }
    if (strict) FUZZ_CHECK(ours != nullptr);
    if (ours && !strict) FUZZ_CHECK(extra_content);

    if (ours) {
        xmlNode *root = xmlDocGetRootElement(ours);
        FUZZ_CHECK(root != nullptr);
        xmlNode *first = find_renderer(child_element(root, "device"));
        if (strict) {
            xmlNode *theirs = xmlDocGetRootElement(strict);
            FUZZ_CHECK(theirs && !strcmp(reinterpret_cast<const char *>(root->name),
                                         reinterpret_cast<const char *>(theirs->name)));
            xmlNode *their_first = find_renderer(child_element(theirs, "device"));
            FUZZ_CHECK((first != nullptr) == (their_first != nullptr));
            if (first) FUZZ_CHECK(child_text(first, "UDN") == child_text(their_first, "UDN"));
        }
        std::vector<std::string> refused;
        const std::vector<std::string> in = renderers_in(ours, location.c_str(), &refused);
        if (!in.empty() || !refused.empty()) FUZZ_CHECK(first != nullptr);
        check_records(ours, location, in, refused);
        for (const auto &udn : in) {
            FUZZ_CHECK(!udn.empty());
        }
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
    }
    if (strict) xmlFreeDoc(strict);
    if (ours) xmlFreeDoc(ours);
    return 0;
}
