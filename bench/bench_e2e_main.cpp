/*
 * bench_e2e: GetVolume round trips against a real renderer, through the
 * library, through GUPnP directly, as a raw SOAP POST and through the
 * external peers (control points of other stacks, e2e_external.h),
 * interleaved in one run, with the process CPU each request cost; the time
 * from start to found; SetAVTransportURI and Play until the renderer says
 * PLAYING; and the resident memory of `renderctl watch` following simulated
 * renderers. Prints one JSON object per line on standard output.
 *
 *   bench_e2e --renderer gmediarender|rygel [--requests N] [--found-runs N]
 *             [--plays N] [--peer NAME=COMMAND]...
 *             [--simulated N --simulator PATH [--sim-rate MS]] [--settle MS]
 *                                  (N simulated renderers beside it, eventing every MS;
 *                                   timing starts MS after all are found; --settle
 *                                   alone waits as long with none, for comparison)
 *             [--only rendercli|gupnp|raw_soap]   (one path alone, for profiling)
 *   bench_e2e --watch-rss --renderctl PATH --simulator PATH [--renderers N]
 *                                  (N up to 128: past 64 from the veth end, so --veth)
 *   bench_e2e --events-only SECONDS --simulated N --simulator PATH --sim-rate MS [--settle MS]
 *                                  (no real renderer: the client's CPU per event
 *                                   while N simulated renderers event every MS)
 *   bench_e2e --found-probe UDN          (internal: one timed start)
 *
 * Refuses to run outside a private network namespace: start it through
 * tests/netns/run-in-netns.sh (--veth for gmediarender).
 */
#include <glib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_external.h"
#include "e2e_peers.h"
#include "e2e_renderers.h"
#include "e2e_stats.h"
#include "interop_harness.h"
#include "media_server.h"
#include "rendercli.h"
#include "sim_netns_guard.h"
#include "tone_wav.h"

using namespace rcbench;
using namespace interop;

namespace {

constexpr int kRequestTimeoutMs = 5000;
// A run stops early after this many failures in a row: the renderer is gone.
constexpr int kMaxFailuresInARow = 20;
// GetVolume requests go in this many blocks: the in-process paths
// interleaved request by request, each external peer (a process of its own)
// for a block at a time, in an order that rotates from block to block.
constexpr int kBlocks = 5;
constexpr int kPeerTimeoutMs = 120000;
constexpr int kPlayTimeoutMs = 10000;

struct options {
    std::string renderer;
    int requests = 500;
    int found_runs = 5;
    bool watch_rss = false;
    std::string renderctl, simulator;
    int renderers = 10;
    std::string probe_udn;
    std::string only;  // one path alone; empty: all three, interleaved
    int plays = 3;
    int simulated = 0;
    int sim_rate_ms = 0;        // how often each simulated renderer events; 0: never
    int settle_ms = 3000;       // after all are found: subscriptions, first events
    bool settle_given = false;  // --settle: also without simulated renderers
    int events_seconds = 0;     // --events-only: the length of the measured window
    std::vector<external_peer> peers;
};

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: bench_e2e --renderer gmediarender|rygel [--requests N] [--found-runs N]\n"
        "                 [--plays N] [--peer NAME=COMMAND]... [--only rendercli|gupnp|raw_soap]\n"
        "                 [--simulated N --simulator PATH [--sim-rate MS]] [--settle MS]\n"
        "       bench_e2e --watch-rss --renderctl PATH --simulator PATH [--renderers N]\n"
        "       bench_e2e --events-only SECONDS --simulated N --simulator PATH --sim-rate MS\n"
        "                 [--settle MS]\n");
    std::exit(2);
}

options parse(int argc, char **argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--renderer")
            o.renderer = value();
        else if (a == "--requests")
            o.requests = std::atoi(value().c_str());
        else if (a == "--found-runs")
            o.found_runs = std::atoi(value().c_str());
        else if (a == "--watch-rss")
            o.watch_rss = true;
        else if (a == "--renderctl")
            o.renderctl = value();
        else if (a == "--simulator")
            o.simulator = value();
        else if (a == "--renderers")
            o.renderers = std::atoi(value().c_str());
        else if (a == "--found-probe")
            o.probe_udn = value();
        else if (a == "--only")
            o.only = value();
        else if (a == "--plays")
            o.plays = std::atoi(value().c_str());
        else if (a == "--simulated")
            o.simulated = std::atoi(value().c_str());
        else if (a == "--sim-rate")
            o.sim_rate_ms = std::atoi(value().c_str());
        else if (a == "--settle") {
            o.settle_ms = std::atoi(value().c_str());
            o.settle_given = true;
        } else if (a == "--events-only")
            o.events_seconds = std::atoi(value().c_str());
        else if (a == "--peer") {
            external_peer p;
            if (!parse_external_peer(value(), &p)) usage();
            o.peers.push_back(p);
        } else
            usage();
    }
    if (o.requests < 1 || o.requests > 100000 || o.found_runs < 0 || o.found_runs > 100 ||
        o.renderers < 1 || o.renderers > 500 || o.plays < 0 || o.plays > 20 || o.peers.size() > 8 ||
        o.simulated < 0 || o.simulated > 500 || (o.simulated > 0 && o.simulator.empty()) ||
        o.sim_rate_ms < 0 || o.sim_rate_ms > 3600000 || o.settle_ms < 0 || o.settle_ms > 600000 ||
        o.events_seconds < 0 || o.events_seconds > 600 ||
        (o.events_seconds > 0 && (o.simulated < 1 || o.sim_rate_ms < 1)))
        usage();
    return o;
}

std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
}

void print_summary(const options &o, const char *method, const summary &s, int errors,
                   double cpu_us, long turns) {
    const double requests = double(s.count + size_t(errors));
    std::printf("{\"kind\": \"getvolume\", \"renderer\": %s, \"method\": \"%s\", \"count\": %zu, "
                "\"errors\": %d, \"median_us\": %.1f, \"p99_us\": %.1f, \"mean_us\": %.1f, "
                "\"min_us\": %.1f, \"max_us\": %.1f, \"cpu_us_each\": %.1f, "
                "\"loop_turns_each\": %.2f, \"simulated\": %d}\n",
                json_text(o.renderer).c_str(), method, s.count, errors, s.median_us, s.p99_us,
                s.mean_us, s.min_us, s.max_us, s.count ? cpu_us / double(s.count) : 0.0,
                requests > 0 ? double(turns) / requests : 0.0, o.simulated);
}

// Turns of the default context's loop: each one polls once.
long g_loop_turns = 0;
GPollFunc g_system_poll = nullptr;

gint counting_poll(GPollFD *fds, guint n, gint timeout) {
    ++g_loop_turns;
    return g_system_poll(fds, n, timeout);
}

// An external peer's own result line, passed on with what it answered.
void print_external(const std::string &renderer, const std::string &peer, const char *kind,
                    const std::string &result) {
    std::printf("{\"kind\": \"%s\", \"renderer\": %s, \"method\": %s, \"result\": %s}\n", kind,
                json_text(renderer).c_str(), json_text(peer).c_str(), result.c_str());
    std::fflush(stdout);
}

long long cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// One process: start the library, time the found callback, stop.
int found_probe(const std::string &udn) {
    library_peer lib;
    const long long t0 = now_ns();
    if (!lib.start()) return 3;
    const bool found = lib.wait_found(udn, 5000);
    const long long t1 = now_ns();
    lib.stop(5000);
    if (!found) return 4;
    std::printf("%.3f\n", double(t1 - t0) / 1e6);
    return 0;
}

// Runs found probes in fresh processes, one after another: the library
// reports a renderer only once per process.
std::vector<double> found_times(const std::string &udn, int runs, int *failures) {
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        int fds[2];
        if (pipe(fds) != 0) break;
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl("/proc/self/exe", "bench_e2e", "--found-probe", udn.c_str(), nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buffer[64] = {};
        ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            out.push_back(std::atof(buffer));
        else
            ++*failures;
        spin_for(200);  // let the renderer forget the last probe's subscriptions
    }
    return out;
}

// SetAVTransportURI and Play until PLAYING, through every contender in
// turn, each run in a rotated order; the renderer plays a short tone from
// a media server on the library's own link.
void play_runs(const options &o, const renderer_process &r, library_peer &lib, gupnp_peer &direct) {
    std::string error;
    const std::string wav = r.dir + "/tone.wav";
    media_server *media = nullptr;
    const char *path = nullptr;
    if (!renderctl::write_tone_wav(wav, 5, 8000, 440.0, error) ||
        !(media = media_server_start(lib.local_address.c_str(), 0)) ||
        !(path = media_server_add_file(media, wav.c_str(), "audio/x-wav"))) {
        std::fprintf(stderr, "bench_e2e: no media to play (%s)\n", error.c_str());
        if (media) media_server_free(media);
        return;
    }
    const std::string uri =
        "http://" + lib.local_address + ":" + std::to_string(media_server_port(media)) + path;
    const size_t contenders = 2 + o.peers.size();
    std::vector<std::vector<long long>> times(contenders);
    std::vector<int> failures(contenders, 0);
    for (int run = 0; run < o.plays; ++run)
        for (size_t k = 0; k < contenders; ++k) {
            const size_t c = (size_t(run) + k) % contenders;
            const long long t0 = now_ns();
            if (c >= 2) {
                const external_peer &p = o.peers[c - 2];
                print_external(o.renderer, p.name, "peer_play",
                               run_external_peer(
                                   p,
                                   {"play", direct.location, uri, std::to_string(kPlayTimeoutMs)},
                                   kPeerTimeoutMs));
            } else if (c == 0 ? lib.play(uri, kPlayTimeoutMs) : direct.play(uri, kPlayTimeoutMs)) {
                times[c].push_back(now_ns() - t0);
            } else {
                ++failures[c];
            }
            spin_for(300);  // the renderer settles into STOPPED
        }
    static const char *const kNames[] = {"rendercli", "gupnp"};
    for (size_t c = 0; c < 2; ++c) {
        const summary s = summarize(times[c]);
        std::printf("{\"kind\": \"play\", \"renderer\": %s, \"method\": \"%s\", \"count\": %zu, "
                    "\"errors\": %d, \"median_ms\": %.1f, \"max_ms\": %.1f}\n",
                    json_text(o.renderer).c_str(), kNames[c], s.count, failures[c],
                    s.median_us / 1000.0, s.max_us / 1000.0);
    }
    std::fflush(stdout);
    media_server_free(media);
}

int round_trips(const options &o) {
    renderer_process r;
    std::string error;
    if (!start_renderer(o.renderer, r, &error)) {
        std::fprintf(stderr, "bench_e2e: %s\n", error.c_str());
        stop_renderer(r);
        return 1;
    }

    // Simulated renderers on lo beside the real one, so that the library
    // holds (and is subscribed to) that many more.
    child_process sim;
    std::string sim_dir;
    if (o.simulated > 0) {
        sim_dir = make_temp_dir("rendercli-bench-sim");
        const std::string log = sim_dir + "/simulator.log", count = std::to_string(o.simulated);
        if (!sim.start({o.simulator, "--count", count, "--interface", "lo", "--rate",
                        std::to_string(o.sim_rate_ms)},
                       {}, {}, log, true) ||
            !spin_until([&] { return read_file(log).find("ready " + count) != std::string::npos; },
                        30000)) {
            std::fprintf(stderr, "bench_e2e: the simulator did not come up; log in %s\n",
                         log.c_str());
            stop_renderer(r);
            return 1;
        }
    }
    struct simulator_stop {
        child_process &sim;
        const std::string &dir;
        ~simulator_stop() {
            if (dir.empty()) return;
            sim.say("quit");
            sim.stop(SIGTERM, 5000);
            if (!std::getenv("RENDERCLI_BENCH_KEEP")) remove_tree(dir);
        }
    } stop_sim{sim, sim_dir};

    int found_failures = 0;
    std::vector<double> found = found_times(r.udn, o.found_runs, &found_failures);
    std::vector<long long> found_ns;
    for (double ms : found) found_ns.push_back(static_cast<long long>(ms * 1e6));
    const summary f = summarize(found_ns);
    std::printf("{\"kind\": \"found\", \"renderer\": %s, \"count\": %zu, \"errors\": %d, "
                "\"median_ms\": %.1f, \"max_ms\": %.1f, \"min_ms\": %.1f}\n",
                json_text(o.renderer).c_str(), f.count, found_failures, f.median_us / 1000.0,
                f.max_us / 1000.0, f.min_us / 1000.0);
    std::fflush(stdout);

    library_peer lib;
    gupnp_peer direct;
    raw_peer raw;
    if (!lib.start() || !lib.wait_found(r.udn, 10000)) {
        std::fprintf(stderr, "bench_e2e: the library did not find %s\n", r.udn.c_str());
        lib.stop(5000);
        stop_renderer(r);
        return 1;
    }
    if (!direct.start(lib.interface_name, r.udn, 10000, &error) ||
        !raw.start(direct.control_url, direct.service_type)) {
        std::fprintf(stderr, "bench_e2e: %s (control URL %s)\n", error.c_str(),
                     direct.control_url.c_str());
        lib.stop(5000);
        stop_renderer(r);
        return 1;
    }
    if (o.simulated > 0) {
        const bool all = run_until([&] { return lib.found_count() >= o.simulated + 1; }, 30000);
        spin_for(o.settle_ms);
        std::printf("{\"kind\": \"simulated\", \"renderer\": %s, \"renderers\": %d, \"found\": %d, "
                    "\"rate_ms\": %d}\n",
                    json_text(o.renderer).c_str(), o.simulated, lib.found_count(), o.sim_rate_ms);
        if (!all)
            std::fprintf(stderr, "bench_e2e: the library found %d of %d simulated renderers\n",
                         lib.found_count() - 1, o.simulated);
    } else if (o.settle_given) {
        spin_for(o.settle_ms);  // the renderer's first events, as with simulated ones
    }
    g_system_poll = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, counting_poll);
    std::fprintf(stderr, "bench_e2e: %s %s on %s, control URL %s\n", o.renderer.c_str(),
                 r.udn.c_str(), lib.interface_name.c_str(), direct.control_url.c_str());

    // Each path once before timing: connections, caches, lazy set-up.
    int volume = -1;
    lib.get_volume(kRequestTimeoutMs, &volume);
    direct.get_volume(kRequestTimeoutMs, &volume);
    raw.get_volume(kRequestTimeoutMs, &volume);
    const bool closes = raw.server_closes(2000);

    // The external peers find the renderer by their own search, one run
    // each in turn.
    const std::string found_timeout = "10000";
    for (int run = 0; run < o.found_runs; ++run)
        for (size_t k = 0; k < o.peers.size(); ++k) {
            const external_peer &p = o.peers[(run + k) % o.peers.size()];
            print_external(o.renderer, p.name, "peer_found",
                           run_external_peer(p, {"found", r.udn, found_timeout}, kPeerTimeoutMs));
        }

    static const char *const kNames[] = {"rendercli", "gupnp", "raw_soap"};
    std::vector<long long> times[3];
    long long cpu[3] = {0, 0, 0};
    long turns[3] = {0, 0, 0};
    int errors[3] = {0, 0, 0};
    int in_a_row = 0;
    const int per_block = (o.requests + kBlocks - 1) / kBlocks;
    for (int block = 0; block < kBlocks && in_a_row < kMaxFailuresInARow; ++block) {
        for (int round = block * per_block;
             round < std::min(o.requests, (block + 1) * per_block) && in_a_row < kMaxFailuresInARow;
             ++round) {
            // Each path takes each place in the round equally often.
            for (int k = 0; k < 3; ++k) {
                const int path = (round + k) % 3;
                if (!o.only.empty() && o.only != kNames[path]) continue;
                const long turns0 = g_loop_turns;
                const long long c0 = cpu_ns();
                const long long t0 = now_ns();
                bool ok = false;
                if (path == 0)
                    ok = lib.get_volume(kRequestTimeoutMs, &volume);
                else if (path == 1)
                    ok = direct.get_volume(kRequestTimeoutMs, &volume);
                else
                    ok = raw.get_volume(kRequestTimeoutMs, &volume);
                const long long t1 = now_ns();
                cpu[path] += cpu_ns() - c0;
                turns[path] += g_loop_turns - turns0;
                if (ok) {
                    times[path].push_back(t1 - t0);
                    in_a_row = 0;
                } else {
                    ++errors[path];
                    ++in_a_row;
                }
            }
        }
        if (!o.only.empty() || direct.location.empty()) continue;
        const std::string count =
            std::to_string(std::min(per_block, o.requests - block * per_block));
        for (size_t k = 0; k < o.peers.size(); ++k) {
            const external_peer &p = o.peers[(block + k) % o.peers.size()];
            print_external(
                o.renderer, p.name, "peer_getvolume",
                run_external_peer(p, {"getvolume", direct.location, count}, kPeerTimeoutMs));
        }
    }
    for (int p = 0; p < 3; ++p)
        if (o.only.empty() || o.only == kNames[p])
            print_summary(o, kNames[p], summarize(times[p]), errors[p], double(cpu[p]) / 1e3,
                          turns[p]);
    std::printf("{\"kind\": \"connection\", \"renderer\": %s, \"server_closes\": %s}\n",
                json_text(o.renderer).c_str(), closes ? "true" : "false");
    std::fflush(stdout);

    if (o.only.empty() && o.plays > 0) play_runs(o, r, lib, direct);

    lib.stop(5000);
    stop_renderer(r);
    return in_a_row < kMaxFailuresInARow ? 0 : 1;
}

// Pss and Private_Dirty of a process, in KiB, from smaps_rollup: what it
// costs beside the libraries it shares with others.
bool shared_view_kib(pid_t pid, long *pss, long *private_dirty) {
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    auto field = [&](const char *name, long *out) {
        const size_t at = text.find(std::string("\n") + name + ":");
        if (at == std::string::npos) return false;
        *out = std::atol(text.c_str() + at + std::strlen(name) + 2);
        return true;
    };
    return field("Pss", pss) && field("Private_Dirty", private_dirty);
}

// Simulated renderers, at most 64 from one address (the most the library
// admits from one host): the first 64 on lo, the rest from the veth end vB
// (run-in-netns.sh --veth), each farm with UDNs of its own.
struct sim_farms {
    static constexpr int kPerHost = 64;
    static constexpr int kMax = 2 * kPerHost;
    struct farm {
        child_process sim;
        std::string log;
        int count = 0;
    } farms[2];

    bool start(const std::string &simulator, int total, const std::string &dir) {
        static const char *const kInterfaces[2] = {"lo", "vB"};
        farms[0].count = std::min(total, kPerHost);
        farms[1].count = total - farms[0].count;
        for (int k = 0; k < 2; ++k) {
            farm &f = farms[k];
            if (f.count == 0) continue;
            const std::string count = std::to_string(f.count);
            f.log = dir + "/simulator-" + kInterfaces[k] + ".log";
            if (!f.sim.start({simulator, "--count", count, "--interface", kInterfaces[k],
                              "--udn-prefix", std::string("uuid:bench-") + kInterfaces[k] + "-"},
                             {}, {}, f.log, true) ||
                !spin_until(
                    [&] { return read_file(f.log).find("ready " + count) != std::string::npos; },
                    60000)) {
                std::fprintf(stderr, "bench_e2e: the simulator on %s did not come up; log in %s\n",
                             kInterfaces[k], f.log.c_str());
                stop();
                return false;
            }
        }
        return true;
    }
    void say_all(const std::string &line) {
        for (farm &f : farms)
            if (f.count) f.sim.say(line);
    }
    void stop() {
        say_all("quit");
        for (farm &f : farms)
            if (f.count) f.sim.stop(SIGTERM, 5000);
    }
    // The simulators' resident memory together, for scale.
    bool memory_kib(long *rss) const {
        *rss = 0;
        for (const farm &f : farms) {
            long r = 0, peak = 0;
            if (f.count && !f.sim.memory_kib(&r, &peak)) return false;
            *rss += r;
        }
        return true;
    }
};

// Resident memory of `renderctl watch` once it has reported every
// simulated renderer, and the simulator's own for scale.
int watch_rss(const options &o) {
    if (o.renderctl.empty() || o.simulator.empty()) usage();
    if (o.renderers > sim_farms::kMax) {
        std::fprintf(stderr, "bench_e2e: --watch-rss follows at most %d renderers\n",
                     sim_farms::kMax);
        return 2;
    }
    const std::string dir = make_temp_dir("rendercli-bench-rss");
    sim_farms sims;
    child_process watch;
    const std::string watch_log = dir + "/watch.log";
    int status = 1;
    if (!sims.start(o.simulator, o.renderers, dir)) {
        std::fprintf(stderr, "bench_e2e: the simulators did not start\n");
    } else if (!watch.start({o.renderctl, "watch", "--for", "180"}, {}, {}, watch_log)) {
        std::fprintf(stderr, "bench_e2e: renderctl did not start\n");
    } else {
        auto found_lines = [&] {
            const std::string text = read_file(watch_log);
            int n = 0;
            for (size_t at = 0; (at = text.find("found", at)) != std::string::npos; ++at)
                if (at == 0 || text[at - 1] == '\n') ++n;
            return n;
        };
        const long long t0 = now_ms();
        const bool all = spin_until([&] { return found_lines() >= o.renderers; }, 60000);
        const long long t1 = now_ms();
        spin_for(2000 + 10 * o.renderers);  // subscriptions and their first events
        long rss = 0, peak = 0, sim_rss = 0, pss = 0, dirty = 0;
        if (all && watch.memory_kib(&rss, &peak) && sims.memory_kib(&sim_rss) &&
            shared_view_kib(watch.pid(), &pss, &dirty)) {
            std::printf(
                "{\"kind\": \"watch_rss\", \"renderers\": %d, \"found\": %d, "
                "\"all_found_ms\": %lld, \"rss_kib\": %ld, \"peak_kib\": %ld, "
                "\"pss_kib\": %ld, \"private_dirty_kib\": %ld, \"simulator_rss_kib\": %ld}\n",
                o.renderers, found_lines(), t1 - t0, rss, peak, pss, dirty, sim_rss);
            status = 0;
            // The whole map, mapping by mapping, for finding where it goes.
            if (const char *keep = std::getenv("RENDERCLI_BENCH_SMAPS")) {
                std::ofstream(keep) << read_file("/proc/" + std::to_string(watch.pid()) + "/smaps");
            }
        } else {
            std::fprintf(stderr, "bench_e2e: renderctl watch saw %d of %d renderers; log in %s\n",
                         found_lines(), o.renderers, watch_log.c_str());
        }
    }
    watch.stop(SIGINT, 5000);
    sims.stop();
    if (status == 0 && !std::getenv("RENDERCLI_BENCH_KEEP")) remove_tree(dir);
    return status;
}

// The events the simulator has sent so far: its "stats" answer, read from
// its log. -1 when it does not answer in time.
long simulator_events(child_process &sim, const std::string &log) {
    auto last_count = [&](size_t *answers) {
        const std::string text = read_file(log);
        long count = -1;
        *answers = 0;
        for (size_t at = 0; (at = text.find("\nevents ", at)) != std::string::npos; ++at) {
            ++*answers;
            count = std::atol(text.c_str() + at + 8);
        }
        return count;
    };
    size_t before = 0, now = 0;
    last_count(&before);
    if (!sim.say("stats")) return -1;
    long count = -1;
    if (!spin_until(
            [&] {
                count = last_count(&now);
                return now > before;
            },
            5000))
        return -1;
    return count;
}

// User and system CPU of this process so far, in ns.
void user_system_ns(long long *user, long long *system) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    *user = ru.ru_utime.tv_sec * 1000000000LL + ru.ru_utime.tv_usec * 1000LL;
    *system = ru.ru_stime.tv_sec * 1000000000LL + ru.ru_stime.tv_usec * 1000LL;
}

// The measured stretch: the loop blocks in poll as an application's does,
// and wakes only for what the network brings. Its own function, so that a
// profiler can collect inside it alone.
// Returns the turns of the loop taken.
__attribute__((noinline)) long events_window(int ms) {
    bool expired = false;
    g_timeout_add(
        guint(ms),
        [](gpointer flag) -> gboolean {
            *static_cast<bool *>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    long turns = 0;
    while (!expired) {
        g_main_context_iteration(nullptr, TRUE);
        ++turns;
    }
    return turns;
}

// The client's CPU per event with N simulated renderers eventing every MS
// (alternately an AVTransport and a RenderingControl LastChange): process
// CPU over the window divided by the NOTIFYs the simulator sent in it.
int event_cost(const options &o) {
    if (o.simulated > sim_farms::kMax) {
        std::fprintf(stderr, "bench_e2e: --events-only takes at most %d renderers\n",
                     sim_farms::kMax);
        return 2;
    }
    const std::string dir = make_temp_dir("rendercli-bench-events");
    sim_farms sims;
    if (!sims.start(o.simulator, o.simulated, dir)) return 1;
    auto events_sent = [&] {
        long sum = 0;
        for (auto &f : sims.farms) {
            if (!f.count) continue;
            const long n = simulator_events(f.sim, f.log);
            if (n < 0) return -1L;
            sum += n;
        }
        return sum;
    };
    library_peer lib;
    int status = 1;
    if (!lib.start()) {
        std::fprintf(stderr, "bench_e2e: the library did not start\n");
    } else {
        // Those not found in time are not subscribed to and send nothing:
        // the count below is of the events that did come.
        if (!run_until([&] { return lib.found_count() >= o.simulated; }, 60000))
            std::fprintf(stderr, "bench_e2e: the library found %d of %d simulated renderers\n",
                         lib.found_count(), o.simulated);
        spin_for(o.settle_ms);  // subscriptions and their initial events
        sims.say_all("rate " + std::to_string(o.sim_rate_ms));
        events_window(2000);  // up to speed
        const long e0 = events_sent();
        const long v0 = lib.volume_reports();
        long long u0 = 0, s0 = 0, u1 = 0, s1 = 0;
        user_system_ns(&u0, &s0);
        const long long c0 = cpu_ns(), t0 = now_ns();
        const long turns = events_window(o.events_seconds * 1000);
        const long long c1 = cpu_ns(), t1 = now_ns();
        user_system_ns(&u1, &s1);
        const long v1 = lib.volume_reports();
        const long e1 = events_sent();
        sims.say_all("rate 0");
        if (e0 >= 0 && e1 > e0) {
            const double cpu_us = double(c1 - c0) / 1e3, events = double(e1 - e0);
            std::printf(
                "{\"kind\": \"events\", \"renderers\": %d, \"found\": %d, \"rate_ms\": %d, "
                "\"window_ms\": %.0f, \"events_sent\": %ld, \"volume_reports\": %ld, "
                "\"cpu_ms\": %.1f, \"cpu_us_per_event\": %.1f, \"user_us_per_event\": %.1f, "
                "\"system_us_per_event\": %.1f, \"cpu_share\": %.3f, \"loop_turns_per_event\": %.2f}\n",
                o.simulated, lib.found_count(), o.sim_rate_ms, double(t1 - t0) / 1e6, e1 - e0,
                v1 - v0, cpu_us / 1e3, cpu_us / events, double(u1 - u0) / 1e3 / events,
                double(s1 - s0) / 1e3 / events, double(c1 - c0) / double(t1 - t0),
                double(turns) / events);
            std::fflush(stdout);
            status = 0;
        } else {
            std::fprintf(stderr, "bench_e2e: no event count from the simulators; logs in %s\n",
                         dir.c_str());
        }
    }
    lib.stop(5000);
    sims.stop();
    if (status == 0 && !std::getenv("RENDERCLI_BENCH_KEEP")) remove_tree(dir);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    const options o = parse(argc, argv);
    std::string why;
    if (!rcsim::in_private_netns(&why)) {
        std::fprintf(stderr,
                     "bench_e2e: refusing to open sockets here (%s); run it through "
                     "tests/netns/run-in-netns.sh\n",
                     why.c_str());
        return 2;
    }
    if (!o.probe_udn.empty()) return found_probe(o.probe_udn);
    if (o.watch_rss) return watch_rss(o);
    if (o.events_seconds > 0) return event_cost(o);
    if (o.renderer.empty()) usage();
    return round_trips(o);
}
