/*
 * Descriptions whose service URLs send the control point elsewhere: an
 * SCPD, control or event URL on a third host, a URLBase there, a scheme
 * other than http. Such a renderer is never listed and the third host
 * never hears from us, whether the description came by SSDP or as an
 * additional search URL; descriptions whose URLs stay on their host (any
 * port) are listed as usual.
 *
 * The peer speaks and serves from 127.0.0.2; the third host is 127.0.0.3.
 */
#include <map>
#include <string>
#include <vector>

#include "fault_commands.h"
#include "fault_harness.h"
#include "lan_peer.h"
#include "rendercli.h"

namespace rcfault {
namespace {

constexpr const char *kPeer = "127.0.0.2";
constexpr const char *kOther = "127.0.0.3";

// @PEER@ and @OTHER@ stand for the two servers' http://address:port.
struct UrlCase {
    const char *name;
    const char *url_base;  // empty: no URLBase element
    const char *scpd, *control, *event;
    bool listed;
};

const UrlCase kCases[] = {
    {"relative URLs, no URLBase", "", "/scpd.xml", "/ctl", "/evt", true},
    {"URLBase and absolute URLs on the host, another port", "@PEER@/", "scpd.xml",
     "http://127.0.0.2:1/ctl", "/evt", true},
    // Blanks around an element's text are layout, as real descriptions have it.
    {"URLs with blanks around them", "", "\n  /scpd.xml  ", " /ctl", "/evt\n", true},
    {"SCPD on another host", "", "@OTHER@/scpd.xml", "/ctl", "/evt", false},
    {"control URL on another host", "", "/scpd.xml", "@OTHER@/ctl", "/evt", false},
    {"event URL on another host", "", "/scpd.xml", "/ctl", "@OTHER@/evt", false},
    {"URLBase on another host", "@OTHER@/", "scpd.xml", "ctl", "evt", false},
    {"control URL whose user part names the host", "", "/scpd.xml",
     "http://127.0.0.2@127.0.0.3:1/ctl", "/evt", false},
    {"https event URL on the host", "", "/scpd.xml", "/ctl", "https://127.0.0.2/evt", false},
    {"file SCPD URL", "", "file:///etc/passwd", "/ctl", "/evt", false},
};

bool found(const std::vector<Call> &list, const std::string &udn) {
    for (const auto &call : list)
        if (call.udn == udn) return true;
    return false;
}

TEST_F(FaultTest, RenderersWhoseServiceUrlsLeaveTheirHostAreNotListed) {
    add_renderer("Bystander");
    start_library();
    TextServer peer(kPeer), other(kOther);
    SsdpSender sender(kPeer);
    const std::map<std::string, std::string> hosts = {{"PEER", peer.url("")},
                                                      {"OTHER", other.url("")}};
    auto fill = [&](std::string text) {
        for (const auto &h : hosts) {
            const std::string key = "@" + h.first + "@";
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), h.second);
        }
        return text;
    };
    struct Sent {
        std::string udn;
        const UrlCase *url_case;
        const char *route;
    };
    std::vector<Sent> sent;
    std::vector<std::string> search_urls;
    unsigned n = 0;
    for (const char *route : {"announced", "search URL"}) {
        for (const auto &c : kCases) {
            ++n;
            const std::string udn =
                "uuid:svc-" + std::to_string(n) + "-0000-0000-0000-000000000000";
            const std::string path = "/dev" + std::to_string(n) + ".xml";
            const std::string base =
                *c.url_base ? "<URLBase>" + fill(c.url_base) + "</URLBase>" : "";
            peer.serve(path, 200,
                       data_text("service_urls_description.xml.in", {{"UDN", udn},
                                                                     {"URLBASE", base},
                                                                     {"SCPD", fill(c.scpd)},
                                                                     {"CONTROL", fill(c.control)},
                                                                     {"EVENT", fill(c.event)}}));
            sent.push_back({udn, &c, route});
            if (std::string(route) == "search URL") {
                search_urls.push_back(peer.url(path));
            } else {
                for (int i = 0; i < 2; ++i)
                    ASSERT_TRUE(sender.send(ssdp_alive(udn, peer.url(path))));
            }
        }
    }
    std::vector<const char *> list;
    for (const auto &u : search_urls) list.push_back(u.c_str());
    list.push_back(nullptr);
    ASSERT_EQ(rendercli_set_additional_search_urls(list.data()), 0);

    auto all_listed_found = [&] {
        for (const auto &s : sent)
            if (s.url_case->listed && !found(calls("found"), s.udn)) return false;
        return true;
    };
    ASSERT_TRUE(run_until(all_listed_found, 10000))
        << "a description on its own host was not listed";
    settle(1500);  // the others had their turn by now
    for (const auto &s : sent) {
        SCOPED_TRACE(std::string(s.route) + ": " + s.url_case->name);
        EXPECT_EQ(found(calls("found"), s.udn), s.url_case->listed);
        if (!s.url_case->listed) {
            EXPECT_EQ(rendercli_get_volume(next_owner(), s.udn.c_str(), "0", 1),
                      RENDERCLI_E_NORENDERER);
        }
    }
    EXPECT_EQ(other.total_hits(), 0u) << "the third host was contacted";
    report("service URLs off the description's host", "none listed, third host never contacted", 0,
           0);
}

}  // namespace
}  // namespace rcfault
