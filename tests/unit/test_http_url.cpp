/*
 * Splitting http:// URLs: the target goes out as the URL holds it, escapes
 * and all; what cannot go on a request line is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "http_url.h"

namespace {

using rc_http::url_error;

TEST(HttpUrl, SplitsWithoutDecoding) {
    struct row {
        const char *url;
        const char *host;
        uint16_t port;
        const char *target;
        const char *host_field;
    };
    const row rows[] = {
        {"http://192.168.1.5:49152/ctl%20x?q=%0D%0AX-Evil:%201", "192.168.1.5", 49152,
         "/ctl%20x?q=%0D%0AX-Evil:%201", "192.168.1.5:49152"},
        {"HTTP://host/a/../b/%2e", "host", 80, "/a/../b/%2e", "host:80"},
        {"http://host", "host", 80, "/", "host:80"},
        {"http://host:", "host", 80, "/", "host:80"},
        {"http://host?x=1", "host", 80, "/?x=1", "host:80"},
        {"http://host/p#frag", "host", 80, "/p", "host:80"},
        {"http://user:pw@10.0.0.1:8080/x", "10.0.0.1", 8080, "/x", "10.0.0.1:8080"},
        {"http://[fe80::1]:1400/xml", "fe80::1", 1400, "/xml", "[fe80::1]:1400"},
        {"http://[::1]/", "::1", 80, "/", "[::1]:80"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.url);
        rc_http::url_parts parts;
        ASSERT_EQ(rc_http::split_http_url(r.url, &parts), url_error::none);
        EXPECT_EQ(parts.host, r.host);
        EXPECT_EQ(parts.port, r.port);
        EXPECT_EQ(parts.target, r.target);
        EXPECT_EQ(parts.host_field(), r.host_field);
    }
}

TEST(HttpUrl, RefusesWhatCannotGoOnTheWire) {
    struct row {
        std::string url;
        url_error error;
    };
    const row rows[] = {
        {"https://host/", url_error::scheme},
        {"httpx://host/", url_error::scheme},
        {"/relative", url_error::scheme},
        {"http:host/x", url_error::authority},
        {"http:///x", url_error::host},
        {"http://:80/x", url_error::host},
        {"http://ho%73t/", url_error::host},
        {"http://ho st/", url_error::host},
        {"http://[fe80::1/", url_error::host},
        {"http://[fe80::1]x/", url_error::host},
        {"http://[zz]/", url_error::host},
        {"http://host:0/", url_error::port},
        {"http://host:65536/", url_error::port},
        {"http://host:8o/", url_error::port},
        {"http://host/a b", url_error::target},
        {"http://host/a\r\nX-Evil: 1", url_error::target},
        {"http://host/a?\x01", url_error::target},
        {"http://host/a\x7f", url_error::target},
        {"http://host/caf\xc3\xa9", url_error::target},
        {std::string("http://host/a\0b", 15), url_error::target},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.url);
        rc_http::url_parts parts;
        EXPECT_EQ(rc_http::split_http_url(r.url, &parts), r.error);
    }
}

}  // namespace
