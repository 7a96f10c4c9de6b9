/*
 * bench_gapless: the gap between one track and the next, through the
 * application interface, handed over with SetNextAVTransportURI against
 * started anew (SetAVTransportURI and Play) once the renderer reports
 * STOPPED, on the same renderer in the same run.
 *
 * A run plays N tone files of D seconds each; its gap per change of track
 * is (time from the first PLAYING to the last STOPPED − N·D) / (N − 1),
 * the same measure for both ways, since a renderer that moves on by itself
 * reports no end in between (and some report the change when the next
 * stream is buffered, long before it is heard). Runs of both ways
 * alternate; the medians are printed with their ratio.
 *
 *   bench_gapless [--renderer gmediarender|rygel] [--tracks N]
 *                 [--seconds D] [--runs R]
 *
 * Refuses to run outside a private network namespace; run it through
 * tests/netns/run-in-netns.sh --veth (gmediarender) or without --veth
 * (Rygel, on lo).
 */
#include <glib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interop_harness.h"
#include "renderer_launch.h"
#include "rendercli_app.h"
#include "sim_netns_guard.h"
#include "tone_wav.h"

using namespace interop;

namespace {

struct Run {
    rendercli_app_renderer *renderer = nullptr;
    std::string udn;
    std::vector<std::string> urls;
    bool gapless = false;
    size_t current = 0;
    size_t handed = 0;  // index handed over, 0 for none
    bool ended = false;
    bool failed = false;
    long long first_playing_ms = 0;
    long long last_stopped_ms = 0;
    std::vector<long long> restart_ms;  // STOPPED to PLAYING, started anew
    long long stopped_at_ms = 0;
};
Run g_run;

void done(void *, int status) {
    if (status != 0) {
        std::fprintf(stderr, "bench_gapless: a command failed: %d %s\n", status,
                     rendercli_strerror(status));
        g_run.failed = true;
    }
}

void set_and_play(size_t index) {
    rendercli_app_metadata md{};
    md.protocol_info = "http-get:*:audio/x-wav:*";
    rendercli_app_set_uri(g_run.renderer, g_run.urls[index].c_str(), &md, done, nullptr);
    rendercli_app_play(g_run.renderer, done, nullptr);
}

void hand_over(size_t index) {
    rendercli_app_metadata md{};
    md.protocol_info = "http-get:*:audio/x-wav:*";
    g_run.handed = index;
    rendercli_app_set_next_uri(g_run.renderer, g_run.urls[index].c_str(), &md, done, nullptr);
}

void on_state(void *, rendercli_app_renderer *, rendercli_app_transport_state s) {
    Run &r = g_run;
    if (r.ended || r.urls.empty()) return;
    const long long now = now_ms();
    if (s == RENDERCLI_APP_STATE_PLAYING) {
        if (r.first_playing_ms == 0) {
            r.first_playing_ms = now;
            if (r.gapless && r.urls.size() > 1) hand_over(1);
        } else if (r.stopped_at_ms != 0) {
            r.restart_ms.push_back(now - r.stopped_at_ms);
            r.stopped_at_ms = 0;
        }
    } else if (s == RENDERCLI_APP_STATE_STOPPED && r.first_playing_ms != 0 &&
               r.stopped_at_ms == 0) {
        if (r.current + 1 < r.urls.size() && !r.gapless) {
            r.stopped_at_ms = now;
            set_and_play(++r.current);
        } else {
            r.last_stopped_ms = now;
            r.ended = true;
        }
    }
}

void on_next(void *, rendercli_app_renderer *, const rendercli_app_media_info *info,
             const char *uri) {
    Run &r = g_run;
    if (!r.gapless || info != nullptr || uri != nullptr || r.handed == 0) return;
    r.current = r.handed;
    r.handed = 0;
    if (r.current + 1 < r.urls.size()) hand_over(r.current + 1);
}

rendercli_app_renderer *g_found = nullptr;
std::string g_want;
void on_found(void *, rendercli_app_renderer *r, const rendercli_app_renderer_info *info) {
    if (g_want == info->udn) g_found = r;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One run; the gap per change of track in ms, or a negative value.
double play_run(const std::vector<std::string> &urls, bool gapless, double seconds) {
    g_run = Run{};
    g_run.renderer = g_found;
    g_run.urls = urls;
    g_run.gapless = gapless;
    rendercli_app_events events{};
    events.transport_state = on_state;
    events.next_track = on_next;
    rendercli_app_watch(g_found, &events, nullptr);
    rendercli_app_stop(g_found, nullptr, nullptr);
    spin_for(500);
    set_and_play(0);
    const double budget_ms = (seconds + 5) * 1000.0 * static_cast<double>(urls.size()) + 10000;
    if (!spin_until([] { return g_run.ended || g_run.failed; }, static_cast<int>(budget_ms)) ||
        g_run.failed)
        return -1;
    const double total = static_cast<double>(g_run.last_stopped_ms - g_run.first_playing_ms);
    const double played = seconds * 1000.0 * static_cast<double>(urls.size());
    return (total - played) / static_cast<double>(urls.size() - 1);
}

}  // namespace

int main(int argc, char **argv) {
    std::string which = "gmediarender";
    size_t tracks = 4;
    double seconds = 2;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--renderer"))
            which = argv[i + 1];
        else if (!std::strcmp(argv[i], "--tracks"))
            tracks = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    if (tracks < 2 || tracks > 50 || seconds < 1 || seconds > 60 || runs < 1 || runs > 20) {
        std::fprintf(stderr, "bench_gapless: --tracks 2..50, --seconds 1..60, --runs 1..20\n");
        return 2;
    }
    std::string why;
    if (!rcsim::in_private_netns(&why)) {
        std::fprintf(stderr, "bench_gapless: not in a private network namespace (%s)\n",
                     why.c_str());
        return 2;
    }
    const std::string dir = make_temp_dir("rendercli-bench-gapless");
    child_process proc;
    if (which == "rygel") {
        g_want = start_rygel(proc, dir, "Bench Rygel");
    } else {
        g_want = "uuid:7e1d2c3b-4a59-4f68-8a7b-9c0d1e2f3a4b";
        if (!start_gmediarender(proc, dir, "Bench Renderer", g_want)) g_want.clear();
    }
    if (g_want.empty()) {
        std::fprintf(stderr, "bench_gapless: %s did not start; log in %s\n", which.c_str(),
                     dir.c_str());
        return 1;
    }
    rendercli_app_callbacks cb{on_found, nullptr};
    if (rendercli_app_init(&cb, nullptr) != 0 ||
        !spin_until([] { return g_found != nullptr; }, 15000)) {
        std::fprintf(stderr, "bench_gapless: renderer not found\n");
        proc.stop(SIGTERM, 5000);
        return 1;
    }
    std::vector<std::string> urls;
    for (size_t i = 0; i < tracks; ++i) {
        const std::string wav = dir + "/t" + std::to_string(i) + ".wav";
        std::string error;
        const char *url = nullptr;
        if (!renderctl::write_tone_wav(wav, static_cast<unsigned>(seconds), 8000,
                                       440.0 + 55.0 * double(i), error) ||
            rendercli_app_serve_file(g_found, wav.c_str(), "audio/x-wav", &url) != 0) {
            std::fprintf(stderr, "bench_gapless: cannot serve %s %s\n", wav.c_str(), error.c_str());
            return 1;
        }
        urls.emplace_back(url);
    }
    const bool offered = rendercli_app_renderer_has_action(g_found, "SetNextAVTransportURI");
    std::vector<double> handed, anew, restart;
    for (int r = 0; r < runs; ++r) {
        if (offered) {
            const double g = play_run(urls, true, seconds);
            if (g >= -1000) handed.push_back(g);
        }
        const double g = play_run(urls, false, seconds);
        if (g >= -1000) anew.push_back(g);
        for (long long ms : g_run.restart_ms) restart.push_back(static_cast<double>(ms));
    }
    std::printf("renderer %s, %zu tracks of %.0f s, %d runs each\n", which.c_str(), tracks, seconds,
                runs);
    std::printf("  SetNextAVTransportURI offered: %s\n", offered ? "yes" : "no");
    std::printf("  gap per change, handed over (SetNextAVTransportURI): %.0f ms (median of %zu)\n",
                median(handed), handed.size());
    std::printf("  gap per change, started anew after STOPPED:          %.0f ms (median of %zu)\n",
                median(anew), anew.size());
    std::printf("  STOPPED event to PLAYING event, started anew:        %.0f ms (median of %zu)\n",
                median(restart), restart.size());
    if (!handed.empty() && median(anew) > 0)
        std::printf("  ratio handed over / anew: %.3f\n", median(handed) / median(anew));
    rendercli_app_deinit(nullptr);
    spin_for(300);
    proc.stop(SIGTERM, 5000);
    remove_tree(dir);
    return 0;
}
