/*
 * Media servers on the GUPnP stack adapter, through the stack contract
 * (UpnpapiCliWatchServers, UpnpapiCliServerActionAsync), against a real
 * minidlna and Rygel's media-export in a private namespace: each server
 * found with its name, UDN, model and an absolute icon URL on its host;
 * never reported to the renderer handlers; a Browse of "0" answered with
 * its DIDL-Lite escaped once; ContentDirectory's initial event taken; the
 * server lost when it stops (its byebye), or when it dies unannounced
 * and an action finds it gone.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "interop_harness.h"
#include "server_launch.h"
#include "upnpapi_cli.h"
#include "upnpapi_gupnp.h"
#include "upnpapi_servers.h"

using namespace interop;

namespace {

constexpr char kRendererType[] = "urn:schemas-upnp-org:device:MediaRenderer:1";
constexpr char kMinidlnaUdn[] = "uuid:4d696e69-444c-164e-9d41-0a0b0c0d0e0f";
// minidlna 1.3 writes its name into the description unescaped (a name
// with markup makes the document ill-formed), and Rygel serves an empty
// friendlyName for a title with markup: the names here are non-ASCII
// only; escaped names are read in test_server_description.cpp.
constexpr char kMinidlnaName[] = "Bibliothèque Test";
constexpr char kRygelTitle[] = "Export Café";

struct server_seen {
    void *server;
    std::string udn, name, manufacturer, model, number, icon, location, type;
};

struct completion {
    std::string tag;
    void *server;
    int error;
    std::vector<std::pair<std::string, std::string>> results;
};

struct log_t {
    std::vector<server_seen> found;
    std::vector<void *> lost;
    std::vector<std::string> events;  // "variable value"
    std::vector<completion> done;
    int renderers_found = 0;
    std::vector<std::string> renderer_udns;
    bool in_call = false;
    int calls_from_inside = 0;
    bool stopped = false;
} g_log;

std::string text(const char *t) { return t ? t : ""; }
void check_context() {
    if (g_log.in_call) g_log.calls_from_inside++;
}

void on_renderer_found(void *, const UpnpapiCliDeviceDesc *d) {
    g_log.renderers_found++;
    g_log.renderer_udns.push_back(text(d->udn));
}
void on_renderer_lost(void *, void *) {}
void on_renderer_event(void *, const char *, const char *, const char *) {}

void on_found(void *, void *server, const UpnpapiCliServerDesc *d) {
    check_context();
    g_log.found.push_back({server, text(d->udn), text(d->friendly_name), text(d->manufacturer),
                           text(d->model_name), text(d->model_number), text(d->icon_url),
                           text(d->location), text(d->device_type)});
}
void on_lost(void *, void *server) {
    check_context();
    g_log.lost.push_back(server);
}
void on_event(void *, void *, const char *variable, const char *value) {
    check_context();
    g_log.events.push_back(text(variable) + " " + text(value));
}
int on_done(void *server, void *cookie, int error, varstruct *results) {
    check_context();
    completion c{static_cast<const char *>(cookie), server, error, {}};
    for (varstruct *r = results; r; r = r->next)
        c.results.emplace_back(text(r->name), text(r->value));
    g_log.done.push_back(c);
    return 0;
}
int on_stopped(void *, int) {
    g_log.stopped = true;
    return 0;
}

void *start_stack() {
    int status = 1;
    g_log.in_call = true;
    void *s =
        UpnpapiCliInitializeEx2(kRendererType, "IPv4", UPNPAPI_CLI_START_FLAGS, on_renderer_found,
                                on_renderer_lost, on_renderer_event, nullptr, &status);
    EXPECT_EQ(UpnpapiCliWatchServers(on_found, on_lost, on_event, nullptr), 0);
    g_log.in_call = false;
    EXPECT_EQ(status, 0);
    return s;
}

void stop_stack(void *stack) {
    g_log.in_call = true;
    EXPECT_EQ(UpnpapiCliDeinitializeAsync(stack, on_stopped, nullptr), 0);
    UpnpapiCliWatchServers(nullptr, nullptr, nullptr, nullptr);
    g_log.in_call = false;
    EXPECT_TRUE(spin_until([] { return g_log.stopped; }, 8000));
}

const server_seen *found_udn(const std::string &udn) {
    for (auto it = g_log.found.rbegin(); it != g_log.found.rend(); ++it)
        if (it->udn == udn) return &*it;
    return nullptr;
}

bool was_lost(void *server) {
    for (void *s : g_log.lost)
        if (s == server) return true;
    return false;
}

std::optional<completion> call(void *server, const char *action,
                               std::vector<std::pair<const char *, const char *>> args,
                               const char *tag, int timeout_ms = 8000) {
    std::vector<varstruct> nodes(args.size());
    for (size_t i = 0; i < args.size(); i++) {
        nodes[i].name = const_cast<char *>(args[i].first);
        nodes[i].value = const_cast<char *>(args[i].second);
        nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    g_log.in_call = true;
    const int r = UpnpapiCliServerActionAsync(
        server, action, nodes.empty() ? nullptr : nodes.data(), on_done, const_cast<char *>(tag));
    g_log.in_call = false;
    if (r != 0) return std::nullopt;
    std::optional<completion> hit;
    spin_until(
        [&] {
            for (const auto &c : g_log.done)
                if (c.tag == tag) hit = c;
            return hit.has_value();
        },
        timeout_ms);
    return hit;
}

std::string result(const completion &c, const char *name) {
    for (const auto &r : c.results)
        if (r.first == name) return r.second;
    return "<missing>";
}

std::optional<completion> browse_root(void *server, const char *tag) {
    return call(server, "Browse",
                {{"ObjectID", "0"},
                 {"BrowseFlag", "BrowseDirectChildren"},
                 {"Filter", "*"},
                 {"StartingIndex", "0"},
                 {"RequestedCount", "50"},
                 {"SortCriteria", ""}},
                tag);
}

// The checks every server passes once found: its record, a Browse of the
// root, the update ID asked and evented, and no renderer heard of it.
void check_server(const server_seen &s, const char *host, bool evented) {
    EXPECT_EQ(s.type.rfind("urn:schemas-upnp-org:device:MediaServer:", 0), 0u) << s.type;
    EXPECT_EQ(s.location.rfind(std::string("http://") + host + ":", 0), 0u) << s.location;
    EXPECT_FALSE(s.model.empty());
    // The icon is absolute, on the server's own host.
    EXPECT_EQ(s.icon.rfind(std::string("http://") + host + ":", 0), 0u) << s.icon;

    const auto page = browse_root(s.server, "browse-root");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->error, 0);
    EXPECT_EQ(page->server, s.server);
    const std::string didl = result(*page, "Result");
    // Escaped once: the document's markup arrives as entities.
    EXPECT_NE(didl.find("&lt;DIDL-Lite"), std::string::npos) << didl.substr(0, 200);
    EXPECT_NE(didl.find("container"), std::string::npos);
    EXPECT_GT(std::atoi(result(*page, "NumberReturned").c_str()), 0);
    // minidlna 1.3 answers TotalMatches 0 for its root (its count query
    // fails): only its presence is common to both.
    EXPECT_NE(result(*page, "TotalMatches"), "<missing>");
    EXPECT_NE(result(*page, "UpdateID"), "<missing>");

    const auto id = call(s.server, "GetSystemUpdateID", {}, "update-id");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->error, 0);
    EXPECT_NE(result(*id, "Id"), "<missing>");
    EXPECT_EQ(UpnpapiCliServerActionAsync(s.server, "Play", nullptr, on_done, nullptr), -1);

    // The subscription's initial event carries SystemUpdateID (minidlna
    // 1.3 connects to the callback but sends no initial event).
    if (evented) {
        EXPECT_TRUE(spin_until(
            [] {
                for (const auto &e : g_log.events)
                    if (e.rfind("SystemUpdateID ", 0) == 0) return true;
                return false;
            },
            8000));
    }
    EXPECT_EQ(g_log.renderers_found, 0);
}

class ServerAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = log_t();
        dir_ = make_temp_dir("rendercli-servers");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (stack_) stop_stack(stack_);
        UpnpapiCliWatchServers(nullptr, nullptr, nullptr, nullptr);
        server_.stop(SIGTERM, 5000);
        EXPECT_EQ(g_log.calls_from_inside, 0);
        if (!getenv("RENDERCLI_INTEROP_KEEP")) remove_tree(dir_);
    }
    std::string dir_;
    void *stack_ = nullptr;
    child_process server_;
};

TEST_F(ServerAdapter, MinidlnaFoundBrowsedAndLostAtItsByebye) {
    ASSERT_TRUE(start_minidlna(server_, dir_, kMinidlnaName, kMinidlnaUdn));
    stack_ = start_stack();
    ASSERT_TRUE(spin_until([] { return found_udn(kMinidlnaUdn) != nullptr; }, 15000))
        << read_file(dir_ + "/minidlna.log");
    const server_seen s = *found_udn(kMinidlnaUdn);
    EXPECT_EQ(s.name, kMinidlnaName);
    EXPECT_EQ(s.number, "1.3.0");
    // The largest PNG of the four icons it lists.
    EXPECT_EQ(s.icon, "http://127.0.0.1:8200/icons/lrg.png");
    check_server(s, "127.0.0.1", false);
    EXPECT_EQ(g_log.found.size(), 1u);  // once, however often it announces

    server_.stop(SIGTERM, 5000);  // sends its byebyes
    EXPECT_TRUE(spin_until([&] { return was_lost(s.server); }, 8000));
    EXPECT_EQ(UpnpapiCliServerActionAsync(s.server, "Browse", nullptr, on_done, nullptr), -1);
}

TEST_F(ServerAdapter, MinidlnaKilledIsLostWhenAnActionFindsItGone) {
    ASSERT_TRUE(start_minidlna(server_, dir_, kMinidlnaName, kMinidlnaUdn));
    stack_ = start_stack();
    ASSERT_TRUE(spin_until([] { return found_udn(kMinidlnaUdn) != nullptr; }, 15000));
    void *server = found_udn(kMinidlnaUdn)->server;
    server_.stop(SIGKILL, 5000);  // no byebye
    const auto page = browse_root(server, "browse-gone");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->error, 0);
    EXPECT_TRUE(spin_until([&] { return was_lost(server); }, 8000));
}

// A watch begun on a running stack, and begun again: each time the
// server is found by a search (minidlna announces itself only every 30 s).
TEST_F(ServerAdapter, WatchOnARunningStackFindsServersBySearch) {
    ASSERT_TRUE(start_minidlna(server_, dir_, kMinidlnaName, kMinidlnaUdn));
    int status = 1;
    stack_ =
        UpnpapiCliInitializeEx2(kRendererType, "IPv4", UPNPAPI_CLI_START_FLAGS, on_renderer_found,
                                on_renderer_lost, on_renderer_event, nullptr, &status);
    ASSERT_EQ(status, 0);
    spin_for(1500);  // its contexts up, nothing watched
    EXPECT_TRUE(g_log.found.empty());
    g_log.in_call = true;
    ASSERT_EQ(UpnpapiCliWatchServers(on_found, on_lost, on_event, nullptr), 0);
    g_log.in_call = false;
    ASSERT_TRUE(spin_until([] { return g_log.found.size() == 1; }, 5000));
    g_log.in_call = true;
    ASSERT_EQ(UpnpapiCliWatchServers(on_found, on_lost, on_event, nullptr), 0);
    g_log.in_call = false;
    ASSERT_TRUE(spin_until([] { return g_log.found.size() == 2; }, 5000));
    EXPECT_EQ(g_log.found[1].udn, kMinidlnaUdn);
    EXPECT_TRUE(g_log.lost.empty());  // dropped without a word
    const auto page = browse_root(g_log.found[1].server, "browse-again");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->error, 0);
}

// A stop with a Browse in flight: the Browse completes as cancelled, the
// server is lost, and the stop completes after both, all from the loop.
TEST_F(ServerAdapter, StopCancelsActionsInFlightThenReportsTheLoss) {
    ASSERT_TRUE(start_minidlna(server_, dir_, kMinidlnaName, kMinidlnaUdn));
    stack_ = start_stack();
    ASSERT_TRUE(spin_until([] { return found_udn(kMinidlnaUdn) != nullptr; }, 15000));
    void *server = found_udn(kMinidlnaUdn)->server;
    server_.signal(SIGSTOP);  // the Browse stays unanswered
    varstruct id{nullptr, const_cast<char *>("ObjectID"), const_cast<char *>("0")};
    g_log.in_call = true;
    ASSERT_EQ(UpnpapiCliServerActionAsync(server, "Browse", &id, on_done,
                                          const_cast<char *>("in-flight")),
              0);
    EXPECT_EQ(UpnpapiCliDeinitializeAsync(stack_, on_stopped, nullptr), 0);
    g_log.in_call = false;
    stack_ = nullptr;
    ASSERT_TRUE(spin_until([] { return g_log.stopped; }, 8000));
    ASSERT_EQ(g_log.done.size(), 1u);
    EXPECT_EQ(g_log.done[0].error, UPNPAPI_GUPNP_E_CANCELLED);
    EXPECT_EQ(g_log.done[0].server, server);
    EXPECT_TRUE(was_lost(server));  // before the stop's completion
    EXPECT_EQ(UpnpapiCliServerActionAsync(server, "Browse", &id, on_done, nullptr), -1);
    server_.signal(SIGCONT);
}

TEST_F(ServerAdapter, RygelMediaExportFoundBrowsedAndLostAtItsByebye) {
    const std::string udn = start_rygel_media_export(server_, dir_, kRygelTitle);
    ASSERT_FALSE(udn.empty()) << read_file(dir_ + "/rygel.log");
    stack_ = start_stack();
    ASSERT_TRUE(spin_until([&] { return found_udn(udn) != nullptr; }, 15000))
        << read_file(dir_ + "/rygel.log");
    const server_seen s = *found_udn(udn);
    EXPECT_EQ(s.name, kRygelTitle);
    EXPECT_EQ(s.manufacturer, "Rygel Developers.");
    check_server(s, "127.0.0.1", true);
    // Search, its criteria's quotes escaped for the envelope: both tones.
    const auto caps = call(s.server, "GetSearchCapabilities", {}, "search-caps");
    ASSERT_TRUE(caps.has_value());
    EXPECT_NE(result(*caps, "SearchCaps").find("upnp:class"), std::string::npos);
    const auto found = call(s.server, "Search",
                            {{"ContainerID", "0"},
                             {"SearchCriteria", "upnp:class derivedfrom \"object.item.audioItem\""},
                             {"Filter", "*"},
                             {"StartingIndex", "0"},
                             {"RequestedCount", "10"},
                             {"SortCriteria", "+dc:title"}},
                            "search");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->error, 0);
    EXPECT_EQ(result(*found, "NumberReturned"), "2");
    const std::string didl = result(*found, "Result");
    // Rygel titles its items after their file names, without the marks
    // ("Tone A wav", "Tone wav"), sorted as asked.
    const size_t a = didl.find("Tone A wav"), b = didl.find("Tone wav");
    EXPECT_NE(a, std::string::npos) << didl;
    EXPECT_NE(b, std::string::npos) << didl;
    EXPECT_LT(a, b);
    // Escaped once: the & of a file URI inside the document comes twice.
    EXPECT_NE(didl.find("Tone%20&amp;amp;%20%3CB%3E.wav"), std::string::npos);
    for (const char *variable : {"ContainerUpdateIDs ", "SystemUpdateID "}) {
        bool seen = false;
        for (const auto &e : g_log.events) seen = seen || e.rfind(variable, 0) == 0;
        EXPECT_TRUE(seen) << variable;
    }

    server_.stop(SIGTERM, 5000);
    EXPECT_TRUE(spin_until([&] { return was_lost(s.server); }, 8000));
}

// Rygel's renderer and media export side by side on one stack: each is
// heard by its own handlers only.
TEST_F(ServerAdapter, RygelRendererAndServerEachReachTheirOwnHandlers) {
    const std::string udn = start_rygel_media_export(server_, dir_, kRygelTitle, true);
    ASSERT_FALSE(udn.empty()) << read_file(dir_ + "/rygel.log");
    const std::string path = dir_ + "/config/Rygel/Playbin.xml";
    ASSERT_TRUE(
        spin_until([&] { return read_file(path).find("</UDN>") != std::string::npos; }, 15000));
    const std::string renderer_desc = read_file(path);
    const size_t a = renderer_desc.find("<UDN>"), b = renderer_desc.find("</UDN>");
    ASSERT_TRUE(a != std::string::npos && b > a);
    const std::string renderer_udn = renderer_desc.substr(a + 5, b - a - 5);
    stack_ = start_stack();
    ASSERT_TRUE(spin_until(
        [&] { return found_udn(udn) != nullptr && !g_log.renderer_udns.empty(); }, 15000));
    spin_for(1500);  // every announcement of both heard meanwhile
    EXPECT_EQ(g_log.renderer_udns, std::vector<std::string>{renderer_udn});
    std::string seen;
    for (const auto &f : g_log.found) seen += f.udn + " ";
    EXPECT_EQ(g_log.found.size(), 1u) << "found: " << seen << "lost: " << g_log.lost.size();
    EXPECT_EQ(found_udn(renderer_udn), nullptr);
}

}  // namespace
