/*
 * The core on the stack double (see core_harness.h).
 */
#include "core_harness.h"

#include <cstdio>
#include <cstdlib>

#include "rendercli.h"
#include "runtime_services.h"
#include "stack_double.h"
#include "virtual_clock.h"

namespace rcbench {

namespace {

// Drives the library against a stack double and a virtual clock, with callbacks that only count.
// start() resets both doubles, initialises the library and announces one renderer per UDN; stop()
// loses them all, shuts the library down and completes what is still outstanding.
// rebuild_if_full() is a stop() followed by a start(), so UDNs survive it while device handles do
// not. The counters belong to the file and not to a session, and neither start() nor stop() clears
// them.
callback_counts g_counts;

void on_found(const char *, void *, const char *, const char *) { ++g_counts.found; }
void on_lost(const char *) { ++g_counts.lost; }
void on_event(const char *, const char *, const char *, const char *) { ++g_counts.event; }
void on_state(const char *, const char *) { ++g_counts.trans_state; }
void on_duration(const char *, const char *) { ++g_counts.trans_duration; }
void on_position(const char *, const char *) { ++g_counts.position; }
void on_media(const char *, int, const char *, const char *, const char *, const char *,
              const char *) {
    ++g_counts.media_info;
}
void on_value(const char *, const char *, int) { ++g_counts.render_value; }
void on_sink(const char *, const char *, const char *, const char *, const char *) {
    ++g_counts.sink_protocol_info;
}
void on_response(int, int, void *, const char *, int) { ++g_counts.response; }

constexpr rendercli_callbacks kCounting = {on_found,    on_lost,  on_event, on_state, on_duration,
                                           on_position, on_media, on_value, on_sink,  on_response};

constexpr int64_t kEpoch = 1'700'000'000;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(2);
}

}  // namespace

callback_counts &counts() { return g_counts; }
void reset_counts() { g_counts = callback_counts{}; }

std::string udn_for(size_t index) {
    // A fixed mixing of the index into 128 bits, printed as a UUID.
    uint64_t a = 0x9e3779b97f4a7c15ull * (index + 1);
    uint64_t b = (a ^ (a >> 29)) * 0xbf58476d1ce4e5b9ull;
    char text[64];
    // Index 0 gives a = 0x9e3779b97f4a7c15, so its text begins "uuid:9e3779b9-7f4a-4". The shift
    // by 52 leaves only 12 bits and needs no mask, unlike the middle fields.
    std::snprintf(text, sizeof text, "uuid:%08x-%04x-4%03x-8%03x-%012llx",
                  static_cast<unsigned>(a >> 32), static_cast<unsigned>(a >> 16) & 0xffff,
                  static_cast<unsigned>(b >> 52), static_cast<unsigned>(b >> 40) & 0xfff,
                  static_cast<unsigned long long>(b & 0xffffffffffffull));
    return text;
}

core_session::core_session(size_t renderers) : renderers_(renderers) {
    for (size_t i = 0; i < renderers_; ++i) udns_.push_back(udn_for(i));
    start();
}

core_session::~core_session() { stop(); }

void core_session::start() {
    sd_reset();
    vclock_reset(kEpoch);
    if (rendercli_init(&kCounting) != 0) fail("rendercli_init on the double failed");
    devices_.clear();
    for (size_t i = 0; i < renderers_; ++i) {
        void *device = sd_device_new();
        char location[80];
        std::snprintf(location, sizeof location, "http://192.0.2.%zu:%zu/description.xml",
                      1 + i % 250, 49152 + i);
        sd_announce(device, udns_[i].c_str(), "Living Room", location, nullptr);
        devices_.push_back(device);
    }
    size_t listed = 0;
    // Counts the library's own list, not the announcements made, so a renderer that was refused or
    // merged with another ends the run here.
    for (renderer_device *r = g_device_list; r; r = r->next) ++listed;
    if (listed != renderers_) fail("not every renderer was recorded");
}

void core_session::stop() {
    // Records are released only by a loss while running.
    for (void *device : devices_) sd_lose(device);
    if (g_device_list != nullptr) fail("renderer records left after every loss");
    rendercli_deinit(nullptr);
    // Actions still outstanding complete as a stopping stack completes them.
    for (size_t i = 0; i < sd_action_count(); ++i) {
        const sd_action *a = sd_action_at(i);
        if (a->accepted && !a->completed) sd_complete(i, -1003, nullptr);
    }
    vclock_run_all(600);
    for (size_t i = 0; i < sd_stop_calls(); ++i)
        if (sd_stop_pending(i)) sd_finish_stop(i);
    devices_.clear();
    // misuse() starts from misuse_seen_, so this adds to the text of earlier starts. It has to
    // come before the double is reset.
    misuse_seen_ = misuse();
    sd_reset();
}

bool core_session::rebuild_if_full(size_t limit) {
    // Exactly `limit` actions are still allowed: with a limit of 1000 the rebuild comes at 1001.
    if (sd_action_count() <= limit) return false;
    stop();
    start();
    return true;
}

std::string core_session::misuse() const {
    std::string out = misuse_seen_;
    if (sd_misuse_count() != 0) out += std::string("stack double: ") + sd_last_misuse();
    if (vclock_misuse_count() != 0) out += std::string(" virtual clock: ") + vclock_last_misuse();
    return out;
}

}  // namespace rcbench
