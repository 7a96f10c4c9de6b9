/*
 * The GUPnP stack adapter on its own, driven through the stack contract
 * (UpnpapiCli*) against a real gmediarender in a private namespace with a
 * veth pair: one announcement per renderer however many interfaces see it,
 * the device-description record and service list, actions routed by the
 * SCPDs with all out-arguments in order, wire-form text in both
 * directions, SOAP faults, the action timeout, a stop with actions in
 * flight, the handle kept across a restart, description URLs searched
 * directly, transport failures and the loss of a renderer that stops
 * answering. The cases share one gmediarender process, and each stands
 * alone: its set-up starts the renderer again if an earlier case ended it,
 * starts the stack with an empty log and finds the device; its tear-down
 * stops the stack.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "interop_harness.h"
#include "media_server.h"
#include "upnpapi_cli.h"
#include "upnpapi_gupnp.h"

using namespace interop;

namespace {

constexpr char kType[] = "urn:schemas-upnp-org:device:MediaRenderer:1";
constexpr char kUdn[] = "uuid:7a0b1c2d-3e4f-4a5b-8c6d-7e8f90a1b2c3";
constexpr char kName[] = "Adapter & <Test>";
constexpr char kUrlUdn[] = "uuid:99999999-8888-7777-6666-555555555555";

struct found_record {
    void *device;
    std::string udn, name, location, manufacturer, interface_name, local_address;
    int volume_min = -2, volume_max = -2;  // -2: no record
    intptr_t accepted;
    std::vector<std::pair<std::string, std::string>> services;  // id, type
};

struct completion {
    std::string tag;
    void *device;
    int error;
    std::vector<std::pair<std::string, std::string>> results;
    long long at;
};

struct stack_log {
    std::vector<found_record> found;
    std::vector<void *> lost;
    std::vector<std::string> events;  // "service-id variable value"
    std::vector<completion> done;
    std::vector<long long> stopped_at;
    bool in_call = false;       // inside one of our own UpnpapiCli* calls
    int calls_from_inside = 0;  // handlers run while in_call: must stay 0
};
stack_log g_log;

void check_context() {
    if (g_log.in_call) g_log.calls_from_inside++;
}

void on_found(void *device, const UpnpapiCliDeviceDesc *d) {
    check_context();
    found_record r;
    r.device = device;
    r.udn = d->udn ? d->udn : "(null)";
    r.name = d->friendly_name ? d->friendly_name : "(null)";
    r.location = d->location ? d->location : "(null)";
    r.accepted = d->accepted;
    auto *info = static_cast<const upnpapi_gupnp_device_info *>(d->passthrough);
    if (info) {
        r.manufacturer = info->manufacturer ? info->manufacturer : "";
        r.interface_name = info->interface_name ? info->interface_name : "";
        r.local_address = info->local_address ? info->local_address : "";
        r.volume_min = info->volume_min;
        r.volume_max = info->volume_max;
    }
    for (auto *e = static_cast<UpnpapiCliDevice *>(device)->services; e; e = e->next)
        r.services.emplace_back(e->info->service_id, e->info->service_type);
    g_log.found.push_back(r);
}
void on_lost(void *device, void *) {
    check_context();
    g_log.lost.push_back(device);
}
void on_event(void *, const char *sid, const char *var, const char *value) {
    check_context();
    g_log.events.push_back(std::string(sid) + " " + var + " " + value);
}
int on_done(void *device, void *cookie, int error, varstruct *results) {
    check_context();
    completion c{static_cast<const char *>(cookie), device, error, {}, now_ms()};
    for (varstruct *r = results; r; r = r->next) {
        c.results.emplace_back(r->name, r->value);
        // The values are writable, as the core needs: write and restore.
        if (*r->value) {
            char keep = r->value[0];
            r->value[0] = '#';
            r->value[0] = keep;
        }
    }
    g_log.done.push_back(c);
    return 0;
}
int on_stopped(void *, int) {
    check_context();
    g_log.stopped_at.push_back(now_ms());
    return 0;
}

void *g_stack = nullptr;
void *g_device = nullptr;
child_process *g_renderer = nullptr;
std::string g_dir, g_port;

void *start_stack() {
    int status = 1;
    g_log.in_call = true;
    void *s = UpnpapiCliInitializeEx2(kType, "IPv4", UPNPAPI_CLI_START_FLAGS, on_found, on_lost,
                                      on_event, nullptr, &status);
    g_log.in_call = false;
    EXPECT_EQ(status, 0);
    return s;
}

void stop_stack() {
    size_t before = g_log.stopped_at.size();
    g_log.in_call = true;
    EXPECT_EQ(UpnpapiCliDeinitializeAsync(g_stack, on_stopped, nullptr), 0);
    g_log.in_call = false;
    EXPECT_TRUE(spin_until([&] { return g_log.stopped_at.size() > before; }, 8000));
    g_stack = nullptr;
}

// Submits an action with name/value pairs in wire form; returns the result.
int submit(const char *action, std::vector<std::pair<const char *, const char *>> args,
           const char *tag) {
    std::vector<varstruct> nodes(args.size());
    for (size_t i = 0; i < args.size(); i++) {
        nodes[i].name = const_cast<char *>(args[i].first);
        nodes[i].value = const_cast<char *>(args[i].second);
        nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    g_log.in_call = true;
    int r = UpnpapiCliActionAsync(g_device, action, nodes.empty() ? nullptr : nodes.data(), on_done,
                                  const_cast<char *>(tag));
    g_log.in_call = false;
    return r;
}

// A copy: the log grows while later waits run.
std::optional<completion> wait_done(const char *tag, int timeout_ms = 8000) {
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

std::string result(const std::optional<completion> &c, const char *name) {
    for (const auto &r : c->results)
        if (r.first == name) return r.second;
    return "<missing>";
}

// Starts gmediarender on vA (on g_port when set) and learns its port.
bool start_renderer() {
    static int started = 0;  // a log of its own for every start
    std::string log = g_dir + "/gmediarender-" + std::to_string(++started) + ".log";
    std::vector<std::string> argv = {"gmediarender",
                                     "-I",
                                     "vA",
                                     "-f",
                                     kName,
                                     "-u",
                                     kUdn + 5,
                                     "--gstout-audiopipe=fakesink sync=true",
                                     "--logfile=stdout"};
    if (!g_port.empty()) {
        argv.push_back("-p");
        argv.push_back(g_port);
    }
    if (!g_renderer->start(argv, {}, {}, log)) return false;
    if (!spin_until([&] { return read_file(log).find("Ready for rendering") != std::string::npos; },
                    10000))
        return false;
    std::string text = read_file(log);
    const std::string key = "Registered IP=192.0.2.1 port=";
    size_t at = text.find(key);
    if (at == std::string::npos) return false;
    at += key.size();
    g_port = text.substr(at, text.find_first_not_of("0123456789", at) - at);
    return true;
}

// The record of the renderer under test among those found, or null.
const found_record *find_renderer() {
    for (auto it = g_log.found.rbegin(); it != g_log.found.rend(); ++it)
        if (it->udn == kUdn) return &*it;
    return nullptr;
}

class StackAdapter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_dir = make_temp_dir("rendercli-stack");
        ASSERT_FALSE(g_dir.empty());
        g_renderer = new child_process;
    }
    static void TearDownTestSuite() {
        spin_for(200);
        if (g_renderer) {
            g_renderer->signal(SIGCONT);
            g_renderer->stop(SIGTERM, 5000);
        }
        delete g_renderer;
        g_renderer = nullptr;
        remove_tree(g_dir);
    }
    // The renderer running and answering, the stack started with an empty
    // log, and the renderer's device found.
    void SetUp() override {
        g_log = stack_log{};
        g_device = nullptr;
        if (!g_renderer->running()) {
            ASSERT_TRUE(start_renderer());
        }
        g_stack = start_stack();
        ASSERT_TRUE(g_stack);
        ASSERT_TRUE(spin_until([] { return find_renderer() != nullptr; }, 5000));
        g_device = find_renderer()->device;
    }
    void TearDown() override {
        g_renderer->signal(SIGCONT);  // a case that froze it and then failed
        if (g_stack) stop_stack();
        upnpapi_gupnp_set_interfaces(nullptr);
        upnpapi_gupnp_set_action_timeout(5000);
        EXPECT_EQ(g_log.calls_from_inside, 0);
    }
};

// Sets the URI with the characters that need escaping; returns the outcome.
std::optional<completion> set_awkward_uri(const char *uri) {
    if (submit("SetAVTransportURI",
               {{"InstanceID", "0"}, {"CurrentURI", uri}, {"CurrentURIMetaData", ""}}, "set") != 0)
        return std::nullopt;
    return wait_done("set");
}
constexpr char kAwkwardUri[] = "http://192.0.2.2:8080/a.wav?x=1&amp;y=&lt;2&gt;";

TEST_F(StackAdapter, OneAnnouncementWithTheRecordAndServiceList) {
    spin_for(1500);  // every interface has had its say
    ASSERT_EQ(g_log.found.size(), 1u) << "seen on lo, vA and vB; announced once";
    const found_record &f = g_log.found[0];
    EXPECT_EQ(f.device, g_device);
    EXPECT_EQ(f.udn, kUdn);
    EXPECT_EQ(f.name, "Adapter &amp; &lt;Test&gt;");  // XML-escaped
    EXPECT_EQ(f.location.rfind("http://192.0.2.", 0), 0u) << f.location;
    EXPECT_EQ(f.accepted, 1);
    EXPECT_FALSE(f.manufacturer.empty());
    // Heard on lo too, but announced from the renderer's own network.
    EXPECT_TRUE(f.interface_name == "vA" || f.interface_name == "vB") << f.interface_name;
    EXPECT_EQ(f.local_address.rfind("192.0.2.", 0), 0u) << f.local_address;
    // The Volume range of its RenderingControl description.
    EXPECT_EQ(f.volume_min, 0);
    EXPECT_EQ(f.volume_max, 100);
    std::vector<std::string> types;
    for (const auto &s : f.services) {
        EXPECT_EQ(s.first.rfind("urn:upnp-org:serviceId:", 0), 0u) << s.first;
        types.push_back(s.second);
    }
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"urn:schemas-upnp-org:service:AVTransport:1",
                                               "urn:schemas-upnp-org:service:ConnectionManager:1",
                                               "urn:schemas-upnp-org:service:RenderingControl:1"}));
}

TEST_F(StackAdapter, ActionsRoutedWithEveryOutArgumentInOrder) {
    ASSERT_TRUE(g_device);
    // The URI travels in wire form and comes back in wire form.
    const char *uri = kAwkwardUri;
    std::optional<completion> set = set_awkward_uri(uri);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->error, 0);

    ASSERT_EQ(submit("GetMediaInfo", {{"InstanceID", "0"}}, "info"), 0);
    ASSERT_EQ(submit("GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}, "volume"), 0);
    std::optional<completion> info = wait_done("info");
    std::optional<completion> volume = wait_done("volume");
    ASSERT_TRUE(info);
    ASSERT_TRUE(volume);
    EXPECT_EQ(info->error, 0);
    std::vector<std::string> names;
    for (const auto &r : info->results) names.push_back(r.first);
    EXPECT_EQ(names, (std::vector<std::string>{"NrTracks", "MediaDuration", "CurrentURI",
                                               "CurrentURIMetaData", "NextURI", "NextURIMetaData",
                                               "PlayMedium", "RecordMedium", "WriteStatus"}));
    EXPECT_EQ(result(info, "CurrentURI"), uri);
    EXPECT_EQ(info->device, g_device);
    EXPECT_EQ(volume->error, 0);
    ASSERT_EQ(volume->results.size(), 1u);
    EXPECT_EQ(volume->results[0].first, "CurrentVolume");

    // No service offers it: refused at once, and no completion ever follows.
    EXPECT_EQ(submit("NoSuchAction", {{"InstanceID", "0"}}, "bogus"), -1);
    g_log.in_call = true;
    EXPECT_EQ(UpnpapiCliActionAsync(g_device, "GetVolume", nullptr, nullptr, nullptr), -1)
        << "a null handler is refused";
    EXPECT_EQ(UpnpapiCliActionAsync(nullptr, "GetVolume", nullptr, on_done, nullptr), -1);
    int dummy = 0;
    EXPECT_EQ(UpnpapiCliActionAsync(&dummy, "GetVolume", nullptr, on_done, nullptr), -1);
    g_log.in_call = false;
    EXPECT_FALSE(wait_done("bogus", 300));
}

TEST_F(StackAdapter, SoapFaultCompletesWithTheRenderersCode) {
    ASSERT_EQ(submit("Stop", {{"InstanceID", "0"}}, "stop"), 0);
    ASSERT_TRUE(wait_done("stop"));
    ASSERT_EQ(submit("Pause", {{"InstanceID", "0"}}, "pause"), 0);
    std::optional<completion> c = wait_done("pause");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error, 501);  // what gmediarender's fault carries
    EXPECT_TRUE(c->results.empty());
}

TEST_F(StackAdapter, EventsInWireFormWithTheWrappedProtocolInfoUnwrapped) {
    // The URI, as the renderer events it, escaped once more than its wire
    // form inside the Event document.
    ASSERT_TRUE(set_awkward_uri(kAwkwardUri));
    auto has = [](const char *prefix, const char *part) {
        for (const auto &e : g_log.events)
            if (e.rfind(prefix, 0) == 0 && e.find(part) != std::string::npos) return true;
        return false;
    };
    const char kUriEvented[] = "a.wav?x=1&amp;amp;y=&amp;lt;2&amp;gt;";
    // Each service's events come on their own connections, in any order.
    ASSERT_TRUE(spin_until(
        [&] {
            return has("urn:upnp-org:serviceId:ConnectionManager SinkProtocolInfo ", "") &&
                   has("urn:upnp-org:serviceId:AVTransport LastChange ", kUriEvented);
        },
        10000));
    bool wrapped = false, avt = false;
    for (const auto &e : g_log.events) {
        if (e.rfind("urn:upnp-org:serviceId:ConnectionManager LastChange &lt;", 0) == 0)
            wrapped = true;
        if (e.rfind("urn:upnp-org:serviceId:AVTransport LastChange &lt;", 0) == 0) avt = true;
        if (e.rfind("urn:upnp-org:serviceId:ConnectionManager SinkProtocolInfo ", 0) == 0) {
            EXPECT_NE(e.find("http-get:*:audio/mpeg:*"), std::string::npos);
            EXPECT_EQ(e.find('<'), std::string::npos);
        }
    }
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(avt);
}

TEST_F(StackAdapter, ActionTimeoutCompletesWithItsCode) {
    upnpapi_gupnp_set_action_timeout(400);
    EXPECT_EQ(upnpapi_gupnp_get_action_timeout(), 400u);
    ASSERT_TRUE(g_renderer->freeze());
    long long sent = now_ms();
    ASSERT_EQ(submit("GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}, "slow"), 0);
    std::optional<completion> c = wait_done("slow", 5000);
    g_renderer->signal(SIGCONT);
    upnpapi_gupnp_set_action_timeout(5000);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->error, UPNPAPI_GUPNP_E_TIMEOUT);
    EXPECT_GE(c->at - sent, 350);
    EXPECT_LE(c->at - sent, 3000);
    upnpapi_gupnp_set_action_timeout(10);
    EXPECT_EQ(upnpapi_gupnp_get_action_timeout(), 100u) << "bounded below";
    upnpapi_gupnp_set_action_timeout(5000);
}

TEST_F(StackAdapter, StopCancelsActionsInFlightThenReportsTheStop) {
    ASSERT_TRUE(g_renderer->freeze());
    ASSERT_EQ(submit("GetMute", {{"InstanceID", "0"}, {"Channel", "Master"}}, "inflight"), 0);
    spin_for(100);
    size_t stops = g_log.stopped_at.size();
    g_log.in_call = true;
    EXPECT_EQ(UpnpapiCliDeinitializeAsync(g_stack, on_stopped, nullptr), 0);
    g_log.in_call = false;
    g_stack = nullptr;
    ASSERT_TRUE(spin_until([&] { return g_log.stopped_at.size() > stops; }, 5000));
    g_renderer->signal(SIGCONT);
    std::optional<completion> c = wait_done("inflight", 0);
    ASSERT_TRUE(c) << "the action in flight completed before the stop report";
    EXPECT_EQ(c->error, UPNPAPI_GUPNP_E_CANCELLED);
    EXPECT_LE(c->at, g_log.stopped_at.back());
    // Stopped: nothing is accepted any more.
    EXPECT_EQ(submit("GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}, "late"), -1);
    EXPECT_EQ(UpnpapiCliRenewDevices(nullptr), -1);
}

TEST_F(StackAdapter, RestartAnnouncesTheSameHandle) {
    stop_stack();
    // The core keeps its renderer records across a stop; the handle of a
    // renderer announced again after a new start must be the one it holds.
    size_t before = g_log.found.size();
    g_stack = start_stack();
    ASSERT_TRUE(spin_until([&] { return g_log.found.size() > before; }, 5000));
    EXPECT_EQ(g_log.found.back().device, g_device);
    ASSERT_EQ(submit("GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}, "again"), 0);
    ASSERT_TRUE(wait_done("again"));
    EXPECT_EQ(wait_done("again")->error, 0);
    stop_stack();
}

TEST_F(StackAdapter, RendererAtANewLocationIsLostThenFoundAgain) {
    size_t found = g_log.found.size() - 1, lost = g_log.lost.size();
    void *old_device = g_log.found.back().device;
    std::string old_location = g_log.found.back().location;

    // Killed without a byebye, back at once on another port: the same UDN
    // announces a new location.
    g_renderer->stop(SIGKILL, 3000);
    g_port = "49700";
    ASSERT_TRUE(start_renderer());
    ASSERT_TRUE(spin_until([&] { return g_log.found.size() > found + 1; }, 8000));
    ASSERT_EQ(g_log.lost.size(), lost + 1);
    EXPECT_EQ(g_log.lost.back(), old_device);
    const found_record &f = g_log.found.back();
    EXPECT_EQ(f.udn, kUdn);
    EXPECT_NE(f.location, old_location);
    EXPECT_NE(f.location.find(":49700/"), std::string::npos) << f.location;
    g_device = f.device;
    // Every interface has caught up by now; the new record stays.
    spin_for(2500);
    EXPECT_EQ(g_log.lost.size(), lost + 1);
    EXPECT_EQ(g_log.found.back().device, g_device);
    ASSERT_EQ(submit("GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}, "moved"), 0);
    ASSERT_TRUE(wait_done("moved"));
    EXPECT_EQ(wait_done("moved")->error, 0);
    stop_stack();
}

TEST_F(StackAdapter, DescriptionUrlFoundDirectlyThenLostWhenItStopsAnswering) {
    // A renderer no SSDP message speaks of: gmediarender's description under
    // another UDN, served from another port of the renderer's host, its
    // URLBase pointing at the renderer itself (a URLBase on another host
    // than the description's is refused).
    gchar *out = nullptr;
    gchar *argv[] = {const_cast<gchar *>("gmediarender"),
                     const_cast<gchar *>("--dump-devicedesc"),
                     const_cast<gchar *>("-u"),
                     const_cast<gchar *>(kUrlUdn + 5),
                     const_cast<gchar *>("-f"),
                     const_cast<gchar *>("URL & Renderer"),
                     nullptr};
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                             nullptr, nullptr, nullptr));
    std::string desc = out ? out : "";
    g_free(out);
    size_t spec = desc.find("</specVersion>");
    ASSERT_NE(spec, std::string::npos);
    desc.insert(spec + strlen("</specVersion>"),
                "<URLBase>http://192.0.2.1:" + g_port + "/</URLBase>");
    ASSERT_TRUE(write_file(g_dir + "/url-description.xml", desc));
    media_server *server = media_server_start("192.0.2.1", 0);
    ASSERT_TRUE(server);
    const char *path =
        media_server_add_file(server, (g_dir + "/url-description.xml").c_str(), "text/xml");
    ASSERT_TRUE(path);
    std::string url = "http://192.0.2.1:" + std::to_string(media_server_port(server)) + path;

    spin_for(500);  // the renderer itself, found by SSDP in the set-up
    size_t before = g_log.found.size();
    const char *const urls[] = {url.c_str(), nullptr};
    g_log.in_call = true;
    EXPECT_EQ(UpnpapiCliSetAdditionalSearchURLs(g_stack, urls), 0);
    g_log.in_call = false;
    ASSERT_TRUE(spin_until([&] { return g_log.found.size() > before; }, 5000));
    const found_record f = g_log.found.back();
    EXPECT_EQ(f.udn, kUrlUdn);
    EXPECT_EQ(f.location, url);
    EXPECT_EQ(f.name, "URL &amp; Renderer");
    void *ssdp_device = g_device;
    g_device = f.device;
    ASSERT_EQ(submit("GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}, "via-url"), 0);
    ASSERT_TRUE(wait_done("via-url"));
    EXPECT_EQ(wait_done("via-url")->error, 0);

    // The URL stops answering: the next renew reports that renderer lost,
    // and only that one.
    media_server_free(server);
    size_t lost = g_log.lost.size();
    g_log.in_call = true;
    EXPECT_EQ(UpnpapiCliRenewDevices(nullptr), 0);
    g_log.in_call = false;
    ASSERT_TRUE(spin_until([&] { return g_log.lost.size() > lost; }, 8000));
    spin_for(500);
    ASSERT_EQ(g_log.lost.size(), lost + 1);
    EXPECT_EQ(g_log.lost.back(), f.device);
    EXPECT_EQ(submit("GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}, "gone"), -1);

    // The renderer itself dies without a word: its actions fail on the
    // transport.
    g_device = ssdp_device;
    g_renderer->stop(SIGKILL, 3000);
    ASSERT_EQ(submit("GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}, "dead"), 0);
    std::optional<completion> dead = wait_done("dead");
    ASSERT_TRUE(dead);
    EXPECT_EQ(dead->error, UPNPAPI_GUPNP_E_TRANSPORT);
    stop_stack();
}

TEST_F(StackAdapter, InterfacesAreSetOnlyWhileStopped) {
    stop_stack();
    const char *const lo_only[] = {"lo", nullptr};
    EXPECT_EQ(upnpapi_gupnp_set_interfaces(lo_only), 0);
    g_stack = start_stack();
    EXPECT_EQ(upnpapi_gupnp_set_interfaces(nullptr), -1);
    stop_stack();
    EXPECT_EQ(upnpapi_gupnp_set_interfaces(nullptr), 0);
}

}  // namespace
