/*
 * The unit-test fixture: callback recorder and a teardown that drains the
 * library back to its load state before checking for leaks and misuse.
 */
#include "core_fixture.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace rctest {
namespace {

std::string s(const char *text) { return text ? text : "(null)"; }

// Error with which the teardown completes actions still outstanding.
constexpr int kStackCancelled = -1;

void on_found(const char *udn, void *, const char *name, const char *loc) {
    recorder().log.push_back("found " + s(udn) + " " + s(name) + " " + s(loc));
    if (recorder().on_found) recorder().on_found(udn);
}
void on_lost(const char *udn) {
    recorder().log.push_back("lost " + s(udn));
    if (recorder().on_lost) recorder().on_lost(udn);
}
void on_event(const char *udn, const char *sid, const char *var, const char *value) {
    recorder().log.push_back("event " + s(udn) + " " + s(sid) + " " + s(var) + " " + s(value));
}
void on_state(const char *udn, const char *state) {
    recorder().log.push_back("state " + s(udn) + " " + s(state));
}
void on_duration(const char *udn, const char *text) {
    recorder().log.push_back("duration " + s(udn) + " " + s(text));
}
void on_position(const char *udn, const char *text) {
    recorder().log.push_back("position " + s(udn) + " " + s(text));
}
void on_media(const char *udn, int cls, const char *title, const char *artist, const char *album,
              const char *art, const char *genre) {
    recorder().log.push_back("media " + s(udn) + " " + std::to_string(cls) + " " + s(title) + "|" +
                             s(artist) + "|" + s(album) + "|" + s(art) + "|" + s(genre));
}
void on_value(const char *udn, const char *what, int value) {
    recorder().log.push_back("value " + s(udn) + " " + s(what) + " " + std::to_string(value));
    if (recorder().on_value) recorder().on_value(udn, what, value);
}
void on_sink(const char *udn, const char *what, const char *a, const char *i, const char *v) {
    recorder().log.push_back("sink " + s(udn) + " " + s(what) + " " + s(a) + "|" + s(i) + "|" +
                             s(v));
}
void on_response(int op, int error, void *own, const char *udn, int tag) {
    recorder().log.push_back("response " + std::to_string(op) + " " + std::to_string(error) + " " +
                             std::to_string(reinterpret_cast<uintptr_t>(own)) + " " + s(udn) + " " +
                             std::to_string(tag));
    if (recorder().on_response) recorder().on_response(op, error, own, udn, tag);
}

}  // namespace

void Recorder::clear() {
    log.clear();
    on_response = nullptr;
    on_found = nullptr;
    on_lost = nullptr;
    on_value = nullptr;
}

Recorder &recorder() {
    static Recorder instance;
    return instance;
}

rendercli_callbacks recording_callbacks() {
    rendercli_callbacks table{};
    table.found = on_found;
    table.lost = on_lost;
    table.event = on_event;
    table.trans_state = on_state;
    table.trans_duration = on_duration;
    table.position = on_position;
    table.media_info = on_media;
    table.render_value = on_value;
    table.sink_protocol_info = on_sink;
    table.response = on_response;
    return table;
}

void CoreTest::SetUp() {
    slab_fail_nth_allocation(0);
    sd_reset();
    vclock_reset(kEpoch);
    recorder().clear();
    taken_ = 0;
}

void CoreTest::TearDown() {
    slab_fail_nth_allocation(0);
    recorder().clear();
    // Stop, then start once more with no callbacks so that every record can
    // be lost (losses are ignored while stopped), and stop again.
    if (rendercli_running) rendercli_deinit(nullptr);
    if (g_device_list) {
        sd_set_start_status(0);
        rendercli_callbacks none{};
        if (rendercli_init(&none) == 0) {
            while (g_device_list) renderer_device_lost(g_device_list->handle, nullptr);
            rendercli_deinit(nullptr);
        }
    }
    // A stack delivers one completion for every action it accepted, also
    // when it stops (then with an error): deliver those the test left
    // outstanding, so that what travels with them is released.
    for (size_t i = 0; i < sd_action_count(); ++i) {
        const sd_action *a = sd_action_at(i);
        if (a->accepted && !a->completed) sd_complete(i, kStackCancelled, nullptr);
    }
    // Let armed timers fire into the stopped library, and finish stops.
    vclock_run_all(600);
    for (size_t i = 0; i < sd_stop_calls(); ++i)
        if (sd_stop_pending(i)) sd_finish_stop(i);  // a test may have finished some
    EXPECT_EQ(g_device_list, nullptr);
    EXPECT_EQ(vclock_misuse_count(), 0u) << s(vclock_last_misuse());
    EXPECT_EQ(sd_misuse_count(), 0u) << s(sd_last_misuse());
    sd_reset();
    vclock_reset(kEpoch);
    size_t live = slab_live_blocks(nullptr);
    if (live != 0) {
        slab_leak_report(stderr);
        ADD_FAILURE() << live << " tracked block(s) still live at the end of the test";
    }
}

void CoreTest::start() { start(recording_callbacks()); }

void CoreTest::start(const rendercli_callbacks &table) { ASSERT_EQ(rendercli_init(&table), 0); }

void *CoreTest::announce(const char *udn, const char *location, const char *name) {
    void *device = sd_device_new();
    sd_announce(device, udn, name, location, nullptr);
    return device;
}

std::vector<std::string> CoreTest::take() {
    std::vector<std::string> out(log().begin() + static_cast<long>(taken_), log().end());
    taken_ = log().size();
    return out;
}

std::string CoreTest::joined() const {
    std::ostringstream out;
    for (const auto &line : recorder().log) out << line << "\n";
    return out.str();
}

}  // namespace rctest
