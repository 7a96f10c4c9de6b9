/*
 * The media-server side of the stack double: the watch, servers announced,
 * lost and evented, ContentDirectory actions recorded and answered by
 * scripts (a recorded Browse text among them). The servers module's
 * suites lean on it, so a fault here would hide faults there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stack_double.h"

namespace {

const std::string kTexts = std::string(RC_TEST_DATA_DIR) + "/media_servers";

std::string str(const char *text) { return text ? text : "(null)"; }

struct Seen {
    std::vector<std::string> log;
    void *server = nullptr;
    void *cookie = nullptr;
    int error = -99;
    std::vector<std::pair<std::string, std::string>> results;
};
Seen g_seen;

void on_found(void *cookie, void *server, const UpnpapiCliServerDesc *desc) {
    g_seen.cookie = cookie;
    g_seen.server = server;
    g_seen.log.push_back("found " + str(desc->udn) + " " + str(desc->friendly_name) + " " +
                         str(desc->model_name) + " " + str(desc->icon_url));
}
void on_lost(void *cookie, void *server) {
    g_seen.cookie = cookie;
    g_seen.server = server;
    g_seen.log.push_back("lost");
}
void on_event(void *, void *server, const char *variable, const char *value) {
    g_seen.server = server;
    g_seen.log.push_back("event " + str(variable) + " " + str(value));
}
int on_done(void *server, void *cookie, int error, varstruct *results) {
    g_seen.server = server;
    g_seen.cookie = cookie;
    g_seen.error = error;
    g_seen.results.clear();
    for (varstruct *v = results; v; v = v->next)
        g_seen.results.emplace_back(str(v->name), str(v->value));
    g_seen.log.push_back("done");
    return 0;
}

void *cookie(uintptr_t n) { return reinterpret_cast<void *>(n); }

class ServerDouble : public ::testing::Test {
protected:
    void SetUp() override {
        sd_reset();
        g_seen = Seen();
    }
    void TearDown() override {
        EXPECT_EQ(sd_misuse_count(), 0u) << str(sd_last_misuse());
        sd_reset();
    }
    // A watched, listed server.
    void *listed_server() {
        EXPECT_EQ(UpnpapiCliWatchServers(on_found, on_lost, on_event, cookie(3)), 0);
        void *server = sd_server_new();
        EXPECT_EQ(sd_server_announce_named(server, "uuid:s1", "Music & <Films>"), 1);
        g_seen.log.clear();
        return server;
    }
};

TEST_F(ServerDouble, WatchAnnounceEventLose) {
    void *server = sd_server_new();
    // Nothing watches yet: the announcement goes nowhere.
    EXPECT_EQ(sd_server_announce_named(server, "uuid:s1", "Early"), 0);
    EXPECT_EQ(UpnpapiCliWatchServers(on_found, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(sd_servers_watched(), 0);

    ASSERT_EQ(UpnpapiCliWatchServers(on_found, on_lost, on_event, cookie(3)), 0);
    UpnpapiCliServerDesc desc{};
    desc.udn = "uuid:s1";
    desc.friendly_name = "Café";
    desc.model_name = "minidlna";
    desc.icon_url = "http://192.0.2.20:8200/icons/lrg.png";
    EXPECT_EQ(sd_server_announce(server, &desc), 1);
    EXPECT_EQ(sd_server_listed(server), 1);
    EXPECT_EQ(sd_server_event(server, "SystemUpdateID", "7"), 1);
    EXPECT_EQ(sd_server_event(server, "ContainerUpdateIDs", "64,3"), 1);
    EXPECT_EQ(sd_server_lose(server), 1);
    EXPECT_EQ(sd_server_lose(server), 0);  // lost already
    EXPECT_EQ(sd_server_event(server, "SystemUpdateID", "8"), 0);
    EXPECT_EQ(g_seen.log, (std::vector<std::string>{
                              "found uuid:s1 Café minidlna http://192.0.2.20:8200/icons/lrg.png",
                              "event SystemUpdateID 7", "event ContainerUpdateIDs 64,3", "lost"}));
    EXPECT_EQ(g_seen.server, server);
    EXPECT_EQ(g_seen.cookie, cookie(3));
    EXPECT_EQ(sd_watch_calls(), 2u);
}

TEST_F(ServerDouble, StoppingTheWatchDropsServersSilently) {
    void *server = listed_server();
    ASSERT_EQ(UpnpapiCliWatchServers(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sd_servers_watched(), 0);
    EXPECT_EQ(sd_server_listed(server), 0);
    EXPECT_EQ(sd_server_lose(server), 0);
    EXPECT_TRUE(g_seen.log.empty());
}

TEST_F(ServerDouble, ActionsAreRecordedAndCompletedOnTheServerHandle) {
    void *server = listed_server();
    varstruct count{nullptr, const_cast<char *>("RequestedCount"), const_cast<char *>("10")};
    varstruct id{&count, const_cast<char *>("ObjectID"), const_cast<char *>("0")};
    ASSERT_EQ(UpnpapiCliServerActionAsync(server, "Browse", &id, on_done, cookie(9)), 0);
    const sd_action *a = sd_last_action();
    EXPECT_EQ(a->on_server, 1);
    EXPECT_STREQ(a->service_type, "urn:schemas-upnp-org:service:ContentDirectory:1");
    EXPECT_STREQ(sd_action_arg(0, "RequestedCount"), "10");

    // Names outside ContentDirectory's actions, and scripted refusals.
    EXPECT_EQ(UpnpapiCliServerActionAsync(server, "Play", nullptr, on_done, nullptr), -1);
    sd_refuse_actions(1);
    EXPECT_EQ(UpnpapiCliServerActionAsync(server, "GetSystemUpdateID", nullptr, on_done, nullptr),
              -1);

    const char *results[] = {"Id", "12", nullptr};
    sd_complete(0, 0, results);
    EXPECT_EQ(g_seen.server, server);
    EXPECT_EQ(g_seen.cookie, cookie(9));
    EXPECT_EQ(g_seen.results, (std::vector<std::pair<std::string, std::string>>{{"Id", "12"}}));
}

TEST_F(ServerDouble, ActionOnAServerNotListedIsMisuse) {
    void *server = listed_server();
    sd_server_lose(server);
    EXPECT_EQ(UpnpapiCliServerActionAsync(server, "Browse", nullptr, on_done, nullptr), -1);
    void *device = sd_device_new();  // a renderer's handle is no server
    EXPECT_EQ(UpnpapiCliServerActionAsync(device, "Browse", nullptr, on_done, nullptr), -1);
    EXPECT_EQ(sd_misuse_count(), 2u);
    sd_reset();
}

TEST_F(ServerDouble, ScriptsAnswerMatchingActionsNewestFirst) {
    void *server = listed_server();
    const char *any[] = {"SearchCaps", "dc:title,upnp:artist", nullptr};
    sd_server_script(server, "GetSearchCapabilities", nullptr, 0, any);
    const char *match[] = {"ContainerID", "1", nullptr};
    sd_server_script(server, "Search", match, 708, nullptr);
    const char *newer[] = {"SearchCaps", "*", nullptr};
    sd_server_script(server, "GetSearchCapabilities", nullptr, 0, newer);

    varstruct other{nullptr, const_cast<char *>("ContainerID"), const_cast<char *>("2")};
    varstruct one{nullptr, const_cast<char *>("ContainerID"), const_cast<char *>("1")};
    UpnpapiCliServerActionAsync(server, "Search", &other, on_done, nullptr);  // no script
    UpnpapiCliServerActionAsync(server, "Search", &one, on_done, nullptr);
    UpnpapiCliServerActionAsync(server, "GetSearchCapabilities", nullptr, on_done, nullptr);
    EXPECT_EQ(sd_server_answer(), 2u);
    EXPECT_EQ(g_seen.log, (std::vector<std::string>{"done", "done"}));
    EXPECT_EQ(g_seen.results,
              (std::vector<std::pair<std::string, std::string>>{{"SearchCaps", "*"}}));
    EXPECT_EQ(sd_action_at(0)->completed, 0);
    EXPECT_EQ(sd_action_at(1)->completed, 1);
    EXPECT_EQ(sd_server_answer(), 0u);  // answered once only
}

TEST_F(ServerDouble, BrowseScriptSendsARecordedTextEscapedOnce) {
    void *server = listed_server();
    ASSERT_EQ(sd_server_script_browse(server, "0", "BrowseDirectChildren", "0",
                                      (kTexts + "/minidlna_browse_root.didl").c_str(), "9", "42"),
              0);
    varstruct start{nullptr, const_cast<char *>("StartingIndex"), const_cast<char *>("0")};
    varstruct flag{&start, const_cast<char *>("BrowseFlag"),
                   const_cast<char *>("BrowseDirectChildren")};
    varstruct id{&flag, const_cast<char *>("ObjectID"), const_cast<char *>("0")};
    ASSERT_EQ(UpnpapiCliServerActionAsync(server, "Browse", &id, on_done, nullptr), 0);
    ASSERT_EQ(sd_server_answer(), 1u);
    ASSERT_EQ(g_seen.results.size(), 4u);
    EXPECT_EQ(g_seen.results[0].first, "Result");
    EXPECT_EQ(g_seen.results[0].second.rfind("&lt;DIDL-Lite xmlns:dc=&quot;", 0), 0u);
    EXPECT_EQ(g_seen.results[0].second.find('<'), std::string::npos);
    // The root of that capture holds four containers.
    EXPECT_EQ(g_seen.results[1], (std::pair<std::string, std::string>{"NumberReturned", "4"}));
    EXPECT_EQ(g_seen.results[2], (std::pair<std::string, std::string>{"TotalMatches", "9"}));
    EXPECT_EQ(g_seen.results[3], (std::pair<std::string, std::string>{"UpdateID", "42"}));

    EXPECT_EQ(sd_server_script_browse(server, "0", "BrowseMetadata", nullptr,
                                      (kTexts + "/none.didl").c_str(), nullptr, nullptr),
              -1);
    EXPECT_EQ(sd_misuse_count(), 1u);
    sd_reset();
}

}  // namespace
