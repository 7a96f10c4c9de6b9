/*
 * The application interface (rendercli_app.h) against a real renderer:
 * commands sent back to back each get their own outcome, a local file
 * whose name holds "&" and a non-ASCII letter is served through the
 * library and played, the position is read on demand, the transport state
 * arrives through the renderer's own events, and a stop completes what is
 * still queued. The renderer is chosen by RENDERCLI_INTEROP_RENDERER
 * ("gmediarender" or "rygel"); ctest runs each case in its own network
 * namespace. The cases share one renderer process; each starts the library
 * afresh and brings the renderer to a known state (app_case.h).
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app_case.h"
#include "interop_harness.h"
#include "renderer_launch.h"
#include "rendercli_app.h"
#include "tone_wav.h"

using namespace interop;

namespace {

struct outcome {
    std::string what;
    int status;
    std::string value;
};

struct seen {
    std::vector<outcome> outcomes;
    std::vector<std::string> states;
};
seen g_seen;

chosen_renderer *g_r = nullptr;

void on_state_event(void *, rendercli_app_renderer *, rendercli_app_transport_state state) {
    g_seen.states.push_back(rendercli_app_state_name(state));
}

const char *label(void *user) { return static_cast<const char *>(user); }
void done(void *user, int status) { g_seen.outcomes.push_back({label(user), status, ""}); }
void done_mute(void *user, int status, bool muted) {
    g_seen.outcomes.push_back({label(user), status, muted ? "muted" : "unmuted"});
}
void done_volume(void *user, int status, int volume) {
    g_seen.outcomes.push_back({label(user), status, std::to_string(volume)});
}
void done_state(void *user, int status, rendercli_app_transport_state state) {
    g_seen.outcomes.push_back({label(user), status, rendercli_app_state_name(state)});
}
void done_position(void *user, int status, const char *position, const char *) {
    g_seen.outcomes.push_back({label(user), status, position ? position : "(null)"});
}
char kSetVolume[] = "SetVolume", kGetMute[] = "GetMute", kPause[] = "Pause";
char kSetUri[] = "SetAVTransportURI", kPlay[] = "Play", kGetState[] = "GetTransportInfo";
char kPosition[] = "GetPositionInfo", kGetVolume[] = "GetVolume", kStop[] = "Stop";

// GET of an http://A.B.C.D:PORT/path URL from a thread, while this thread
// runs the loop the library's server lives on; the whole reply, or "".
std::string fetch(const std::string &url) {
    std::string host = url.substr(7, url.find(':', 7) - 7);
    size_t port_at = url.find(':', 7) + 1;
    unsigned short port = static_cast<unsigned short>(std::atoi(url.c_str() + port_at));
    std::string path = url.substr(url.find('/', port_at));
    std::atomic<bool> done{false};
    std::string reply;
    std::thread client([&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buf[4096];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, size_t(n));
        }
        close(fd);
        done = true;
        g_main_context_wakeup(nullptr);
    });
    spin_until([&] { return done.load(); }, 10000);
    client.join();
    return reply;
}

bool wait_outcomes(size_t count, int timeout_ms = 10000) {
    return spin_until([&] { return g_seen.outcomes.size() >= count; }, timeout_ms);
}

class AppInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_r = new chosen_renderer;
        ASSERT_TRUE(g_r->start("rendercli-app-interop", "App Renderer",
                               "uuid:0d5c1b7e-3a42-4f19-8e6d-2b7a9c4e1f03"))
            << "the renderer did not start; log in " << g_r->dir;
    }
    static void TearDownTestSuite() {
        spin_for(200);
        if (g_r) g_r->stop();
        delete g_r;
        g_r = nullptr;
    }
    void SetUp() override {
        g_seen = seen{};
        std::string why;
        ASSERT_TRUE(app_.start(g_r->udn, why)) << why << "; renderer log in " << g_r->dir;
        renderer_ = app_.renderer();
    }
    void TearDown() override { app_.stop(); }

    app_case app_;
    rendercli_app_renderer *renderer_ = nullptr;
};

TEST_F(AppInterop, BackToBackCommandsEachGetTheirOwnOutcome) {
    rendercli_app_renderer *r = renderer_;
    ASSERT_EQ(rendercli_app_set_volume(r, 30, done, kSetVolume), 0);
    ASSERT_EQ(rendercli_app_get_mute(r, done_mute, kGetMute), 0);
    ASSERT_EQ(rendercli_app_pause(r, done, kPause), 0);
    ASSERT_EQ(rendercli_app_get_volume(r, done_volume, kGetVolume), 0);
    ASSERT_TRUE(wait_outcomes(4));
    ASSERT_EQ(g_seen.outcomes.size(), 4u);
    for (const outcome &o : g_seen.outcomes)
        printf("%s: %d %s (%s)\n", o.what.c_str(), o.status, o.value.c_str(),
               rendercli_strerror(o.status));
    EXPECT_EQ(g_seen.outcomes[0].what, "SetVolume");
    EXPECT_EQ(g_seen.outcomes[0].status, 0);
    EXPECT_EQ(g_seen.outcomes[1].what, "GetMute");
    EXPECT_EQ(g_seen.outcomes[1].status, 0);
    EXPECT_EQ(g_seen.outcomes[1].value, "unmuted");
    EXPECT_EQ(g_seen.outcomes[2].what, "Pause");
    // Nothing is playing: gmediarender refuses with Action Failed, Rygel
    // with Transition not available.
    EXPECT_EQ(g_seen.outcomes[2].status, g_r->rygel ? 701 : 501);
    EXPECT_EQ(g_seen.outcomes[3].what, "GetVolume");
    EXPECT_EQ(g_seen.outcomes[3].status, 0);
    EXPECT_EQ(g_seen.outcomes[3].value, "30");
}

// Both renderers' descriptions give Volume the range 0..100: a volume above
// it is refused before anything is sent, the maximum itself is taken.
TEST_F(AppInterop, VolumeAboveTheDescribedRangeIsRefused) {
    int low = -1, high = -1;
    ASSERT_TRUE(rendercli_app_volume_range(renderer_, &low, &high));
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 100);
    EXPECT_EQ(rendercli_app_set_volume(renderer_, 101, done, kSetVolume), RENDERCLI_E_INVALID);
    ASSERT_EQ(rendercli_app_set_volume(renderer_, 100, done, kSetVolume), 0);
    ASSERT_TRUE(wait_outcomes(1));
    EXPECT_EQ(g_seen.outcomes[0].status, 0);
}

// A file whose name needs escaping, served through the library: Rygel asks
// for it percent-encoded, and the library's server finds it.
TEST_F(AppInterop, ServedFileWithAnAmpersandPlaysAndReportsItsPosition) {
    rendercli_app_renderer *r = renderer_;
    rendercli_app_events events{};
    events.transport_state = on_state_event;
    ASSERT_EQ(rendercli_app_watch(r, &events, nullptr), 0);
    std::string wav = g_r->dir + "/a&b \xc3\xbc.wav";
    std::string error;
    ASSERT_TRUE(renderctl::write_tone_wav(wav, 20, 8000, 440.0, error)) << error;
    const char *url = nullptr;
    ASSERT_EQ(rendercli_app_serve_file(r, wav.c_str(), "audio/x-wav", &url), 0);
    ASSERT_NE(url, nullptr);
    EXPECT_NE(std::string(url).find("a%26b%20%C3%BC.wav"), std::string::npos) << url;

    // Album art from memory, on the same server.
    static const char kArt[] = "\x89PNG\r\n not really an image";
    const char *art = nullptr;
    ASSERT_EQ(
        rendercli_app_serve_buffer(r, kArt, sizeof kArt - 1, "cover & art.png", "image/png", &art),
        0);
    ASSERT_NE(art, nullptr);
    std::string got = fetch(art);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), std::string(kArt, sizeof kArt - 1));

    rendercli_app_metadata md{};
    md.title = "Tom & Jerry";
    md.album_art_uri = art;
    md.protocol_info = "http-get:*:audio/x-wav:*";
    ASSERT_EQ(rendercli_app_set_uri(r, url, &md, done, kSetUri), 0);
    ASSERT_EQ(rendercli_app_play(r, done, kPlay), 0);
    ASSERT_TRUE(wait_outcomes(2));
    EXPECT_EQ(g_seen.outcomes[0].status, 0) << rendercli_strerror(g_seen.outcomes[0].status);
    EXPECT_EQ(g_seen.outcomes[1].status, 0) << rendercli_strerror(g_seen.outcomes[1].status);
    ASSERT_TRUE(spin_until(
        [] {
            for (const std::string &s : g_seen.states)
                if (s == "PLAYING") return true;
            return false;
        },
        10000))
        << "no PLAYING event";

    // The position moves while it plays; asked for, not polled.
    ASSERT_TRUE(spin_until(
        [&] {
            g_seen.outcomes.clear();
            if (rendercli_app_get_position(r, done_position, kPosition) != 0) return false;
            if (!wait_outcomes(1, 3000)) return false;
            return g_seen.outcomes[0].status == 0 && g_seen.outcomes[0].value != "0:00:00" &&
                   g_seen.outcomes[0].value != "00:00:00";
        },
        10000))
        << "position never moved";
    printf("position %s\n", g_seen.outcomes[0].value.c_str());
    g_seen.outcomes.clear();
    ASSERT_EQ(rendercli_app_get_transport_state(r, done_state, kGetState), 0);
    ASSERT_TRUE(wait_outcomes(1));
    EXPECT_EQ(g_seen.outcomes[0].status, 0);
    EXPECT_EQ(g_seen.outcomes[0].value, "PLAYING");
}

// A stop completes every command still queued, in order, before it
// returns.
TEST_F(AppInterop, StopCompletesWhatIsQueued) {
    rendercli_app_renderer *r = renderer_;
    ASSERT_EQ(rendercli_app_stop(r, done, kStop), 0);
    ASSERT_EQ(rendercli_app_get_volume(r, done_volume, kGetVolume), 0);
    ASSERT_EQ(rendercli_app_get_mute(r, done_mute, kGetMute), 0);
    rendercli_app_deinit(app_case::on_stopped);
    ASSERT_EQ(g_seen.outcomes.size(), 3u);
    for (const outcome &o : g_seen.outcomes) EXPECT_EQ(o.status, RENDERCLI_E_STOPPED) << o.what;
    EXPECT_TRUE(spin_until([] { return app_case::has_stopped(); }, 10000));
    // Nothing comes late.
    spin_for(500);
    EXPECT_EQ(g_seen.outcomes.size(), 3u);
}

}  // namespace
