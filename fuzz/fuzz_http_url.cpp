/*
 * Fuzz target: the URL splitter of the HTTP client, which turns the URLs
 * a renderer's description names into a host to connect to and a request
 * target. Whatever it accepts: the target goes on the wire as it stands,
 * so it holds no control character, SP or byte past ASCII and starts with
 * '/'; the host is plain (no '@', '/', '%' or blank); and the URL written
 * back from the parts ("http://" Host-field target) splits to the same
 * parts again. (Where GLib reads another host, as with two '@', the host
 * check of descriptions refuses the URL: platform/upnp_description.)
 */
#include <string>

#include "fuzz_support.h"
#include "http_fields.h"
#include "http_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string url(reinterpret_cast<const char *>(data), size);
    rc_http::url_parts parts;
    if (rc_http::split_http_url(url, &parts) != rc_http::url_error::none) return 0;
    FUZZ_CHECK(!parts.host.empty() && parts.port != 0);
    FUZZ_CHECK(!parts.target.empty() && parts.target[0] == '/');
    for (unsigned char c : parts.target) FUZZ_CHECK(c > 0x20 && c < 0x7f);
    FUZZ_CHECK(parts.target.find('#') == std::string::npos);
    FUZZ_CHECK(parts.host.find_first_of("@/%?# \t\r\n[]") == std::string::npos);

    rc_http::url_parts again;
    const std::string written = "http://" + parts.host_field() + parts.target;
    FUZZ_CHECK(rc_http::split_http_url(written, &again) == rc_http::url_error::none);
    FUZZ_CHECK(again.host == parts.host && again.port == parts.port &&
               again.target == parts.target && again.ipv6 == parts.ipv6);

    return 0;
}
