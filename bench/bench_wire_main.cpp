/*
 * bench_wire: how a hostile renderer's replies weigh on everyone else.
 * Two simulated renderers in a process of their own (rc_renderer_sim, so
 * that their work is not on the library's loop), the library on lo: the
 * healthy one's volume is asked, one GetVolume after the other for a few
 * seconds, first while the
 * other renderer is idle, then while it answers four queries at a time,
 * each asked again as soon as it ends, with chunked replies whose last
 * chunk is followed by "0\r\n" without end. Measured in each phase: the
 * GetVolume round trips (median, 95th percentile, maximum) and the
 * longest the main loop was held (the largest gap between the ticks of a
 * 5 ms timer, less the 5 ms). One JSON line on stdout.
 *
 *   bench_wire --simulator PATH [--phase-ms MS] [--attack-gap-ms MS]
 *
 * With --attack-gap-ms, each attack query goes again that long after the
 * last one ended (an application's polling pace) instead of at once.
 *
 * Refuses to run outside a private network namespace (scripts/bench.sh
 * runs it through tests/netns/run-in-netns.sh). Nothing here asserts.
 */
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "interop_harness.h"
#include "rendercli.h"
#include "sim_netns_guard.h"
#include "upnpapi_gupnp.h"

namespace {

constexpr const char *kAttacks[] = {"GetMute", "GetTransportInfo", "GetMediaInfo", "GetVolume"};
constexpr int kTickMs = 5;

struct state {
    std::vector<std::string> found;
    int values = 0;  // value callbacks of the healthy renderer
    std::string healthy;
    std::vector<int> ended_tags;
};
state g;

void on_found(const char *udn, void *, const char *, const char *) { g.found.push_back(udn); }
void on_lost(const char *) {}
void on_event(const char *, const char *, const char *, const char *) {}
void on_text(const char *, const char *) {}
void on_media(const char *, int, const char *, const char *, const char *, const char *,
              const char *) {}
void on_value(const char *udn, const char *what, int) {
    if (udn && g.healthy == udn && what && !std::strcmp(what, "VOLUME")) ++g.values;
}
void on_sink(const char *, const char *, const char *, const char *, const char *) {}
void on_response(int, int, void *, const char *, int tag) { g.ended_tags.push_back(tag); }
int on_stopped(void *, int) { return 0; }

struct stall_meter {
    gint64 last = g_get_monotonic_time();
    gint64 longest = 0;
    guint source = g_timeout_add(kTickMs, tick, this);
    ~stall_meter() { g_source_remove(source); }
    static gboolean tick(gpointer data) {
        auto *m = static_cast<stall_meter *>(data);
        const gint64 now = g_get_monotonic_time();
        m->longest = std::max(m->longest, now - m->last - kTickMs * 1000);
        m->last = now;
        return G_SOURCE_CONTINUE;
    }
};

uintptr_t g_owner = 0x1000;
void *next_owner() { return reinterpret_cast<void *>(g_owner += 16); }

int issue(const char *action, const std::string &udn, int tag) {
    void *o = next_owner();
    if (!std::strcmp(action, "GetMute")) return rendercli_get_mute(o, udn.c_str(), "0", tag);
    if (!std::strcmp(action, "GetTransportInfo"))
        return rendercli_get_transport_state(o, udn.c_str(), "0", tag);
    if (!std::strcmp(action, "GetMediaInfo"))
        return rendercli_get_media_info(o, udn.c_str(), "0", tag);
    return rendercli_get_volume(o, udn.c_str(), "0", tag);
}

struct phase {
    std::vector<double> round_trips_ms;
    double stall_ms = 0;
    int hostile_ended = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// GetVolume to the healthy renderer, one after the other, for `phase_ms`; with
// `hostile`, its attack queries kept going all the while, each sent again
// `gap_ms` after the last one ended.
phase run_phase(int phase_ms, const std::string *hostile, int gap_ms) {
    phase out;
    int tags[4] = {0, 0, 0, 0};
    gint64 due[4] = {0, 0, 0, 0};  // when an ended query goes again; 0 while in flight
    int next_tag = 1000;
    if (hostile)
        for (int &t : tags) issue(kAttacks[&t - tags], *hostile, t = next_tag++);
    interop::spin_until([] { return false; }, 200);
    stall_meter meter;
    const gint64 end = g_get_monotonic_time() + gint64(phase_ms) * 1000;
    while (g_get_monotonic_time() < end) {
        const int before = g.values;
        const gint64 asked = g_get_monotonic_time();
        if (rendercli_get_volume(next_owner(), g.healthy.c_str(), "0", 1) != 0) break;
        if (!interop::spin_until([&] { return g.values > before; }, 10000)) break;
        out.round_trips_ms.push_back(double(g_get_monotonic_time() - asked) / 1000.0);
        if (!hostile) continue;
        const gint64 now = g_get_monotonic_time();
        for (int k = 0; k < 4; ++k) {
            if (!due[k]) {
                if (std::find(g.ended_tags.begin(), g.ended_tags.end(), tags[k]) ==
                    g.ended_tags.end())
                    continue;
                ++out.hostile_ended;
                due[k] = now + gint64(gap_ms) * 1000;
            }
            if (now < due[k]) continue;
            due[k] = 0;
            issue(kAttacks[k], *hostile, tags[k] = next_tag++);
        }
    }
    out.stall_ms = double(meter.longest) / 1000.0;
    return out;
}

void print_phase(const char *name, const phase &p, bool last) {
    std::printf("\"%s\": {\"requests\": %zu, \"median_ms\": %.3f, \"p95_ms\": %.3f, "
                "\"max_ms\": %.3f, \"stall_ms\": %.3f, \"hostile_replies_ended\": %d}%s",
                name, p.round_trips_ms.size(), percentile(p.round_trips_ms, 0.5),
                percentile(p.round_trips_ms, 0.95),
                p.round_trips_ms.empty()
                    ? 0.0
                    : *std::max_element(p.round_trips_ms.begin(), p.round_trips_ms.end()),
                p.stall_ms, p.hostile_ended, last ? "" : ", ");
}

// The simulator's output so far.
std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The UDN of renderer `index` in the simulator's "renderer I UDN LOCATION"
// lines; empty when not (yet) there.
std::string udn_of(const std::string &log, int index) {
    const std::string key = "renderer " + std::to_string(index) + " ";
    const size_t at = log.find(key);
    if (at == std::string::npos) return std::string();
    const size_t from = at + key.size();
    return log.substr(from, log.find(' ', from) - from);
}

}  // namespace

int main(int argc, char **argv) {
    int phase_ms = 5000;
    int gap_ms = 0;
    std::string simulator;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--phase-ms")) phase_ms = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--simulator")) simulator = argv[i + 1];
        if (!std::strcmp(argv[i], "--attack-gap-ms")) gap_ms = std::atoi(argv[i + 1]);
    }
    std::string why;
    if (simulator.empty()) {
        std::fprintf(stderr,
                     "usage: bench_wire --simulator PATH [--phase-ms MS] [--attack-gap-ms MS]\n");
        return 2;
    }
    if (!rcsim::in_private_netns(&why)) {
        std::fprintf(stderr, "bench_wire: not in a private network namespace: %s\n", why.c_str());
        return 2;
    }
    char dir_template[] = "/tmp/rendercli-bench-wire.XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (!dir) return 1;
    const std::string log = std::string(dir) + "/simulator.log";
    interop::child_process sim;
    if (!sim.start({simulator, "--count", "2", "--interface", "lo", "--name", "Bench"}, {}, {}, log,
                   true)) {
        std::fprintf(stderr, "bench_wire: cannot start %s\n", simulator.c_str());
        return 1;
    }
    if (!interop::spin_until([&] { return read_file(log).find("ready 2") != std::string::npos; },
                             20000)) {
        std::fprintf(stderr, "bench_wire: the simulator did not get ready\n");
        return 1;
    }
    const std::string text = read_file(log);
    g.healthy = udn_of(text, 0);
    const std::string hostile = udn_of(text, 1);
    static const char *const interfaces[] = {"lo", nullptr};
    upnpapi_gupnp_set_interfaces(interfaces);
    upnpapi_gupnp_set_action_timeout(3000);
    static const rendercli_callbacks table = {on_found, on_lost,  on_event, on_text, on_text,
                                              on_text,  on_media, on_value, on_sink, on_response};
    if (rendercli_init(&table) != 0) return 1;
    const auto has = [](const std::string &udn) {
        return std::find(g.found.begin(), g.found.end(), udn) != g.found.end();
    };
    if (!interop::spin_until([&] { return has(g.healthy) && has(hostile); }, 20000)) {
        std::fprintf(stderr, "bench_wire: the renderers were not found\n");
        return 1;
    }
    // Subscriptions and first events settle.
    interop::spin_until([] { return false; }, 2000);
    const phase idle = run_phase(phase_ms, nullptr, 0);
    for (const char *action : kAttacks)
        sim.say(std::string("endlesstrailer 1 ") + action + " 1000000");
    interop::spin_until([] { return false; }, 300);
    const phase attack = run_phase(phase_ms, &hostile, gap_ms);
    sim.say("clear 1");
    std::printf("{\"bench\": \"wire_attack\", \"attack_gap_ms\": %d, ", gap_ms);
    print_phase("idle", idle, false);
    print_phase("endless_trailer", attack, true);
    std::printf("}\n");
    std::fflush(stdout);
    rendercli_deinit(on_stopped);
    interop::spin_until([] { return false; }, 1000);
    sim.stop(SIGTERM, 5000);
    std::remove(log.c_str());
    rmdir(dir);
    return 0;
}
