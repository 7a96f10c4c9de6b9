/*
 * librendercli against a real renderer, through the public interface only:
 * discovery, sink protocol info, SetAVTransportURI with awkward text, play
 * with position and duration, the title back through GetMediaInfo and the
 * AVTransport event, volume and mute, pause/seek/stop, a rejected action,
 * and (for a renderer that says byebye) the loss with pending requests
 * dropped. The renderer is chosen by RENDERCLI_INTEROP_RENDERER
 * ("gmediarender" or "rygel"); ctest runs each in its own network
 * namespace. Each step needs the state the steps before it left (the
 * renderer found, the track set and playing, paused, stopped), so the
 * suite is one case that runs them in order, each under its own trace
 * name, and stops at the first step that fails fatally.
 *
 * Built twice: against librendercli.so.1, and statically with
 * RC_INTEROP_SLAB_CHECK, where the tracked allocator's live-block count is
 * checked to return to its level once the library has stopped.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interop_harness.h"
#include "media_server.h"
#include "renderer_launch.h"
#include "rendercli.h"
#include "tone_wav.h"
#include "upnpapi_gupnp.h"

#ifdef RC_INTEROP_SLAB_CHECK
#include "runtime_services.h"
#endif

using namespace interop;

namespace {

// ---- what the application sees ------------------------------------------

struct media_record {
    bool after_query;  // reported after a get_media_info was sent
    int media_class;
    std::string title, artist, album;
};

struct response_record {
    int op, error;
    void *owner;
    int tag;
    long long at;
};

struct observed {
    std::vector<std::string> found_udn, found_name, found_location, found_model;
    long long found_at = 0;
    std::vector<std::string> lost;
    long long lost_at = 0;
    std::vector<std::string> states;
    std::vector<std::string> durations;
    std::vector<long long> position_at;
    std::vector<std::string> positions;
    std::vector<media_record> media;
    std::vector<std::pair<std::string, int>> values;
    int sink_calls = 0;
    std::string sink_audio;
    std::vector<response_record> responses;
    std::vector<std::string> events;
    bool query_sent = false;
    bool stopped = false;
};
observed g_seen;

std::string text(const char *s) { return s ? s : "(null)"; }

void on_found(const char *udn, void *passthrough, const char *name, const char *location) {
    // The stack's pass-through word: the adapter's record of further fields.
    auto *info = static_cast<const upnpapi_gupnp_device_info *>(passthrough);
    g_seen.found_model.push_back(info ? text(info->model_name) : "(no record)");
    g_seen.found_udn.push_back(text(udn));
    g_seen.found_name.push_back(text(name));
    g_seen.found_location.push_back(text(location));
    if (!g_seen.found_at) g_seen.found_at = now_ms();
}
void on_lost(const char *udn) {
    g_seen.lost.push_back(text(udn));
    g_seen.lost_at = now_ms();
}
void on_event(const char *, const char *sid, const char *var, const char *) {
    g_seen.events.push_back(text(sid) + " " + text(var));
}
void on_state(const char *, const char *state) { g_seen.states.push_back(text(state)); }
void on_duration(const char *, const char *d) { g_seen.durations.push_back(text(d)); }
void on_position(const char *, const char *p) {
    g_seen.positions.push_back(text(p));
    g_seen.position_at.push_back(now_ms());
}
void on_media(const char *, int cls, const char *title, const char *artist, const char *album,
              const char *, const char *) {
    g_seen.media.push_back({g_seen.query_sent, cls, text(title), text(artist), text(album)});
}
void on_value(const char *, const char *what, int value) {
    g_seen.values.emplace_back(text(what), value);
}
void on_sink(const char *, const char *, const char *audio, const char *, const char *) {
    g_seen.sink_calls++;
    if (audio) g_seen.sink_audio = audio;
}
void on_response(int op, int error, void *owner, const char *, int tag) {
    g_seen.responses.push_back({op, error, owner, tag, now_ms()});
}
int on_stopped(void *, int) {
    g_seen.stopped = true;
    return 0;
}

const rendercli_callbacks kCallbacks = {on_found,    on_lost,  on_event, on_state, on_duration,
                                        on_position, on_media, on_value, on_sink,  on_response};

// ---- the renderer under test --------------------------------------------

const char kTitle[] = "Tom & Jerry's \"<Best>\" \xc3\x9cn\xc3\xaf"
                      "c\xc3\xb6"
                      "d\xc3\xa9 \xe2\x99\xaa";
const char kArtist[] = "Simon & Garfunkel <live> 'n' \"friends\"";
const char kAlbum[] = "\xc3\x85"
                      "lbum & <\xe6\x97\xa5\xe6\x9c\xac> '\"'";

struct renderer {
    bool rygel = false;
    std::string name;           // the friendly name it announces
    std::string udn;            // known before for gmediarender, read for Rygel
    std::string media_address;  // where the media server listens
    std::string dir;
    child_process proc;
};
renderer *g_r = nullptr;
media_server *g_media = nullptr;
std::string g_udn, g_uri;
#ifdef RC_INTEROP_SLAB_CHECK
size_t g_slab_level = 0;
#endif
long long g_start_ms = 0;  // when rendercli_init was called

bool start_renderer(renderer &r, bool rygel) {
    r.rygel = rygel;
    if (rygel) {
        r.name = "Interop Rygel";  // Rygel writes the title into XML unescaped
        r.media_address = "127.0.0.1";
        r.udn = start_rygel(r.proc, r.dir, r.name);
        return !r.udn.empty();
    }
    r.name = "Interop & <Renderer>";
    r.udn = "uuid:5e1f0c2a-7d3b-4c8e-9a61-0b2c3d4e5f60";
    r.media_address = "192.0.2.1";
    return start_gmediarender(r.proc, r.dir, r.name, r.udn);
}

bool wait_response(int op, int timeout_ms = 8000) {
    return spin_until(
        [&] {
            for (const auto &r : g_seen.responses)
                if (r.op == op || r.op == -op) return true;
            return false;
        },
        timeout_ms);
}

const response_record *last_response(int op) {
    for (auto it = g_seen.responses.rbegin(); it != g_seen.responses.rend(); ++it)
        if (it->op == op || it->op == -op) return &*it;
    return nullptr;
}

bool wait_state(const char *state, size_t from, int timeout_ms = 8000) {
    return spin_until(
        [&] {
            for (size_t i = from; i < g_seen.states.size(); i++)
                if (g_seen.states[i] == state) return true;
            return false;
        },
        timeout_ms);
}

bool wait_value(const char *what, int value, size_t from, int timeout_ms = 8000) {
    return spin_until(
        [&] {
            for (size_t i = from; i < g_seen.values.size(); i++)
                if (g_seen.values[i].first == what && g_seen.values[i].second == value) return true;
            return false;
        },
        timeout_ms);
}

void *owner(int n) { return reinterpret_cast<void *>(uintptr_t(0x1000 + n)); }

// ---- the steps, in the order the case runs them -------------------------

void found_with_its_udn_and_name_within_a_second() {
    ASSERT_TRUE(spin_until([] { return !g_seen.found_udn.empty(); }, 5000));
    long long took = g_seen.found_at - g_start_ms;
    ::testing::Test::RecordProperty("found_ms", std::to_string(took));
    printf("found %lld ms after the start\n", took);
    EXPECT_LE(took, 1000) << "found after " << took << " ms";
    // Seen on every interface of the namespace, reported once.
    spin_for(1500);
    ASSERT_EQ(g_seen.found_udn.size(), 1u);
    EXPECT_EQ(g_seen.found_udn[0], g_r->udn);
    EXPECT_EQ(g_seen.found_name[0], g_r->name);
    EXPECT_EQ(g_seen.found_location[0].rfind("http://", 0), 0u) << g_seen.found_location[0];
    EXPECT_EQ(g_seen.found_model[0], g_r->rygel ? "Rygel" : "gmediarender");
    g_udn = g_seen.found_udn[0];
}

void sink_protocol_info_arrives() {
    ASSERT_TRUE(spin_until([] { return g_seen.sink_calls > 0; }, 10000));
    EXPECT_NE(g_seen.sink_audio.find("audio/"), std::string::npos) << g_seen.sink_audio;
    EXPECT_EQ(g_seen.sink_audio.find("video/"), std::string::npos) << g_seen.sink_audio;
}

void set_url_then_play_reports_state_position_and_duration() {
    ASSERT_FALSE(g_udn.empty());
    size_t states = g_seen.states.size();
    ASSERT_EQ(rendercli_set_url(owner(1), g_udn.c_str(), "0", g_uri.c_str(), "1", "0", kTitle,
                                kArtist, kAlbum, nullptr, "Pop & Rock", "320044", "0:00:20",
                                "http-get:*:audio/x-wav:*", nullptr, nullptr, RENDERCLI_CLASS_AUDIO,
                                11),
              0);
    ASSERT_TRUE(wait_response(RENDERCLI_OP_SET_URL));
    EXPECT_EQ(last_response(RENDERCLI_OP_SET_URL)->op, RENDERCLI_OP_SET_URL);
    EXPECT_EQ(last_response(RENDERCLI_OP_SET_URL)->error, 0);
    EXPECT_EQ(last_response(RENDERCLI_OP_SET_URL)->tag, 11);

    ASSERT_EQ(rendercli_start_playing(owner(2), g_udn.c_str(), "0", 12), 0);
    ASSERT_TRUE(wait_response(RENDERCLI_OP_PLAY));
    EXPECT_EQ(last_response(RENDERCLI_OP_PLAY)->op, RENDERCLI_OP_PLAY);
    EXPECT_EQ(last_response(RENDERCLI_OP_PLAY)->error, 0);
    ASSERT_TRUE(wait_state("PLAYING", states));

    // The position poll runs every 3 s while playing.
    size_t p0 = g_seen.position_at.size();
    ASSERT_TRUE(spin_until([&] { return g_seen.position_at.size() >= p0 + 3; }, 12000));
    for (size_t i = p0 + 1; i < g_seen.position_at.size(); i++) {
        long long gap = g_seen.position_at[i] - g_seen.position_at[i - 1];
        EXPECT_GE(gap, 2500) << "position " << i;
        EXPECT_LE(gap, 4000) << "position " << i;
    }
    EXPECT_NE(g_seen.positions.back(), "0:00:00") << "the position does not move";
    ASSERT_FALSE(g_seen.durations.empty());
    EXPECT_NE(g_seen.durations.back().find(":20"), std::string::npos) << g_seen.durations.back();
}

void title_comes_back_from_the_event_and_from_get_media_info() {
    // From the AVTransport LastChange (AVTransportURIMetaData), before any query.
    ASSERT_TRUE(spin_until([] { return !g_seen.media.empty(); }, 3000));
    const media_record event = g_seen.media.front();
    g_seen.query_sent = true;
    size_t before = g_seen.media.size();
    ASSERT_EQ(rendercli_get_media_info(owner(3), g_udn.c_str(), "0", 13), 0);
    ASSERT_TRUE(spin_until([&] { return g_seen.media.size() > before; }, 8000));
    const media_record query = g_seen.media.back();

    EXPECT_FALSE(event.after_query);
    EXPECT_EQ(event.media_class, RENDERCLI_CLASS_AUDIO);
    EXPECT_EQ(query.media_class, RENDERCLI_CLASS_AUDIO);
    // Byte for byte what was sent, both ways. Rygel hands its DIDL-Lite
    // back with one level of escaping less than it received (the texts
    // inside the escaped document stand unescaped), which the decoder's
    // marker-based reading still takes apart correctly for these texts.
    for (const media_record *m : {&event, &query}) {
        SCOPED_TRACE(m == &event ? "event" : "GetMediaInfo");
        EXPECT_EQ(m->title, kTitle);
        EXPECT_EQ(m->artist, kArtist);
        EXPECT_EQ(m->album, kAlbum);
    }
}

void volume_and_mute_round_trip() {
    // A query's reply completes every pending request of the renderer, so
    // each step waits for its own outcome before the next is sent. The
    // renderer's event of a change comes first, the query's value after.
    size_t v0 = g_seen.values.size();
    ASSERT_EQ(rendercli_set_volume(owner(4), g_udn.c_str(), "0", "30", 14), 0);
    ASSERT_TRUE(wait_response(RENDERCLI_OP_SET_VOLUME));
    EXPECT_EQ(last_response(RENDERCLI_OP_SET_VOLUME)->op, RENDERCLI_OP_SET_VOLUME);
    EXPECT_TRUE(wait_value("VOLUME", 30, v0, 3000)) << "no volume event";
    size_t v1 = g_seen.values.size();
    ASSERT_EQ(rendercli_get_volume(owner(5), g_udn.c_str(), "0", 15), 0);
    ASSERT_TRUE(wait_value("VOLUME", 30, v1));

    for (int mute : {1, 0}) {
        SCOPED_TRACE(mute);
        size_t before = g_seen.responses.size();
        size_t m0 = g_seen.values.size();
        ASSERT_EQ(rendercli_set_mute(owner(6), g_udn.c_str(), "0", mute, 16), 0);
        ASSERT_TRUE(spin_until([&] { return g_seen.responses.size() > before; }, 8000));
        EXPECT_EQ(g_seen.responses.back().op, RENDERCLI_OP_SET_MUTE);
        // Rygel's LastChange of a mute change carries the Volume (0 while
        // muted) as well, and a Volume in the event is what gets reported.
        if (!g_r->rygel) {
            EXPECT_TRUE(wait_value("MUTE", mute, m0, 3000)) << "no mute event";
        }
        size_t m1 = g_seen.values.size();
        ASSERT_EQ(rendercli_get_mute(owner(7), g_udn.c_str(), "0", 17), 0);
        ASSERT_TRUE(wait_value("MUTE", mute, m1));
    }
}

void pause_seek_stop_with_their_events() {
    size_t s = g_seen.states.size();
    ASSERT_EQ(rendercli_pause(owner(8), g_udn.c_str(), "0", 18), 0);
    ASSERT_TRUE(wait_response(RENDERCLI_OP_PAUSE));
    EXPECT_EQ(last_response(RENDERCLI_OP_PAUSE)->op, RENDERCLI_OP_PAUSE);
    ASSERT_TRUE(wait_state("PAUSED_PLAYBACK", s));

    ASSERT_EQ(rendercli_seek(owner(9), g_udn.c_str(), "0", "0:00:05", 19), 0);
    ASSERT_TRUE(wait_response(RENDERCLI_OP_SEEK));
    EXPECT_EQ(last_response(RENDERCLI_OP_SEEK)->op, RENDERCLI_OP_SEEK)
        << "error " << last_response(RENDERCLI_OP_SEEK)->error;
    // A renderer's pipeline answers the Seek before it has settled on the
    // new position. Rygel applies every state-change message of its
    // pipeline to the pipeline again when it handles it, so a Stop that
    // overtakes the message of the seek's preroll is undone: the stopped
    // pipeline is started again from that message, and that restart can
    // deadlock its main thread against the new source's streaming thread
    // (STOPPED never comes, and the renderer answers nothing more). The
    // message gives nothing away on the wire (no event follows a seek while
    // paused), so Stop once the renderer reports the seeked position and
    // its loop has had a moment to handle what was queued before.
    renderer_device *rec = renderer_device_find_by_udn(g_udn.c_str());
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(spin_until(
        [&] {
            size_t n = g_seen.positions.size();
            if (get_position_request(rec->handle, g_udn.c_str()) != 0) return false;
            return spin_until([&] { return g_seen.positions.size() > n; }, 1000) &&
                   g_seen.positions.back().find("00:05") != std::string::npos;
        },
        8000))
        << "the renderer never reports the seeked position";
    spin_for(1500);

    s = g_seen.states.size();
    ASSERT_EQ(rendercli_stop_playing(owner(10), g_udn.c_str(), "0", 20), 0);
    ASSERT_TRUE(wait_response(RENDERCLI_OP_STOP));
    EXPECT_EQ(last_response(RENDERCLI_OP_STOP)->op, RENDERCLI_OP_STOP);
    ASSERT_TRUE(wait_state("STOPPED", s));

    s = g_seen.states.size();
    ASSERT_EQ(rendercli_get_transport_state(owner(11), g_udn.c_str(), "0", 21), 0);
    ASSERT_TRUE(wait_state("STOPPED", s));
}

void rejected_action_reports_the_renderers_error_code() {
    // Pausing a stopped transport is not a transition it offers. Rygel says
    // so with 701; gmediarender logs 701 but its SOAP fault carries 501.
    ASSERT_EQ(rendercli_pause(owner(12), g_udn.c_str(), "0", 22), 0);
    size_t before = g_seen.responses.size();
    ASSERT_TRUE(spin_until([&] { return g_seen.responses.size() > before; }, 8000));
    const response_record &r = g_seen.responses.back();
    EXPECT_EQ(r.op, -RENDERCLI_OP_PAUSE);
    EXPECT_EQ(r.error, g_r->rygel ? RENDERCLI_UPNP_TRANSITION_NOT_AVAILABLE : 501);
    EXPECT_EQ(r.owner, owner(12));
}

void byebye_loses_the_renderer_and_drops_pending_requests() {
    if (!g_r->rygel) {
        printf("skipped: gmediarender sends no byebye\n");
        return;
    }
    // Freeze the renderer so that the requests stay pending, then let it
    // go with SIGTERM: it says byebye on the way out.
    ASSERT_TRUE(g_r->proc.freeze());
    spin_for(100);
    ASSERT_EQ(rendercli_get_volume(owner(13), g_udn.c_str(), "0", 23), 0);
    ASSERT_EQ(rendercli_get_mute(owner(14), g_udn.c_str(), "0", 24), 0);
    spin_for(300);
    size_t before = g_seen.responses.size();
    g_r->proc.signal(SIGTERM);
    g_r->proc.signal(SIGCONT);
    ASSERT_TRUE(spin_until([] { return !g_seen.lost.empty(); }, 8000));
    EXPECT_EQ(g_seen.lost[0], g_udn);
    size_t answered_before_loss = 0;
    for (size_t i = before; i < g_seen.responses.size(); i++)
        if (g_seen.responses[i].at <= g_seen.lost_at) answered_before_loss++;
    // Whatever had not been answered was dropped silently with the renderer.
    spin_for(1000);
    for (size_t i = before; i < g_seen.responses.size(); i++)
        EXPECT_LE(g_seen.responses[i].at, g_seen.lost_at) << "a response after the loss";
    EXPECT_EQ(rendercli_delete_request(owner(13)), -1);
    EXPECT_EQ(rendercli_delete_request(owner(14)), -1);
    printf("requests answered before the loss: %zu of 2\n", answered_before_loss);
    EXPECT_EQ(renderer_device_find_by_udn(g_udn.c_str()), nullptr);
    g_r->proc.stop(SIGKILL, 3000);
}

void stops_cleanly_and_leaves_nothing_behind() {
    rendercli_deinit(on_stopped);
    ASSERT_TRUE(spin_until([] { return g_seen.stopped; }, 10000));
    spin_for(300);
#ifdef RC_INTEROP_SLAB_CHECK
    // Renderer records outlive a stop: each keeps its record, UDN and
    // location; nothing else of the library may still be allocated.
    size_t records = 0;
    for (renderer_device *d = g_device_list; d; d = d->next) records++;
    EXPECT_EQ(slab_live_blocks(nullptr), g_slab_level + 3 * records);
    if (slab_live_blocks(nullptr) != g_slab_level + 3 * records) slab_leak_report(stdout);
#endif
}

class RendererInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char *which = getenv("RENDERCLI_INTEROP_RENDERER");
        g_r = new renderer;
        g_r->dir = make_temp_dir("rendercli-interop");
        ASSERT_FALSE(g_r->dir.empty());
        ASSERT_TRUE(start_renderer(*g_r, which && !strcmp(which, "rygel")))
            << "renderer did not start; log in " << g_r->dir;

        std::string wav = g_r->dir + "/tone.wav";
        std::string error;
        ASSERT_TRUE(renderctl::write_tone_wav(wav, 20, 8000, 440.0, error)) << error;
        g_media = media_server_start(g_r->media_address.c_str(), 0);
        ASSERT_NE(g_media, nullptr);
        const char *path = media_server_add_file(g_media, wav.c_str(), "audio/x-wav");
        ASSERT_NE(path, nullptr);
        g_uri = "http://" + g_r->media_address + ":" + std::to_string(media_server_port(g_media)) +
                path + "?session=1&track=2";

#ifdef RC_INTEROP_SLAB_CHECK
        g_slab_level = slab_live_blocks(nullptr);
#endif
        ASSERT_EQ(rendercli_init(&kCallbacks), 0);
        g_seen.found_at = 0;
        g_start_ms = now_ms();
    }

    static void TearDownTestSuite() {
        if (rendercli_running) {
            rendercli_deinit(on_stopped);
            spin_until([] { return g_seen.stopped; }, 10000);
        }
        // Leave time for the unsubscriptions and closes the stop set off.
        spin_for(200);
        if (g_media) media_server_free(g_media);
        g_media = nullptr;
        spin_for(100);
        if (g_r) {
            g_r->proc.stop(SIGTERM, 5000);
            if (!getenv("RENDERCLI_INTEROP_KEEP")) remove_tree(g_r->dir);
        }
        delete g_r;
        g_r = nullptr;
    }
};

TEST_F(RendererInterop, OneRendererFromDiscoveryToStop) {
    static const struct {
        const char *name;
        void (*run)();
    } kSteps[] = {
        {"FoundWithItsUdnAndNameWithinASecond", found_with_its_udn_and_name_within_a_second},
        {"SinkProtocolInfoArrives", sink_protocol_info_arrives},
        {"SetUrlThenPlayReportsStatePositionAndDuration",
         set_url_then_play_reports_state_position_and_duration},
        {"TitleComesBackFromTheEventAndFromGetMediaInfo",
         title_comes_back_from_the_event_and_from_get_media_info},
        {"VolumeAndMuteRoundTrip", volume_and_mute_round_trip},
        {"PauseSeekStopWithTheirEvents", pause_seek_stop_with_their_events},
        {"RejectedActionReportsTheRenderersErrorCode",
         rejected_action_reports_the_renderers_error_code},
        {"ByebyeLosesTheRendererAndDropsPendingRequests",
         byebye_loses_the_renderer_and_drops_pending_requests},
        {"StopsCleanlyAndLeavesNothingBehind", stops_cleanly_and_leaves_nothing_behind},
    };
    for (const auto &step : kSteps) {
        SCOPED_TRACE(step.name);
        step.run();
        if (HasFatalFailure()) return;
    }
}

}  // namespace
