/*
 * The fault-test fixture: a recording callback table, bounded waits on the
 * GLib main loop, start and orderly stop of library and renderers.
 */
#include "fault_harness.h"

#include <glib.h>

#include <cstdio>

#include "interop_harness.h"
#include "runtime_services.h"
#include "upnpapi_gupnp.h"

namespace rcfault {

namespace {

// Records library callbacks in arrival order and lets tests wait for them while the main loop
// runs. The on_* functions turn their arguments into a Call and append it through record(); the
// wait and query methods then search that shared list. A test adds renderers, calls
// start_library(), which waits for them through await_ready(), and leaves the stop to TearDown()
// unless it calls stop_library() itself. The list has no lock, so callbacks must arrive on the
// thread that runs the test.
std::vector<Call> g_calls;
// Zero point in microseconds for both Call::at_ms and now_ms(), which makes the two directly
// comparable.
int64_t g_epoch_us = 0;
bool g_stopped = false;
// Not reset between tests, so owner values stay distinct for the whole run. They serve as mere
// tokens; the fixture never dereferences them.
uintptr_t g_owner = 0x1000;

// Keeps a null argument apart from an empty string: null becomes nullopt, "" becomes a present but
// empty text.
std::optional<std::string> opt(const char *text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

// Stamps the time here so that it is the time of arrival. Whole milliseconds, rounded down: 1999
// us after the epoch gives 1.
void record(Call call) {
    call.at_ms = (g_get_monotonic_time() - g_epoch_us) / 1000;
    g_calls.push_back(std::move(call));
}

void on_found(const char *udn, void *, const char *name, const char *location) {
    record(Call{"found", udn ? udn : "", {opt(name), opt(location)}});
}
void on_lost(const char *udn) { record(Call{"lost", udn ? udn : "", {}}); }
void on_event(const char *udn, const char *sid, const char *variable, const char *value) {
    record(Call{"event", udn ? udn : "", {opt(sid), opt(variable), opt(value)}});
}
void on_state(const char *udn, const char *state) {
    record(Call{"state", udn ? udn : "", {opt(state)}});
}
void on_duration(const char *udn, const char *text) {
    record(Call{"duration", udn ? udn : "", {opt(text)}});
}
void on_position(const char *udn, const char *text) {
    record(Call{"position", udn ? udn : "", {opt(text)}});
}
void on_media(const char *udn, int media_class, const char *title, const char *artist,
              const char *album, const char *art, const char *genre) {
    // The braces fill kind, udn and text in declaration order; the media class has to be set by
    // name because op, error and tag lie between.
    Call call{"media", udn ? udn : "", {opt(title), opt(artist), opt(album), opt(art), opt(genre)}};
    call.number = media_class;
    record(std::move(call));
}
void on_value(const char *udn, const char *what, int value) {
    Call call{"value", udn ? udn : "", {opt(what)}};
    call.number = value;
    record(std::move(call));
}
void on_sink(const char *udn, const char *what, const char *audio, const char *image,
             const char *video) {
    record(Call{"sink", udn ? udn : "", {opt(what), opt(audio), opt(image), opt(video)}});
}
void on_response(int op, int error, void *, const char *udn, int tag) {
    Call call{"response", udn ? udn : "", {}};
    call.op = op;
    call.error = error;
    call.tag = tag;
    record(std::move(call));
}

int on_stopped(void *, int) {
    g_stopped = true;
    return 0;
}

}  // namespace

void FaultTest::SetUp() {
    g_calls.clear();
    g_epoch_us = g_get_monotonic_time();
    g_stopped = false;
}

// The library stops first, while the simulated renderers still exist, and only then are they
// destroyed. EXPECT rather than ASSERT keeps the cleanup going when the stop is not reported in
// time.
void FaultTest::TearDown() {
    if (started_) {
        rendercli_deinit(on_stopped);
        EXPECT_TRUE(run_until([] { return g_stopped; }, 5000)) << "no stop completion";
        started_ = false;
    }
    renderers_.clear();
    // Gives the main loop 100 ms to work off what the shutdown left pending before the next test
    // begins.
    settle(100);
}

rcsim::Renderer &FaultTest::add_renderer(const std::string &name, unsigned max_age) {
    rcsim::RendererOptions options;
    options.friendly_name = name;
    options.max_age = max_age;
    return add_renderer(options);
}

// Aborts on a failed start because the method returns a reference and has no renderer to refer to.
// The reference stays valid when more are added, since the vector holds pointers, and ends with
// TearDown().
rcsim::Renderer &FaultTest::add_renderer(const rcsim::RendererOptions &options) {
    std::string error;
    auto renderer = rcsim::Renderer::start(options, &error);
    if (!renderer) {
        ADD_FAILURE() << error;
        std::abort();
    }
    renderers_.push_back(std::move(renderer));
    return *renderers_.back();
}

void FaultTest::start_library(unsigned action_timeout_ms, bool await) {
    static const char *const interfaces[] = {"lo", nullptr};
    ASSERT_EQ(upnpapi_gupnp_set_interfaces(interfaces), 0);
    upnpapi_gupnp_set_action_timeout(action_timeout_ms);
    // Static storage keeps the table valid after this method returns, for as long as the library
    // may use it.
    static const rendercli_callbacks table = {on_found,    on_lost,     on_event, on_state,
                                              on_duration, on_position, on_media, on_value,
                                              on_sink,     on_response};
    ASSERT_EQ(rendercli_init(&table), 0);
    // Set before the waits, so that TearDown() stops the library even when a renderer never
    // becomes ready.
    started_ = true;
    if (!await) return;
    for (const auto &renderer : renderers_) await_ready(*renderer);
}

// The clock starts before rendercli_deinit, so time spent inside that call counts too. Clearing
// started_ keeps TearDown() from stopping the library a second time.
int64_t FaultTest::stop_library(unsigned timeout_ms) {
    const int64_t asked = now_ms();
    g_stopped = false;
    rendercli_deinit(on_stopped);
    started_ = false;
    if (!run_until([] { return g_stopped; }, timeout_ms)) return -1;
    return now_ms() - asked;
}

namespace {

// Index of the last call of this kind for this UDN, or -1.
long last_index(const std::string &kind, const std::string &udn) {
    for (long i = static_cast<long>(g_calls.size()) - 1; i >= 0; --i)
        if (g_calls[i].kind == kind && g_calls[i].udn == udn) return i;
    return -1;
}

// Found after its last loss, with the first events of all three
// subscriptions since.
bool ready(const std::string &udn) {
    // Positions in the list stand for time. With lost at 2, found at 4 and sink, value and state
    // at 5, 6 and 7 the renderer is ready; with the last state at 3 it is not, as that belongs to
    // the earlier presence.
    const long found = last_index("found", udn);
    if (found < 0 || found < last_index("lost", udn)) return false;
    for (const char *kind : {"sink", "value", "state"})
        if (last_index(kind, udn) < found) return false;
    return true;
}

// Looks at every UDN, so one renderer coming or going restarts the quiet period for the others as
// well.
int64_t last_presence_change_ms() {
    for (auto it = g_calls.rbegin(); it != g_calls.rend(); ++it)
        if (it->kind == "found" || it->kind == "lost") return it->at_ms;
    return 0;
}

}  // namespace

// Works from the recorded calls: after reset_calls() an earlier find is forgotten, and the
// renderer must be found anew to count as ready.
void FaultTest::await_ready(const rcsim::Renderer &renderer) {
    const std::string udn = renderer.udn();
    // The adapter may drop and remake its first context shortly after the
    // start, so a renderer can be found, lost and found again: wait until
    // it is present and nothing has come or gone for a while.
    constexpr int64_t kQuietMs = 700;
    ASSERT_TRUE(run_until(
        [&] { return ready(udn) && now_ms() - last_presence_change_ms() >= kQuietMs; }, 15000))
        << "not found, or without first events: " << udn;
}

bool FaultTest::run_until(const std::function<bool()> &done, unsigned timeout_ms) {
    return interop::spin_until(done, int(timeout_ms));
}

// The condition never holds, so the loop runs for the full time.
void FaultTest::settle(unsigned ms) {
    run_until([] { return false; }, ms);
}

// Returns copies, which stay valid when later callbacks grow the list or reset_calls() empties it.
std::vector<Call> FaultTest::calls(const std::string &kind, const std::string &udn) const {
    std::vector<Call> out;
    for (const auto &call : g_calls)
        if (call.kind == kind && (udn.empty() || call.udn == udn)) out.push_back(call);
    return out;
}

// Takes the oldest response with the tag, so a test that reuses a tag must call reset_calls() in
// between or it gets the earlier answer. Empty on timeout.
std::optional<Call> FaultTest::wait_response(int tag, unsigned timeout_ms) {
    std::optional<Call> found;
    run_until(
        [&] {
            for (const auto &call : g_calls)
                if (call.kind == "response" && call.tag == tag) {
                    found = call;
                    return true;
                }
            return false;
        },
        timeout_ms);
    return found;
}

// Skips the first `already` matches and returns the next: with 3 it waits for a fourth and returns
// list[3]. With 0 a call recorded before the wait can satisfy it.
std::optional<Call> FaultTest::wait_call(const std::string &kind, const std::string &udn,
                                         unsigned timeout_ms, size_t already) {
    std::optional<Call> found;
    run_until(
        [&] {
            const auto list = calls(kind, udn);
            if (list.size() <= already) return false;
            found = list[already];
            return true;
        },
        timeout_ms);
    return found;
}

void FaultTest::reset_calls() { g_calls.clear(); }

int64_t FaultTest::now_ms() const { return (g_get_monotonic_time() - g_epoch_us) / 1000; }

void *FaultTest::next_owner() { return reinterpret_cast<void *>(++g_owner); }

void FaultTest::expect_serves(const rcsim::Renderer &renderer) {
    // Counted before the request goes out, so that values received earlier are not taken for the
    // answer.
    const size_t before = calls("value", renderer.udn()).size();
    ASSERT_EQ(rendercli_get_volume(next_owner(), renderer.udn().c_str(), "0", 9999), 0);
    const auto value = wait_call("value", renderer.udn(), 5000, before);
    ASSERT_TRUE(value) << renderer.udn() << " no longer served";
    EXPECT_EQ(value->text[0].value_or(""), "VOLUME");
    EXPECT_EQ(value->number, static_cast<int>(renderer.volume()));
}

size_t FaultTest::live() const { return slab_live_blocks(nullptr); }

// Waits for exact equality and returns the count even on timeout, leaving the comparison to the
// caller.
size_t FaultTest::live_back_to(size_t level, unsigned timeout_ms) {
    run_until([&] { return live() == level; }, timeout_ms);
    return live();
}

void FaultTest::report(const std::string &fault, const std::string &outcome, size_t before,
                       size_t after) {
    std::printf("FAULT | %s | %s | %zu | %zu\n", fault.c_str(), outcome.c_str(), before, after);
    // Flushed at once so that the line is out even if the process dies later in the run.
    std::fflush(stdout);
}

}  // namespace rcfault
