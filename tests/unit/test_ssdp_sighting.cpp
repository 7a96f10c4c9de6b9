/*
 * What a control point takes of an SSDP message (platform/ssdp/
 * ssdp_sighting.cpp): the recorded datagrams of tests/data/ssdp read as
 * the sightings they are for a renderer search, or as none; targets match
 * by type in any version, "ssdp:all" takes every type.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ssdp_message.h"
#include "ssdp_sighting.h"

namespace {

constexpr const char *kRenderer = "urn:schemas-upnp-org:device:MediaRenderer:1";

std::string wire_text(const std::string &name) {
    std::ifstream in(std::string(RC_TEST_DATA_DIR) + "/ssdp/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
    const char *file;
    bool sighting;
    ssdp::Heard kind;
    const char *udn, *type, *location;
    uint32_t max_age;
};

const Case kCases[] = {
    {"portable_sdk_alive.txt", true, ssdp::Heard::kAlive,
     "uuid:4d696e69-444c-164e-9d41-b827eb5e1a7e", kRenderer,
     "http://192.168.1.20:49152/description.xml", 1800},
    {"tv_search_response.txt", true, ssdp::Heard::kResponse,
     "uuid:7d2e1c9a-0000-1000-8000-a0b1c2d3e4f5", kRenderer, "http://192.168.1.31:9197/dmr", 1800},
    // A newer version of the type; no location and no max-age in a byebye.
    {"gssdp_byebye_v2.txt", true, ssdp::Heard::kByebye, "uuid:0a1b2c3d-1111-2222-3333-444455556666",
     "urn:schemas-upnp-org:device:MediaRenderer:2", "", 1800},
    {"bare_newlines_alive.txt", true, ssdp::Heard::kAlive,
     "uuid:abcdef01-2345-6789-abcd-ef0123456789", kRenderer, "http://10.0.0.7/upnp/desc.xml?dev=1",
     900},
    // A root device's UDN as its NT: no renderer type.
    {"update_next_boot.txt", false, {}, nullptr, nullptr, nullptr, 0},
    {"folded_server_search.txt", false, {}, nullptr, nullptr, nullptr, 0},
    {"media_server_alive.txt", false, {}, nullptr, nullptr, nullptr, 0},
    {"alive_without_location.txt", false, {}, nullptr, nullptr, nullptr, 0},
    {"response_not_found.txt", false, {}, nullptr, nullptr, nullptr, 0},
    {"usn_without_udn.txt", false, {}, nullptr, nullptr, nullptr, 0},
};

TEST(SsdpSighting, RecordedDatagramsForARendererSearch) {
    const std::vector<std::string> targets = {kRenderer};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string text = wire_text(c.file);
        ssdp::Message m;
        ASSERT_TRUE(ssdp::parse(text.data(), text.size(), &m));
        ssdp::Sighting s;
        ASSERT_EQ(ssdp::read_sighting(m, targets, &s), c.sighting);
        if (!c.sighting) continue;
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.message, &m);
        EXPECT_EQ(s.udn, c.udn);
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(s.location, c.location);
        EXPECT_EQ(s.max_age, c.max_age);
    }
}

TEST(SsdpSighting, TargetsByTypeInAnyVersion) {
    const std::vector<std::string> renderer_and_server = {
        kRenderer, "urn:schemas-upnp-org:device:MediaServer:1"};
    const std::vector<std::string> all = {"ssdp:all"};
    struct {
        const char *type;
        const std::vector<std::string> *targets;
        bool wanted;
    } cases[] = {
        {"urn:schemas-upnp-org:device:MediaRenderer:3", &renderer_and_server, true},
        {"urn:schemas-upnp-org:device:MediaServer:4", &renderer_and_server, true},
        {"urn:schemas-upnp-org:device:MediaRendererX:1", &renderer_and_server, false},
        {"urn:schemas-upnp-org:service:AVTransport:1", &renderer_and_server, false},
        {"upnp:rootdevice", &renderer_and_server, false},
        {"upnp:rootdevice", &all, true},
        {"", &all, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(ssdp::wanted_target(c.type, *c.targets), c.wanted);
    }
    // A server's alive is a sighting once the server type is searched for.
    const std::string text = wire_text("media_server_alive.txt");
    ssdp::Message m;
    ASSERT_TRUE(ssdp::parse(text.data(), text.size(), &m));
    ssdp::Sighting s;
    ASSERT_TRUE(ssdp::read_sighting(m, renderer_and_server, &s));
    EXPECT_EQ(s.udn, "uuid:4d696e69-444c-164e-9d41-001e06b0a0c1");
}

}  // namespace
