/*
 * rc_soak: the library under long load, for scripts/soak.sh. It starts the
 * library on lo, waits for the simulated renderers (run in another process
 * of the same network namespace), and drives every renderer through a loop
 * of commands, one outstanding at a time, for the given number of minutes,
 * while the renderers event at their own rate.
 *
 * At the start and every minute it prints one line: resident memory, the
 * tracked allocator's live blocks and bytes, commands sent, outcomes
 * received, requests outstanding, requests that got no outcome within the
 * bound (withdrawn and counted as missing), and the event callbacks seen.
 * Only commands whose outcome is unmistakable are used: the seven that
 * report through `response`, and GetMute, whose MUTE value no event of
 * these renderers carries. Exit status 0 when no outcome went missing.
 *
 *   rc_soak [--renderers N] [--minutes M] [--gap-ms G]
 */
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "interop_harness.h"
#include "rendercli.h"
#include "runtime_services.h"
#include "sim_netns_guard.h"
#include "upnpapi_gupnp.h"

namespace {

constexpr int64_t kMissingAfterUs = 40 * G_USEC_PER_SEC;  // action timeout + retry window, and more

struct Slot {
    std::string udn;
    void *owner = nullptr;  // the outstanding request, or null
    const char *command = "";
    int64_t sent_us = 0;
    int64_t next_us = 0;
    size_t step = 0;
};

struct Counters {
    unsigned long commands = 0, outcomes = 0, failures = 0, missing = 0, refused = 0;
    unsigned long events = 0, found = 0, lost = 0;
} g;

std::map<std::string, Slot> g_slots;
std::map<void *, std::string> g_owner_udn;
uintptr_t g_next_owner = 0x10000;
unsigned g_gap_ms = 200;
int64_t g_start_us = 0;

enum class Command { kSetUrl, kPlay, kSetVolume, kSeek, kGetMute, kSetMute, kPause, kStop };
constexpr Command kLoop[] = {Command::kSetUrl, Command::kPlay,    Command::kSetVolume,
                             Command::kSeek,   Command::kGetMute, Command::kSetMute,
                             Command::kPause,  Command::kStop};
constexpr const char *kNames[] = {"set_url",  "play",     "set_volume", "seek",
                                  "get_mute", "set_mute", "pause",      "stop"};

void complete(void *owner, bool failure) {
    const auto it = g_owner_udn.find(owner);
    if (it == g_owner_udn.end()) return;
    Slot &slot = g_slots[it->second];
    if (slot.owner == owner) {
        slot.owner = nullptr;
        slot.next_us = g_get_monotonic_time() + int64_t(g_gap_ms) * 1000;
    }
    g_owner_udn.erase(it);
    ++g.outcomes;
    if (failure) ++g.failures;
}

void on_found(const char *udn, void *, const char *, const char *) {
    ++g.found;
    if (udn) g_slots[udn].udn = udn;
}
void on_lost(const char *udn) {
    ++g.lost;
    const auto it = udn ? g_slots.find(udn) : g_slots.end();
    if (it == g_slots.end()) return;
    // Requests of a lost renderer are dropped without a report.
    Slot &slot = it->second;
    if (slot.owner) {
        g_owner_udn.erase(slot.owner);
        slot.owner = nullptr;
    }
}
void on_event(const char *, const char *, const char *, const char *) { ++g.events; }
void on_state(const char *, const char *) { ++g.events; }
void on_duration(const char *, const char *) { ++g.events; }
void on_position(const char *, const char *) { ++g.events; }
void on_media(const char *, int, const char *, const char *, const char *, const char *,
              const char *) {
    ++g.events;
}
void on_sink(const char *, const char *, const char *, const char *, const char *) { ++g.events; }
void on_value(const char *udn, const char *what, int) {
    if (udn && what && std::strcmp(what, "MUTE") == 0) {
        const auto it = g_slots.find(udn);
        if (it != g_slots.end() && it->second.owner) complete(it->second.owner, false);
        return;
    }
    ++g.events;
}
void on_response(int op, int, void *owner, const char *, int) { complete(owner, op < 0); }

int issue(Command command, void *owner, const char *udn) {
    switch (command) {
    case Command::kSetUrl:
        return rendercli_set_url(owner, udn, "0", "http://127.0.0.1:9/soak.mp3?n=1&m=2", "1", "0",
                                 "Soak & Track", "Artist", "Album", nullptr, "Genre", "1000",
                                 "0:03:00", "http-get:*:audio/mpeg:*", nullptr, nullptr,
                                 RENDERCLI_CLASS_AUDIO, 0);
    case Command::kPlay: return rendercli_start_playing(owner, udn, "0", 0);
    case Command::kSetVolume: return rendercli_set_volume(owner, udn, "0", "35", 0);
    case Command::kSeek: return rendercli_seek(owner, udn, "0", "0:00:10", 0);
    case Command::kGetMute: return rendercli_get_mute(owner, udn, "0", 0);
    case Command::kSetMute: return rendercli_set_mute(owner, udn, "0", 0, 0);
    case Command::kPause: return rendercli_pause(owner, udn, "0", 0);
    case Command::kStop: return rendercli_stop_playing(owner, udn, "0", 0);
    }
    return -1;
}

gboolean on_tick(gpointer) {
    const int64_t now = g_get_monotonic_time();
    for (auto &[udn, slot] : g_slots) {
        if (slot.udn.empty()) continue;
        if (slot.owner) {
            if (now - slot.sent_us > kMissingAfterUs) {
                // No outcome within the bound: withdraw and count it; the
                // first few are named, to show where outcomes go missing.
                if (rendercli_delete_request(slot.owner) == 0 && ++g.missing <= 5)
                    std::fprintf(stderr, "soak: no outcome for %s on %s after %llds\n",
                                 slot.command, udn.c_str(),
                                 static_cast<long long>((now - slot.sent_us) / G_USEC_PER_SEC));
                g_owner_udn.erase(slot.owner);
                slot.owner = nullptr;
            }
            continue;
        }
        if (now < slot.next_us) continue;
        void *owner = reinterpret_cast<void *>(++g_next_owner);
        const size_t step = slot.step++ % (sizeof kLoop / sizeof kLoop[0]);
        const Command command = kLoop[step];
        slot.command = kNames[step];
        slot.owner = owner;
        slot.sent_us = now;
        g_owner_udn[owner] = udn;
        const int result = issue(command, owner, udn.c_str());
        if (result != 0) {
            ++g.refused;
            g_owner_udn.erase(owner);
            slot.owner = nullptr;
            slot.next_us = now + int64_t(g_gap_ms) * 1000;
            continue;
        }
        ++g.commands;
    }
    return G_SOURCE_CONTINUE;
}

long rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Open descriptors of this process: sockets kept past their connection
// show here long before they show in RSS.
long open_fds() {
    GDir *dir = g_dir_open("/proc/self/fd", 0, nullptr);
    if (!dir) return -1;
    long n = 0;
    while (g_dir_read_name(dir)) ++n;
    g_dir_close(dir);
    return n;
}

void print_line(const char *when) {
    size_t outstanding = 0;
    for (const auto &[udn, slot] : g_slots) outstanding += slot.owner ? 1 : 0;
    std::printf(
        "soak %-5s t=%4llds rss=%ldkB fds=%ld live_blocks=%zu live_bytes=%zu renderers=%zu commands=%lu "
        "outcomes=%lu outstanding=%zu missing=%lu failures=%lu refused=%lu events=%lu found=%lu lost=%lu\n",
        when, static_cast<long long>((g_get_monotonic_time() - g_start_us) / G_USEC_PER_SEC),
        rss_kb(), open_fds(), slab_live_blocks(nullptr), slab_live_bytes(nullptr), g_slots.size(),
        g.commands, g.outcomes, outstanding, g.missing, g.failures, g.refused, g.events, g.found,
        g.lost);
    std::fflush(stdout);
}

gboolean on_minute(gpointer) {
    print_line("every");
    return G_SOURCE_CONTINUE;
}

gboolean on_end(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}

GMainLoop *g_loop = nullptr;

int on_stopped(void *, int) {
    g_main_loop_quit(g_loop);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string why;
    if (!rcsim::in_private_netns(&why)) {
        std::fprintf(stderr, "rc_soak: %s\n", why.c_str());
        return 3;
    }
    size_t renderers = 50;
    double minutes = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--renderers"))
            renderers = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--minutes"))
            minutes = std::strtod(argv[i + 1], nullptr);
        else if (!std::strcmp(argv[i], "--gap-ms"))
            g_gap_ms = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_loop = loop;
    static const char *const interfaces[] = {"lo", nullptr};
    upnpapi_gupnp_set_interfaces(interfaces);
    upnpapi_gupnp_set_action_timeout(5000);
    static const rendercli_callbacks table = {on_found,    on_lost,     on_event, on_state,
                                              on_duration, on_position, on_media, on_value,
                                              on_sink,     on_response};
    if (rendercli_init(&table) != 0) {
        std::fprintf(stderr, "rc_soak: rendercli_init failed\n");
        return 1;
    }
    // A wake-up so that the waits below see time pass.
    const guint wake = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    if (!interop::run_until([&] { return g_slots.size() >= renderers; }, 60 * 1000)) {
        std::fprintf(stderr, "rc_soak: found %zu of %zu renderers\n", g_slots.size(), renderers);
        return 1;
    }
    g_source_remove(wake);
    g_start_us = g_get_monotonic_time();
    print_line("start");

    const guint tick = g_timeout_add(20, on_tick, nullptr);
    const guint minute = g_timeout_add_seconds(60, on_minute, nullptr);
    g_timeout_add(static_cast<guint>(minutes * 60 * 1000), on_end, loop);
    g_main_loop_run(loop);
    g_source_remove(tick);
    g_source_remove(minute);

    // Let the outstanding requests finish (bounded), then the last line.
    const guint wake2 = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    interop::run_until([] { return g_owner_udn.empty(); }, int(kMissingAfterUs / 1000));
    g_source_remove(wake2);
    for (auto &[udn, slot] : g_slots)
        if (slot.owner && rendercli_delete_request(slot.owner) == 0)
            ++g.missing, slot.owner = nullptr;
    print_line("end");
    rendercli_deinit(on_stopped);
    g_main_loop_run(loop);  // until the stop completion
    g_main_loop_unref(loop);
    const bool ok = g.missing == 0 && g.commands == g.outcomes;
    std::printf("soak %s: %lu commands, %lu outcomes, %lu missing\n", ok ? "passed" : "FAILED",
                g.commands, g.outcomes, g.missing);
    return ok ? 0 : 1;
}
