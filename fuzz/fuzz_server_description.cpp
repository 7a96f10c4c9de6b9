/*
 * Fuzz target: reading a media server out of a device description, as
 * the adapter does before it lists one. The input is the description's
 * URL, a NUL, the announced UDN, a NUL, then the description's bytes.
 *
 * Whatever the bytes, a server that is read has the announced UDN, every
 * text within kServerTextMax bytes and whole UTF-8, a ContentDirectory
 * type, and control, event and icon URLs that are http:// on the
 * location's host; nothing is read without a host to stay on. GLib's URI
 * parser and UTF-8 check are the oracles.
 */
#include <glib.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "upnp_description.h"

namespace {

using namespace upnp_description;

// The part before the next NUL, and the rest after it.
std::string take(const uint8_t *&data, size_t &size) {
    const void *nul = size ? std::memchr(data, 0, size) : nullptr;
    const size_t cut = nul ? size_t(static_cast<const uint8_t *>(nul) - data) : size;
    std::string out(reinterpret_cast<const char *>(data), cut);
    const size_t step = nul ? cut + 1 : cut;
    data += step;
    size -= step;
    return out;
}

std::string host_of(const std::string &url) {
    GUri *uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    if (uri) g_uri_unref(uri);
    return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string location = take(data, size);
    const std::string udn = take(data, size);
    const rcxml::Document doc = read_document(reinterpret_cast<const char *>(data), size);
    if (!doc.root()) return 0;
    server_fields f;
    if (read_server(doc, location.c_str(), udn, &f)) {
        const std::string host = host_of(location);
        FUZZ_CHECK(!host.empty());
        FUZZ_CHECK(f.udn == udn);
        for (const std::string *text :
             {&f.udn, &f.device_type, &f.friendly_name, &f.manufacturer, &f.model_name,
              &f.model_number, &f.icon_url, &f.directory_type, &f.control_url, &f.event_url}) {
            FUZZ_CHECK(text->size() <= kServerTextMax);
            FUZZ_CHECK(g_utf8_validate(text->data(), gssize(text->size()), nullptr));
        }
        FUZZ_CHECK(is_server_type(f.device_type.c_str()));
        FUZZ_CHECK(f.directory_type.rfind("urn:schemas-upnp-org:service:ContentDirectory:", 0) ==
                   0);
        FUZZ_CHECK(http_on_host(f.control_url.c_str(), f.control_url, host.c_str()));
        FUZZ_CHECK(http_on_host(f.event_url.c_str(), f.event_url, host.c_str()));
        if (!f.icon_url.empty())
            FUZZ_CHECK(http_on_host(f.icon_url.c_str(), f.icon_url, host.c_str()));
    }
    server_fields none;
    FUZZ_CHECK(!read_server(doc, "", udn, &none));
    return 0;
}
