/*
 * SSDP messages (platform/ssdp): the texts devices and control points
 * send, read into what a control point acts on; texts refused whole; the
 * bounds; the value readers on their own; and composed messages read back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ssdp_message.h"

namespace {

std::string wire_text(const std::string &name) {
    std::ifstream in(std::string(RC_TEST_DATA_DIR) + "/ssdp/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool read(const std::string &text, ssdp::Message *out) {
    return ssdp::parse(text.data(), text.size(), out);
}

std::string field(const ssdp::Message &m, const char *name) {
    const std::string *value = m.field(name);
    return value ? *value : "(none)";
}

// What a control point takes from each text.
struct Reading {
    const char *file;
    ssdp::Kind kind;
    int status;
    ssdp::Nts nts;
    const char *target;  // NT or ST
    const char *udn;     // null: no USN
    const char *usn_type;
    long max_age;  // -1: none
    const char *host;
    unsigned port;
    const char *path;
    long boot_id;  // -1: none
};

const Reading kReadings[] = {
    {"portable_sdk_alive.txt", ssdp::Kind::kNotify, 0, ssdp::Nts::kAlive,
     "urn:schemas-upnp-org:device:MediaRenderer:1", "uuid:4d696e69-444c-164e-9d41-b827eb5e1a7e",
     "urn:schemas-upnp-org:device:MediaRenderer:1", 1800, "192.168.1.20", 49152, "/description.xml",
     -1},
    {"gssdp_byebye_v2.txt", ssdp::Kind::kNotify, 0, ssdp::Nts::kByebye,
     "urn:schemas-upnp-org:device:MediaRenderer:2", "uuid:0a1b2c3d-1111-2222-3333-444455556666",
     "urn:schemas-upnp-org:device:MediaRenderer:2", -1, nullptr, 0, nullptr, 1704067200},
    {"tv_search_response.txt", ssdp::Kind::kResponse, 200, ssdp::Nts::kNone,
     "urn:schemas-upnp-org:device:MediaRenderer:1", "uuid:7d2e1c9a-0000-1000-8000-a0b1c2d3e4f5",
     "urn:schemas-upnp-org:device:MediaRenderer:1", 1800, "192.168.1.31", 9197, "/dmr", -1},
    {"bare_newlines_alive.txt", ssdp::Kind::kNotify, 0, ssdp::Nts::kAlive,
     "urn:schemas-upnp-org:device:MediaRenderer:1", "uuid:abcdef01-2345-6789-abcd-ef0123456789",
     "urn:schemas-upnp-org:device:MediaRenderer:1", 900, "10.0.0.7", 80, "/upnp/desc.xml?dev=1",
     -1},
    {"update_next_boot.txt", ssdp::Kind::kNotify, 0, ssdp::Nts::kUpdate,
     "uuid:55076f6e-6b79-1d65-a4eb-00089be34071", "uuid:55076f6e-6b79-1d65-a4eb-00089be34071", "",
     -1, "192.168.1.40", 8200, "/rootDesc.xml", 12},
    {"folded_server_search.txt", ssdp::Kind::kSearch, 0, ssdp::Nts::kNone,
     "urn:schemas-upnp-org:device:MediaRenderer:1", nullptr, nullptr, -1, nullptr, 0, nullptr, -1},
};

TEST(SsdpMessage, RealTextsReadAsTheirSendersMeanThem) {
    for (const Reading &r : kReadings) {
        SCOPED_TRACE(r.file);
        ssdp::Message m;
        ASSERT_TRUE(read(wire_text(r.file), &m));
        EXPECT_EQ(m.kind, r.kind);
        EXPECT_EQ(m.status, r.status);
        const std::string *nts = m.field("NTS");
        EXPECT_EQ(ssdp::nts(nts ? *nts : ""), r.nts);
        const std::string *target = m.field(r.kind == ssdp::Kind::kNotify ? "nt" : "St");
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(*target, r.target);
        const std::string *usn = m.field("USN");
        if (r.udn) {
            ASSERT_NE(usn, nullptr);
            ssdp::Usn split = ssdp::split_usn(*usn);
            EXPECT_EQ(split.udn, r.udn);
            EXPECT_EQ(split.type, r.usn_type);
        } else {
            EXPECT_EQ(usn, nullptr);
        }
        uint32_t age = 0;
        const std::string *cache = m.field("Cache-Control");
        const bool has_age = cache && ssdp::max_age(*cache, &age);
        EXPECT_EQ(has_age ? long(age) : -1L, r.max_age);
        const std::string *location = m.field("LOCATION");
        ssdp::HttpUrl url;
        if (r.host) {
            ASSERT_NE(location, nullptr);
            ASSERT_TRUE(ssdp::parse_http_url(*location, &url)) << *location;
            EXPECT_EQ(url.host, r.host);
            EXPECT_EQ(url.port, r.port);
            EXPECT_EQ(url.path, r.path);
        } else {
            EXPECT_EQ(location, nullptr);
        }
        uint32_t boot = 0;
        const std::string *boot_text = m.field("BOOTID.UPNP.ORG");
        const bool has_boot = boot_text && ssdp::read_id(*boot_text, &boot);
        EXPECT_EQ(has_boot ? long(boot) : -1L, r.boot_id);
    }
}

TEST(SsdpMessage, FoldedLineJoinsItsFieldAndEmptyValuesStay) {
    ssdp::Message m;
    ASSERT_TRUE(read(wire_text("folded_server_search.txt"), &m));
    EXPECT_EQ(field(m, "USER-AGENT"), "Linux/6 UPnP/1.1 renderctl/1.0");
    EXPECT_EQ(field(m, "MAN"), "\"ssdp:discover\"");
    ASSERT_TRUE(read(wire_text("tv_search_response.txt"), &m));
    EXPECT_EQ(field(m, "EXT"), "");
    EXPECT_EQ(field(m, "X-Absent"), "(none)");
}

TEST(SsdpMessage, TextsThatAreNoSsdpMessageAreRefusedWhole) {
    const char *kRefused[] = {"http_get.txt", "field_without_colon.txt", "escape_in_value.txt",
                              "fold_first.txt", "nul_in_field.txt"};
    for (const char *file : kRefused) {
        ssdp::Message m;
        m.fields.push_back({"stale", "value"});
        EXPECT_FALSE(read(wire_text(file), &m)) << file;
        EXPECT_TRUE(m.fields.empty()) << file << ": something of it was kept";
    }
    const char *kStartLines[] = {"",
                                 "NOTIFY * HTTP/2.0\r\n\r\n",
                                 "notify * HTTP/1.1\r\n\r\n",
                                 "HTTP/1.1 20 OK\r\n\r\n",
                                 "HTTP/1.1 2000 OK\r\n\r\n",
                                 "HTTP/1.1 099 Odd\r\n\r\n",
                                 "M-SEARCH / HTTP/1.1\r\n\r\n",
                                 "NOTIFY * HTTP/1.1\r\nBad Name: x\r\n\r\n",
                                 "NOTIFY * HTTP/1.1\r\n: empty name\r\n\r\n"};
    for (const char *text : kStartLines) {
        ssdp::Message m;
        EXPECT_FALSE(read(text, &m)) << text;
    }
    ssdp::Message m;
    EXPECT_TRUE(read("HTTP/1.0 404\r\n", &m));
    EXPECT_EQ(m.status, 404);
}

TEST(SsdpMessage, BoundsOnSizeFieldsAndNames) {
    const std::string head = "NOTIFY * HTTP/1.1\r\n";
    auto with_fields = [&head](size_t n) {
        std::string text = head;
        for (size_t i = 0; i < n; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
        return text + "\r\n";
    };
    ssdp::Message m;
    EXPECT_TRUE(read(with_fields(ssdp::kMaxFields), &m));
    EXPECT_EQ(m.fields.size(), ssdp::kMaxFields);
    EXPECT_FALSE(read(with_fields(ssdp::kMaxFields + 1), &m));

    const std::string name(ssdp::kMaxFieldName, 'N');
    EXPECT_TRUE(read(head + name + ": v\r\n", &m));
    EXPECT_FALSE(read(head + name + "N: v\r\n", &m));

    // The size bound holds for the datagram, a body after the head included.
    std::string body = head + "NT: upnp:rootdevice\r\n\r\n";
    body += std::string(ssdp::kMaxDatagram - body.size(), 'b');
    EXPECT_TRUE(read(body, &m));
    EXPECT_EQ(m.fields.size(), 1u);
    EXPECT_FALSE(read(body + "b", &m));
    // Folded lines grow a field only within the datagram's bound.
    std::string folds = head + "SERVER: a\r\n";
    while (folds.size() + 4 <= ssdp::kMaxDatagram) folds += " b\r\n";
    EXPECT_TRUE(read(folds, &m));
    EXPECT_LE(field(m, "SERVER").size(), ssdp::kMaxDatagram);
}

TEST(SsdpValues, MaxAgeFromCacheControl) {
    struct Case {
        const char *text;
        long seconds;  // -1: none
    } const kCases[] = {
        {"max-age=1800", 1800},
        {"MAX-AGE=66", 66},
        {"max-age = 30", 30},
        {"no-cache, max-age=5", 5},
        {"max-age=\"900\"", 900},
        {"max-age=0", 0},
        {"max-age=2147483647", 2147483647},
        {"max-age=2147483648", -1},
        {"max-age=99999999999", -1},
        {"max-age=-1", -1},
        {"max-age=18OO", -1},
        {"max-age", -1},
        {"max-agent=5", -1},
        {"no-cache", -1},
        {"", -1},
        {"max-age=", -1},
        {"s-maxage=5", -1},
    };
    for (const Case &c : kCases) {
        uint32_t seconds = 0;
        const bool found = ssdp::max_age(c.text, &seconds);
        EXPECT_EQ(found ? long(seconds) : -1L, c.seconds) << c.text;
    }
}

TEST(SsdpValues, UsnTypeAndIds) {
    struct UsnCase {
        const char *usn, *udn, *type;
    } const kUsns[] = {
        {"uuid:a::upnp:rootdevice", "uuid:a", "upnp:rootdevice"},
        {"uuid:a", "uuid:a", ""},
        {"uuid:a::", "uuid:a", ""},
        {"::urn:x", "", "urn:x"},
        {"uuid:a::b::c", "uuid:a", "b::c"},
    };
    for (const auto &c : kUsns) {
        ssdp::Usn split = ssdp::split_usn(c.usn);
        EXPECT_EQ(split.udn, c.udn) << c.usn;
        EXPECT_EQ(split.type, c.type) << c.usn;
    }
    const std::string renderer = "urn:schemas-upnp-org:device:MediaRenderer:1";
    struct TypeCase {
        const char *target;
        bool same;
    } const kTypes[] = {
        {"urn:schemas-upnp-org:device:MediaRenderer:1", true},
        {"urn:schemas-upnp-org:device:MediaRenderer:3", true},
        {"urn:schemas-upnp-org:device:MediaRenderer:", true},
        {"urn:schemas-upnp-org:device:MediaRenderer", false},
        {"urn:schemas-upnp-org:device:MediaRendererX:1", false},
        {"urn:schemas-upnp-org:device:MediaServer:1", false},
        {"upnp:rootdevice", false},
        {"", false},
    };
    for (const auto &c : kTypes)
        EXPECT_EQ(ssdp::same_type_any_version(c.target, renderer), c.same) << c.target;

    struct IdCase {
        const char *text;
        long id;
    } const kIds[] = {{"0", 0},           {" 42 ", 42},       {"2147483647", 2147483647},
                      {"2147483648", -1}, {"", -1},           {"1e3", -1},
                      {"+1", -1},         {"12345678901", -1}};
    for (const auto &c : kIds) {
        uint32_t id = 0;
        const bool ok = ssdp::read_id(c.text, &id);
        EXPECT_EQ(ok ? long(id) : -1L, c.id) << c.text;
    }
    EXPECT_EQ(ssdp::nts("ssdp:alive"), ssdp::Nts::kAlive);
    EXPECT_EQ(ssdp::nts("SSDP:ALIVE"), ssdp::Nts::kOther);
    EXPECT_EQ(ssdp::nts(""), ssdp::Nts::kNone);
}

TEST(SsdpValues, HttpLocations) {
    struct Case {
        const char *url;
        const char *host;  // null: refused
        unsigned port;
        const char *path;
    } const kCases[] = {
        {"http://192.168.1.5:49152/desc.xml", "192.168.1.5", 49152, "/desc.xml"},
        {"HTTP://renderer.local/", "renderer.local", 80, "/"},
        {"http://10.0.0.1", "10.0.0.1", 80, "/"},
        {"http://10.0.0.1?x=1", "10.0.0.1", 80, "/?x=1"},
        {"http://10.0.0.1:8080/a/b?c=d&e", "10.0.0.1", 8080, "/a/b?c=d&e"},
        {"https://10.0.0.1/desc.xml", nullptr, 0, nullptr},
        {"http://user@10.0.0.1/desc.xml", nullptr, 0, nullptr},
        {"http://10.0.0.1@192.168.1.5/desc.xml", nullptr, 0, nullptr},
        {"http://[fe80::1]/desc.xml", nullptr, 0, nullptr},
        {"http://10.0.0.1:0/", nullptr, 0, nullptr},
        {"http://10.0.0.1:65536/", nullptr, 0, nullptr},
        {"http://10.0.0.1:/", nullptr, 0, nullptr},
        {"http:///desc.xml", nullptr, 0, nullptr},
        {"http://10.0.0.1/desc xml", nullptr, 0, nullptr},
        {"http://10.0.0.1/desc.xml#top", nullptr, 0, nullptr},
        {"http://host_name/", nullptr, 0, nullptr},
        {"/desc.xml", nullptr, 0, nullptr},
    };
    for (const Case &c : kCases) {
        ssdp::HttpUrl url;
        const bool ok = ssdp::parse_http_url(c.url, &url);
        ASSERT_EQ(ok, c.host != nullptr) << c.url;
        if (!ok) continue;
        EXPECT_EQ(url.host, c.host) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(url.path, c.path) << c.url;
    }
    const std::string base = "http://10.0.0.1/";
    ssdp::HttpUrl url;
    EXPECT_TRUE(
        ssdp::parse_http_url(base + std::string(ssdp::kMaxLocation - base.size(), 'p'), &url));
    EXPECT_FALSE(
        ssdp::parse_http_url(base + std::string(ssdp::kMaxLocation - base.size() + 1, 'p'), &url));
}

TEST(SsdpCompose, ComposedMessagesReadBack) {
    const std::string type = "urn:schemas-upnp-org:device:MediaRenderer:1";
    const std::string usn = "uuid:c0ffee00-0000-4000-8000-000000000001::" + type;
    struct Case {
        ssdp::Nts nts;
        bool with_ids;
    } const kNotifies[] = {
        {ssdp::Nts::kAlive, false}, {ssdp::Nts::kByebye, true}, {ssdp::Nts::kUpdate, true}};
    for (const Case &c : kNotifies) {
        ssdp::Notify n;
        n.nts = c.nts;
        n.nt = type;
        n.usn = usn;
        n.location = "http://192.168.1.9:8080/d.xml";
        n.server = "Linux/6 UPnP/1.1 rendercli/1";
        n.max_age = 120;
        n.with_ids = c.with_ids;
        n.boot_id = 5;
        n.config_id = 2;
        n.next_boot_id = 6;
        const std::string text = ssdp::compose_notify(n);
        SCOPED_TRACE(text);
        ssdp::Message m;
        ASSERT_TRUE(read(text, &m));
        EXPECT_EQ(m.kind, ssdp::Kind::kNotify);
        EXPECT_EQ(ssdp::nts(field(m, "NTS")), c.nts);
        EXPECT_EQ(field(m, "HOST"), ssdp::kMulticastHost);
        EXPECT_EQ(field(m, "NT"), type);
        EXPECT_EQ(field(m, "USN"), usn);
        // A byebye says no more than which device goes.
        const bool byebye = c.nts == ssdp::Nts::kByebye;
        EXPECT_EQ(field(m, "LOCATION"), byebye ? "(none)" : n.location);
        uint32_t age = 0;
        EXPECT_EQ(ssdp::max_age(field(m, "CACHE-CONTROL"), &age), c.nts == ssdp::Nts::kAlive);
        if (c.nts == ssdp::Nts::kAlive) {
            EXPECT_EQ(age, 120u);
        }
        EXPECT_EQ(field(m, "BOOTID.UPNP.ORG"), c.with_ids ? "5" : "(none)");
        EXPECT_EQ(field(m, "NEXTBOOTID.UPNP.ORG"), c.nts == ssdp::Nts::kUpdate ? "6" : "(none)");
    }

    ssdp::Message m;
    ASSERT_TRUE(read(ssdp::compose_search(type, 9, "renderctl/1"), &m));
    EXPECT_EQ(m.kind, ssdp::Kind::kSearch);
    EXPECT_EQ(field(m, "MX"), "5");  // spread over 5 s at most
    EXPECT_EQ(field(m, "ST"), type);
    EXPECT_EQ(field(m, "MAN"), "\"ssdp:discover\"");
    ASSERT_TRUE(read(ssdp::compose_search("ssdp:all", 0, "", "192.168.1.9:1900"), &m));
    EXPECT_EQ(field(m, "HOST"), "192.168.1.9:1900");
    EXPECT_EQ(field(m, "MX"), "(none)");  // a unicast search is answered at once
    EXPECT_EQ(field(m, "USER-AGENT"), "(none)");

    ssdp::SearchResponse r;
    r.st = type;
    r.usn = usn;
    r.location = "http://192.168.1.9:8080/d.xml";
    r.server = "Linux/6 UPnP/1.0 rendercli/1";
    r.max_age = 1800;
    ASSERT_TRUE(read(ssdp::compose_response(r), &m));
    EXPECT_EQ(m.kind, ssdp::Kind::kResponse);
    EXPECT_EQ(m.status, 200);
    EXPECT_EQ(field(m, "EXT"), "");
    EXPECT_EQ(field(m, "ST"), type);
    const std::string answered = field(m, "USN");
    EXPECT_EQ(ssdp::split_usn(answered).udn, "uuid:c0ffee00-0000-4000-8000-000000000001");
}

}  // namespace
