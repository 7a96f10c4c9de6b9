/*
 * Several tracks through the application interface against a real
 * renderer: which of the optional track actions its descriptions list,
 * each one's own outcome, and three local files played in order, the next
 * one handed over with SetNextAVTransportURI where the renderer offers it
 * (its next-track event and then the new current track's metadata reach
 * the application), or else started once the current one has stopped.
 * The renderer is chosen by RENDERCLI_INTEROP_RENDERER ("gmediarender" or
 * "rygel"); ctest runs each case in its own network namespace. The cases
 * share one renderer process; each starts the library afresh and brings
 * the renderer to a known state (app_case.h).
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_case.h"
#include "interop_harness.h"
#include "renderer_launch.h"
#include "rendercli_app.h"
#include "tone_wav.h"

using namespace interop;

namespace {

struct seen {
    std::vector<std::pair<std::string, int>> outcomes;
    std::vector<std::string> events;  // "state X", "media TITLE", "next TITLE|none"
};
seen g_seen;

chosen_renderer *g_r = nullptr;

long long g_start_ms = 0;
void note(const std::string &event) {
    g_seen.events.push_back(event);
    printf("%6lld ms %s\n", now_ms() - g_start_ms, event.c_str());
}
void ev_state(void *, rendercli_app_renderer *, rendercli_app_transport_state state) {
    note(std::string("state ") + rendercli_app_state_name(state));
}
void ev_media(void *, rendercli_app_renderer *, const rendercli_app_media_info *info) {
    if (info->title != nullptr) note(std::string("media ") + info->title);
}
void ev_next(void *, rendercli_app_renderer *, const rendercli_app_media_info *info, const char *) {
    note(std::string("next ") + (info != nullptr && info->title != nullptr ? info->title : "none"));
}
void done(void *user, int status) {
    g_seen.outcomes.emplace_back(static_cast<const char *>(user), status);
}
bool wait_outcomes(size_t count) {
    return spin_until([&] { return g_seen.outcomes.size() >= count; }, 10000);
}

bool saw(const std::string &event, size_t from = 0) {
    for (size_t i = from; i < g_seen.events.size(); ++i)
        if (g_seen.events[i] == event) return true;
    return false;
}

class TracksInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_r = new chosen_renderer;
        ASSERT_TRUE(g_r->start("rendercli-tracks-interop", "Tracks Renderer",
                               "uuid:5b0e7c1a-2f43-4d8e-9a61-7c3b2e9d4f10"))
            << "the renderer did not start; log in " << g_r->dir;
    }
    static void TearDownTestSuite() {
        if (g_r) g_r->stop();
        delete g_r;
        g_r = nullptr;
    }
    void SetUp() override {
        g_seen = seen{};
        std::string why;
        ASSERT_TRUE(app_.start(g_r->udn, why)) << why << "; renderer log in " << g_r->dir;
        renderer_ = app_.renderer();
        rendercli_app_events events{};
        events.transport_state = ev_state;
        events.media_info = ev_media;
        events.next_track = ev_next;
        ASSERT_EQ(rendercli_app_watch(renderer_, &events, nullptr), 0);
    }
    void TearDown() override { app_.stop(); }

    app_case app_;
    rendercli_app_renderer *renderer_ = nullptr;
};

char kNext[] = "Next", kPrevious[] = "Previous", kPlayMode[] = "SetPlayMode";
char kSetUri[] = "SetAVTransportURI", kSetNext[] = "SetNextAVTransportURI", kPlay[] = "Play";
char kStop[] = "Stop";

// Each optional action gets its own outcome; an action the descriptions do
// not list is refused (by the stack: the adapter sends only listed ones).
TEST_F(TracksInterop, OptionalActionsAreKnownAndGetTheirOwnOutcomes) {
    rendercli_app_renderer *r = renderer_;
    EXPECT_TRUE(rendercli_app_renderer_has_action(r, "SetAVTransportURI"));
    EXPECT_TRUE(rendercli_app_renderer_has_action(r, "Play"));
    EXPECT_FALSE(rendercli_app_renderer_has_action(r, "NoSuchAction"));
    const char *optional[] = {"SetNextAVTransportURI", "Next", "Previous", "SetPlayMode"};
    bool listed[4];
    for (int i = 0; i < 4; ++i) {
        listed[i] = rendercli_app_renderer_has_action(r, optional[i]);
        printf("%s: %s\n", optional[i], listed[i] ? "listed" : "not listed");
    }
    // Both renderers under test play gapless.
    EXPECT_TRUE(listed[0]);
    ASSERT_EQ(rendercli_app_next(r, done, kNext), 0);
    ASSERT_EQ(rendercli_app_previous(r, done, kPrevious), 0);
    ASSERT_EQ(rendercli_app_set_play_mode(r, RENDERCLI_APP_MODE_NORMAL, done, kPlayMode), 0);
    ASSERT_TRUE(wait_outcomes(3));
    ASSERT_EQ(g_seen.outcomes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto &o = g_seen.outcomes[size_t(i)];
        printf("%s: %d (%s)\n", o.first.c_str(), o.second, rendercli_strerror(o.second));
        EXPECT_EQ(o.first, optional[i + 1]);
        if (!listed[i + 1]) {
            EXPECT_EQ(o.second, RENDERCLI_E_FAILED) << o.first;
        }
    }
    // NORMAL is the one mode every renderer that has SetPlayMode takes.
    if (listed[3]) {
        EXPECT_EQ(g_seen.outcomes[2].second, 0);
    }
}

// Three two-second files in order. With SetNextAVTransportURI the next one
// is handed over while the current plays: its next-track event comes, then
// the renderer moves on by itself and the new current track is reported.
TEST_F(TracksInterop, ThreeFilesPlayInOrder) {
    rendercli_app_renderer *r = renderer_;
    g_start_ms = now_ms();
    std::vector<std::string> urls;
    const char *titles[] = {"One & Only", "Two", "Three"};
    for (int i = 0; i < 3; ++i) {
        std::string wav = g_r->dir + "/track" + std::to_string(i + 1) + ".wav";
        std::string error;
        ASSERT_TRUE(renderctl::write_tone_wav(wav, 2, 8000, 440.0 + 110 * i, error)) << error;
        const char *url = nullptr;
        ASSERT_EQ(rendercli_app_serve_file(r, wav.c_str(), "audio/x-wav", &url), 0);
        urls.emplace_back(url);
    }
    const bool gapless = rendercli_app_renderer_has_action(r, "SetNextAVTransportURI");
    auto metadata = [&](int i) {
        rendercli_app_metadata md{};
        md.title = titles[i];
        md.protocol_info = "http-get:*:audio/x-wav:*";
        return md;
    };
    rendercli_app_metadata md = metadata(0);
    ASSERT_EQ(rendercli_app_set_uri(r, urls[0].c_str(), &md, done, kSetUri), 0);
    ASSERT_EQ(rendercli_app_play(r, done, kPlay), 0);
    ASSERT_TRUE(wait_outcomes(2));
    EXPECT_EQ(g_seen.outcomes[0].second, 0);
    EXPECT_EQ(g_seen.outcomes[1].second, 0);
    ASSERT_TRUE(spin_until([] { return saw("state PLAYING"); }, 10000)) << "no PLAYING";
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(titles[i]);
        g_seen.outcomes.clear();
        const size_t from = g_seen.events.size();
        md = metadata(i);
        if (gapless) {
            ASSERT_EQ(rendercli_app_set_next_uri(r, urls[size_t(i)].c_str(), &md, done, kSetNext),
                      0);
            ASSERT_TRUE(wait_outcomes(1));
            EXPECT_EQ(g_seen.outcomes[0].second, 0)
                << rendercli_strerror(g_seen.outcomes[0].second);
            EXPECT_TRUE(
                spin_until([&] { return saw(std::string("next ") + titles[i], from); }, 5000))
                << "no next-track event";
            // Moved on without another command.
            EXPECT_TRUE(
                spin_until([&] { return saw(std::string("media ") + titles[i], from); }, 10000))
                << "did not move on";
        } else {
            ASSERT_TRUE(spin_until([&] { return saw("state STOPPED", from); }, 10000));
            ASSERT_EQ(rendercli_app_set_uri(r, urls[size_t(i)].c_str(), &md, done, kSetUri), 0);
            ASSERT_EQ(rendercli_app_play(r, done, kPlay), 0);
            ASSERT_TRUE(wait_outcomes(2));
            EXPECT_TRUE(
                spin_until([&] { return saw(std::string("media ") + titles[i], from); }, 10000));
        }
    }
    const size_t last = g_seen.events.size();
    ASSERT_TRUE(spin_until([&] { return saw("state STOPPED", last); }, 10000))
        << "the last did not end";
    g_seen.outcomes.clear();
    ASSERT_EQ(rendercli_app_stop(r, done, kStop), 0);
    ASSERT_TRUE(wait_outcomes(1));
}

}  // namespace
