/*
 * The application interface (rendercli_app.h) on the stack double and the
 * virtual clock: every command's own outcome when commands follow one
 * another on one renderer, exactly one completion per accepted command
 * whatever ends it, typed values told apart from events, per-renderer
 * events, metadata, and re-entry from completion callbacks.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "rendercli_app.h"
#include "upnpapi_gupnp.h"

// The platform's deferral, played by the test: the run is kept and made by
// complete() once the stack double's completion has returned.
static void (*g_deferred)(void) = nullptr;
// Keeps one pending run; a further deferral before the next drain() replaces it. The C linkage
// lets the library find this definition under its plain name.
extern "C" void rc_app_defer_platform(void (*run)(void)) { g_deferred = run; }

namespace {

// The main renderer of the fixture; kOther is announced by the tests that need a second one.
constexpr const char *kUdn = "uuid:renderer-1";
constexpr const char *kOther = "uuid:renderer-2";
// The service ids given to sd_event, which say which of the renderer's services an event comes
// from.
constexpr const char kAvt[] = "urn:upnp-org:serviceId:AVTransport";
constexpr const char kRcs[] = "urn:upnp-org:serviceId:RenderingControl";

void drain() {
    // Repeats because a run may send the next command or call back into the library and so defer
    // another run.
    while (g_deferred != nullptr) {
        void (*run)(void) = g_deferred;
        // Cleared before the call: clearing it afterwards would throw away a run deferred from
        // inside run().
        g_deferred = nullptr;
        run();
    }
}
// Completes the action with this index and then makes the deferred run. The tests see callbacks,
// and the next queued action going out, only after both steps.
void complete(size_t index, int error, const char *const *results) {
    sd_complete(index, error, results);
    drain();
}
void complete_last(int error, const char *const *results) {
    sd_complete_last(error, results);
    drain();
}

// Shared by the completion callbacks below, which are plain functions and cannot reach the
// fixture. The entries keep the order in which the callbacks came.
std::vector<std::string> &done_log() {
    static std::vector<std::string> log;
    return log;
}
std::string s(const char *t) { return t ? t : "(null)"; }
// The user pointer of a command is the text that names it in the log. The array behind it
// therefore has to live until the command has completed, including when the library is stopped.
const char *label(void *user) { return static_cast<const char *>(user); }

void on_done(void *user, int status) {
    done_log().push_back(s(label(user)) + " " + std::to_string(status));
}
// Logs the value even on failure, which also fixes what is handed over then: a lost renderer gives
// "b -55 volume 0".
void on_volume(void *user, int status, int volume) {
    done_log().push_back(s(label(user)) + " " + std::to_string(status) + " volume " +
                         std::to_string(volume));
}
void on_mute(void *user, int status, bool muted) {
    done_log().push_back(s(label(user)) + " " + std::to_string(status) + " muted " +
                         (muted ? "yes" : "no"));
}
void on_state(void *user, int status, rendercli_app_transport_state state) {
    done_log().push_back(s(label(user)) + " " + std::to_string(status) + " state " +
                         rendercli_app_state_name(state));
}
void on_media(void *user, int status, const rendercli_app_media_info *info) {
    done_log().push_back(s(label(user)) + " " + std::to_string(status) + " media " +
                         std::to_string(info->media_class) + " " + s(info->title));
}
// Both texts can be null; a failed query is logged as "q 501 position (null) (null)".
void on_position(void *user, int status, const char *position, const char *duration) {
    done_log().push_back(s(label(user)) + " " + std::to_string(status) + " position " +
                         s(position) + " " + s(duration));
}

// Kept apart from done_log(), so that a query's value delivered as an event, or an event taken for
// an answer, shows up in the wrong log.
std::vector<std::string> &event_log() {
    static std::vector<std::string> log;
    return log;
}
void ev_state(void *, rendercli_app_renderer *r, rendercli_app_transport_state state) {
    event_log().push_back(std::string("state ") + rendercli_app_udn(r) + " " +
                          rendercli_app_state_name(state));
}
void ev_volume(void *, rendercli_app_renderer *r, int volume) {
    event_log().push_back(std::string("volume ") + rendercli_app_udn(r) + " " +
                          std::to_string(volume));
}

// What the two network callbacks saw. on_lost lets a test act from inside the lost callback, where
// the library is still in the middle of removing the renderer.
struct NetworkLog {
    std::vector<std::string> lines;
    std::function<void(rendercli_app_renderer *)> on_lost;
};
NetworkLog &network() {
    static NetworkLog log;
    return log;
}
// Also looks the renderer up from inside the callback. "listed" means that rendercli_app_find()
// already returns this same pointer while the application is being told of it.
void net_found(void *, rendercli_app_renderer *r, const rendercli_app_renderer_info *info) {
    network().lines.push_back("found " + s(info->udn) + " " + s(info->name) + " " +
                              s(info->local_address) + " " +
                              (rendercli_app_find(info->udn) == r ? "listed" : "unlisted"));
}
void net_lost(void *, rendercli_app_renderer *r) {
    // Reads the UDN through the handle, so the renderer must still be readable during its lost
    // callback.
    network().lines.push_back(std::string("lost ") + rendercli_app_udn(r));
    if (network().on_lost) network().on_lost(r);
}

// Starts the application interface with one announced renderer, and reads the outcomes of commands
// in portions through outcomes(). Some tests call TearDown() and SetUp() themselves for a fresh
// start per row, so the two must work as a repeatable pair.
class AppTest : public rctest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        done_log().clear();
        // Goes together with clearing done_log(): an old position kept here would lie beyond the
        // end of the emptied log.
        taken_ = 0;
        event_log().clear();
        // Reset before the library starts, because the announcement below already writes the found
        // line that some tests check.
        network() = NetworkLog{};
        rendercli_app_callbacks cb{net_found, net_lost};
        ASSERT_EQ(rendercli_app_init(&cb, nullptr), 0);
        info_.local_address = "192.0.2.1";
        device_ = sd_device_new();
        sd_announce(device_, kUdn, "Living Room", "http://192.0.2.10:49152/d.xml", &info_);
        // The handle exists as soon as the announcement returns; no drain or clock step is needed
        // first.
        renderer_ = rendercli_app_find(kUdn);
        ASSERT_NE(renderer_, nullptr);
    }
    void TearDown() override {
        // Also reached after a test has stopped the library itself, so a second stop has to be
        // harmless here.
        rendercli_app_deinit(nullptr);
        // Drops the on_lost function too, which may refer to local variables of the test that has
        // just ended.
        network() = NetworkLog{};
        CoreTest::TearDown();
    }
    // Outcomes logged since the previous call.
    std::vector<std::string> outcomes() {
        // Takes just the entries added since the last call. Comparing the result with an empty
        // list thus proves that nothing new was reported, whatever came earlier.
        std::vector<std::string> out(done_log().begin() + static_cast<long>(taken_),
                                     done_log().end());
        taken_ = done_log().size();
        return out;
    }
    // Actions the double has that are accepted and not completed.
    size_t in_flight() const {
        size_t n = 0;
        for (size_t i = 0; i < sd_action_count(); ++i) {
            const sd_action *a = sd_action_at(i);
            // A submission the double refused is recorded too but was never accepted, so it does
            // not count as under way.
            if (a->accepted && !a->completed) ++n;
        }
        return n;
    }

public:
    // Public because a row of ExactlyOneCompletionPerAcceptedCommand calls it through an AppTest
    // reference, from a class derived from this one, where a protected member could not be
    // reached.
    void lose() { sd_lose(device_); }

protected:
    // A member, so that tests announcing the same device again can hand over the same details.
    upnpapi_gupnp_device_info info_{};
    void *device_ = nullptr;
    rendercli_app_renderer *renderer_ = nullptr;
    // Position in done_log() up to which outcomes() has already returned entries.
    size_t taken_ = 0;
    // Writable arrays because the user argument is a void pointer, to which a string literal does
    // not convert. The sizes include the closing null, 10 characters and one for "set_volume".
    char set_volume_[11] = "set_volume";
    char get_mute_[9] = "get_mute";
    char pause_[6] = "pause";
};

using Outcomes = std::vector<std::string>;

TEST_F(AppTest, FoundCarriesTheAdaptersRecord) {
    EXPECT_EQ(network().lines,
              (std::vector<std::string>{"found uuid:renderer-1 Living Room 192.0.2.1 listed"}));
    EXPECT_STREQ(rendercli_app_name(renderer_), "Living Room");
    EXPECT_STREQ(rendercli_app_location(renderer_), "http://192.0.2.10:49152/d.xml");
    // Neither an unknown UDN nor a null one is an error; both simply find nothing.
    EXPECT_EQ(rendercli_app_find("uuid:nobody"), nullptr);
    EXPECT_EQ(rendercli_app_find(nullptr), nullptr);
}

// SetVolume, GetMute and Pause sent back to back: each owner hears its own
// outcome, and each action goes out only once the one before has its own.
TEST_F(AppTest, BackToBackCommandsEachGetTheirOwnOutcome) {
    ASSERT_EQ(rendercli_app_set_volume(renderer_, 30, on_done, set_volume_), 0);
    ASSERT_EQ(rendercli_app_get_mute(renderer_, on_mute, get_mute_), 0);
    ASSERT_EQ(rendercli_app_pause(renderer_, on_done, pause_), 0);
    // All three commands were accepted, yet just the first has gone to the stack; the others wait
    // in the renderer's queue.
    ASSERT_EQ(sd_action_count(), 1u);
    EXPECT_STREQ(sd_last_action()->action, "SetVolume");
    EXPECT_STREQ(sd_action_arg(0, "DesiredVolume"), "30");

    // Completing action 0 does two things: it calls set_volume's owner back and sends the next
    // queued command, which then has index 1.
    complete(0, 0, nullptr);
    EXPECT_EQ(outcomes(), Outcomes{"set_volume 0"});
    ASSERT_EQ(sd_action_count(), 2u);
    EXPECT_STREQ(sd_last_action()->action, "GetMute");

    const char *mute[] = {"CurrentMute", "1", nullptr};
    complete(1, 0, mute);
    EXPECT_EQ(outcomes(), Outcomes{"get_mute 0 muted yes"});
    ASSERT_EQ(sd_action_count(), 3u);
    EXPECT_STREQ(sd_last_action()->action, "Pause");

    // The failure goes to Pause's owner as the plain error number, with no effect on the two
    // outcomes already delivered.
    complete(2, 501, nullptr);
    EXPECT_EQ(outcomes(), Outcomes{"pause 501"});
    EXPECT_EQ(in_flight(), 0u);
}

// The queue belongs to the renderer: a command to one does not wait for a command to another. The
// actions are completed in reverse, and the outcomes follow the order of completion, not that of
// sending.
TEST_F(AppTest, RenderersRunSideBySide) {
    sd_announce(sd_device_new(), kOther, "Kitchen", "http://192.0.2.11:49152/d.xml", nullptr);
    rendercli_app_renderer *other = rendercli_app_find(kOther);
    ASSERT_NE(other, nullptr);
    char a[] = "a", b[] = "b";
    ASSERT_EQ(rendercli_app_play(renderer_, on_done, a), 0);
    ASSERT_EQ(rendercli_app_stop(other, on_done, b), 0);
    EXPECT_EQ(in_flight(), 2u);
    complete(1, 0, nullptr);
    complete(0, 0, nullptr);
    EXPECT_EQ(outcomes(), (Outcomes{"b 0", "a 0"}));
}

// Whatever ends a command, its callback is called once: the outcome, the
// renderer lost, the library stopped, the timeout; a command beyond the
// queue's bound is refused and never called back.
TEST_F(AppTest, ExactlyOneCompletionPerAcceptedCommand) {
    // One way in which a full queue can end, with the status each accepted command must then
    // receive.
    struct Row {
        const char *what;
        std::function<void(AppTest &)> end;
        int status;  // of every accepted command
    };
    const std::vector<Row> rows = {
        {"outcomes",
         [](AppTest &) {
             // Works although just one action is out at a time: completing action i sends the
             // next, so action i + 1 exists when the loop gets to it.
             for (size_t i = 0; i < RENDERCLI_APP_QUEUE_MAX; ++i) complete(i, 0, nullptr);
         },
         0},
        {"renderer lost", [](AppTest &t) { t.lose(); }, RENDERCLI_E_LOST},
        {"library stopped", [](AppTest &) { rendercli_app_deinit(nullptr); }, RENDERCLI_E_STOPPED},
        {"timeout",
         [](AppTest &) {
             // A waiting command's time starts when it is sent, not when it is queued. The
             // commands therefore time out one after another, and the last needs the full timeout
             // times the length of the queue; the extra second is a margin.
             vclock_advance(RENDERCLI_APP_TIMEOUT_SECONDS * RENDERCLI_APP_QUEUE_MAX + 1);
         },
         RENDERCLI_E_TIMEOUT},
    };
    // One label more than the queue holds; the last names the refused command and must not appear
    // in the log. The vector keeps its size from here on, so the data() pointers passed as user
    // stay valid.
    std::vector<std::string> labels(RENDERCLI_APP_QUEUE_MAX + 1);
    for (size_t i = 0; i < labels.size(); ++i) labels[i] = "c" + std::to_string(i);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh library, which the rows that lose the renderer or stop the
        // library make necessary. gtest's own SetUp() has run already, hence the tear-down first.
        TearDown();
        SetUp();
        for (size_t i = 0; i < RENDERCLI_APP_QUEUE_MAX; ++i)
            ASSERT_EQ(rendercli_app_stop(renderer_, on_done, labels[i].data()), 0);
        // The limit includes the command already sent: one under way and RENDERCLI_APP_QUEUE_MAX -
        // 1 waiting make the queue full.
        EXPECT_EQ(rendercli_app_stop(renderer_, on_done, labels.back().data()),
                  RENDERCLI_E_QUEUE_FULL);
        row.end(*this);
        Outcomes want;
        for (size_t i = 0; i < RENDERCLI_APP_QUEUE_MAX; ++i)
            want.push_back(labels[i] + " " + std::to_string(row.status));
        // The same order as the submissions, one entry per label. A refused command that was
        // called back after all would show here as an additional entry.
        EXPECT_EQ(outcomes(), want);
        vclock_advance(RENDERCLI_APP_TIMEOUT_SECONDS * 2);  // nothing comes twice
        EXPECT_EQ(outcomes(), Outcomes{});
    }
}

// A stack that answers after the timeout: the late outcome is matched by
// the core to the next command's request, but is not taken as its outcome.
TEST_F(AppTest, LateOutcomeAfterATimeoutIsNotTheNextCommands) {
    char play[] = "play", pause[] = "pause";
    ASSERT_EQ(rendercli_app_play(renderer_, on_done, play), 0);
    vclock_advance(RENDERCLI_APP_TIMEOUT_SECONDS / 2);
    ASSERT_EQ(rendercli_app_pause(renderer_, on_done, pause), 0);  // its time runs on
    vclock_advance(RENDERCLI_APP_TIMEOUT_SECONDS / 2);
    EXPECT_EQ(outcomes(), Outcomes{"play -54"});
    ASSERT_EQ(sd_action_count(), 2u);
    complete(0, 0, nullptr);  // Play's success, a minute late
    EXPECT_EQ(outcomes(), Outcomes{});
    complete(1, 501, nullptr);
    vclock_advance(1);
    EXPECT_EQ(outcomes(), Outcomes{"pause -53"});
}

// The timeout counts from each command's acceptance, queued or sent: a
// full queue to a renderer that never answers times out at once after
// RENDERCLI_APP_TIMEOUT_SECONDS, in order, none of it sent; a command
// accepted later keeps its own time and is sent once its turn comes.
TEST_F(AppTest, TimeoutCountsFromAcceptance) {
    constexpr int kHalf = RENDERCLI_APP_TIMEOUT_SECONDS / 2;
    std::vector<std::string> labels(RENDERCLI_APP_QUEUE_MAX);
    for (size_t i = 0; i + 1 < labels.size(); ++i) {
        labels[i] = "c" + std::to_string(i);
        ASSERT_EQ(rendercli_app_stop(renderer_, on_done, labels[i].data()), 0);
    }
    vclock_advance(kHalf);
    labels.back() = "late";
    ASSERT_EQ(rendercli_app_get_volume(renderer_, on_volume, labels.back().data()), 0);
    vclock_advance(RENDERCLI_APP_TIMEOUT_SECONDS - kHalf - 2);
    EXPECT_EQ(outcomes(), Outcomes{}) << "none before its time";
    vclock_advance(2);
    Outcomes want;
    for (size_t i = 0; i + 1 < labels.size(); ++i) want.push_back(labels[i] + " -54");
    EXPECT_EQ(outcomes(), want);
    // Only the first was ever sent; the late one goes out now.
    ASSERT_EQ(sd_action_count(), 2u);
    EXPECT_STREQ(sd_last_action()->action, "GetVolume");
    vclock_advance(kHalf - 2);
    EXPECT_EQ(outcomes(), Outcomes{});
    vclock_advance(2);
    EXPECT_EQ(outcomes(), Outcomes{"late -54 volume 0"});
}

#ifdef RC_TEST_SERVE_FILES
// Each serve call sets *url to NULL on every failure, a bad argument
// included, so a caller never reads a URL that was not handed out.
// (Only where the file server is built: it needs GLib.)
TEST_F(AppTest, ServeCallsClearTheUrlOnEveryFailure) {
    static const char kData[] = "abc";
    struct Row {
        const char *what;
        std::function<int(const char **)> call;
    };
    rendercli_app_renderer *r = renderer_;
    const std::vector<Row> rows = {
        {"file, NULL renderer",
         [](const char **u) {
             return rendercli_app_serve_file(nullptr, "/a.wav", "audio/x-wav", u);
         }},
        {"file, NULL path",
         [r](const char **u) { return rendercli_app_serve_file(r, nullptr, "audio/x-wav", u); }},
        {"file, unreadable",
         [r](const char **u) {
             return rendercli_app_serve_file(r, "/nonexistent/a.wav", "audio/x-wav", u);
         }},
        {"buffer, NULL renderer",
         [](const char **u) {
             return rendercli_app_serve_buffer(nullptr, kData, 3, "a.txt", "text/plain", u);
         }},
        {"buffer, NULL data",
         [r](const char **u) {
             return rendercli_app_serve_buffer(r, nullptr, 3, "a.txt", "text/plain", u);
         }},
        {"buffer, NULL name",
         [r](const char **u) {
             return rendercli_app_serve_buffer(r, kData, 3, nullptr, "text/plain", u);
         }},
        {"file_on, NULL address",
         [](const char **u) {
             return rendercli_app_serve_file_on(nullptr, "/a.wav", "audio/x-wav", u);
         }},
        {"file_on, NULL path",
         [](const char **u) {
             return rendercli_app_serve_file_on("127.0.0.1", nullptr, "audio/x-wav", u);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const char *url = "stale";
        EXPECT_NE(row.call(&url), 0);
        EXPECT_EQ(url, nullptr);
    }
    rendercli_app_serve_stop();
}
#endif

TEST_F(AppTest, LostCompletesTheQueueBeforeTheLostCallbackAndRefusesMore) {
    int refused = 0;
    // Tries a command from inside the lost callback; the extra log entry fixes the moment of that
    // callback among the outcomes.
    network().on_lost = [&](rendercli_app_renderer *r) {
        refused = rendercli_app_play(r, on_done, nullptr);
        done_log().push_back("lost seen");
    };
    char a[] = "a", b[] = "b";
    ASSERT_EQ(rendercli_app_play(renderer_, on_done, a), 0);
    ASSERT_EQ(rendercli_app_get_volume(renderer_, on_volume, b), 0);
    sd_lose(device_);
    // Both queued commands are finished before the application hears of the loss, including b,
    // which was never sent. That order lets the application drop what belongs to the renderer in
    // its lost callback.
    EXPECT_EQ(outcomes(), (Outcomes{"a -55", "b -55 volume 0", "lost seen"}));
    // The handle still exists during the callback but takes no more commands. The refusal comes as
    // the return value, so on_done is not called for it.
    EXPECT_EQ(refused, RENDERCLI_E_NORENDERER);
    EXPECT_EQ(rendercli_app_find(kUdn), nullptr);
    // The late completion of the Play finds no command.
    complete(0, 0, nullptr);
    EXPECT_EQ(outcomes(), Outcomes{});
}

// A completion callback that stops the library: the commands still queued
// complete once each, with the stop's code.
TEST_F(AppTest, StopFromACompletionCallback) {
    static char first[] = "first", second[] = "second";
    // The callback stops the library while the library is still delivering this very outcome, so
    // the code that called it must not go on using the queue as before.
    ASSERT_EQ(rendercli_app_play(
                  renderer_,
                  [](void *user, int status) {
                      on_done(user, status);
                      rendercli_app_deinit(nullptr);
                  },
                  first),
              0);
    ASSERT_EQ(rendercli_app_pause(renderer_, on_done, second), 0);
    complete(0, 0, nullptr);
    // Pause had not been sent when the stop came. It still gets its one callback, with the code of
    // the stop and not with that of the command before it.
    EXPECT_EQ(outcomes(), (Outcomes{"first 0", "second -56"}));
    EXPECT_EQ(rendercli_running, 0);
    EXPECT_EQ(rendercli_app_find(kUdn), nullptr);
}

// Two stops whose stack reports come after both were asked for: each
// completion reaches its own stop's callback and user pointer, in order,
// once (the core keeps only the latest stop's handler).
TEST_F(AppTest, EachStopCompletesWithItsOwnUserPointer) {
    static std::vector<std::string> stops;
    stops.clear();
    auto stopped = [](void *user, int status) {
        stops.push_back(s(label(user)) + " " + std::to_string(status));
    };
    static char first[] = "first", second[] = "second";
    ASSERT_EQ(rendercli_app_shutdown(stopped, first), 0);
    ASSERT_EQ(rendercli_app_shutdown(stopped, second), RENDERCLI_E_FAILED);  // not running
    ASSERT_EQ(rendercli_app_init(nullptr, nullptr), 0);
    ASSERT_EQ(rendercli_app_shutdown(stopped, second), 0);
    EXPECT_TRUE(stops.empty());
    ASSERT_EQ(sd_pending_stops(), 2u);
    sd_finish_stop(0);
    sd_finish_stop(1);
    EXPECT_EQ(stops, (std::vector<std::string>{"first 0", "second 0"}));
}

TEST_F(AppTest, RefusedSubmissionCompletesWithTheLibrarysCode) {
    sd_refuse_actions(1);
    char a[] = "a", b[] = "b";
    // Accepted with 0 although the stack refuses the action: acceptance means a place in the
    // queue, and the stack's refusal arrives through the callback.
    ASSERT_EQ(rendercli_app_pause(renderer_, on_done, a), 0);
    ASSERT_EQ(rendercli_app_play(renderer_, on_done, b), 0);
    EXPECT_EQ(outcomes(), Outcomes{"a -52"});
    // Index 1, because the refused Pause was recorded by the double as action 0. The refusal did
    // not hold up the queue, so Play is already out.
    complete(1, 0, nullptr);
    EXPECT_EQ(outcomes(), Outcomes{"b 0"});
}

// An evented volume that arrives while GetVolume waits is an event; the
// reply's value goes to the query alone.
TEST_F(AppTest, QueryValuesAreToldApartFromEvents) {
    // Value-initialised, which leaves the members not set below null; null stands for an event
    // that is not wanted.
    rendercli_app_events events{};
    events.volume = ev_volume;
    events.transport_state = ev_state;
    ASSERT_EQ(rendercli_app_watch(renderer_, &events, nullptr), 0);
    char q[] = "q";
    ASSERT_EQ(rendercli_app_get_volume(renderer_, on_volume, q), 0);
    std::string lastchange =
        rctest::data_file("gmediarender_renderingcontrol_lastchange_volume.xml");
    // Arrives while the query is unanswered, which is the case where the two could be confused:
    // the event says 30 and the reply below says 42.
    sd_event(device_, kRcs, "LastChange", lastchange.c_str());
    EXPECT_EQ(event_log(), std::vector<std::string>{"volume uuid:renderer-1 30"});
    EXPECT_EQ(outcomes(), Outcomes{});
    const char *reply[] = {"CurrentVolume", "42", nullptr};
    complete(0, 0, reply);
    EXPECT_EQ(outcomes(), Outcomes{"q 0 volume 42"});
    // Still the single evented entry, so the 42 of the reply was not passed on as an event as
    // well.
    EXPECT_EQ(event_log().size(), 1u);
}

// Only the transport state is watched: evented states still arrive.
TEST_F(AppTest, TransportStateEventsNeedNoOtherCallback) {
    rendercli_app_events events{};
    events.transport_state = ev_state;
    ASSERT_EQ(rendercli_app_watch(renderer_, &events, nullptr), 0);
    std::string stopped = rctest::data_file("gmediarender_avtransport_lastchange_stopped.xml");
    sd_event(device_, kAvt, "LastChange", stopped.c_str());
    EXPECT_EQ(event_log(), std::vector<std::string>{"state uuid:renderer-1 STOPPED"});
}

// The link a renderer was found on, and a search on request: the stack's
// refusal is the caller's failure, and there is no search once stopped.
TEST_F(AppTest, InterfaceNameAndSearch) {
    // The fixture's device details name no interface, and the answer is then null and not an empty
    // text.
    EXPECT_EQ(rendercli_app_interface_name(renderer_), nullptr);
    upnpapi_gupnp_device_info other{};
    other.local_address = "198.51.100.1";
    other.interface_name = "eth1";
    sd_announce(sd_device_new(), kOther, "Kitchen", "http://198.51.100.20:49152/d.xml", &other);
    EXPECT_STREQ(rendercli_app_interface_name(rendercli_app_find(kOther)), "eth1");

    const size_t before = sd_renew_calls();
    EXPECT_EQ(rendercli_app_search(), 0);
    EXPECT_EQ(sd_renew_calls(), before + 1);
    sd_set_renew_result(-1);
    // The refused renewal still counts as a call, which makes the second of the two counted at the
    // end.
    EXPECT_EQ(rendercli_app_search(), RENDERCLI_E_FAILED);
    sd_set_renew_result(0);
    rendercli_app_deinit(nullptr);
    EXPECT_EQ(rendercli_app_search(), RENDERCLI_E_FAILED);
    // Two calls for three searches: the one made after the stop failed without reaching the stack.
    EXPECT_EQ(sd_renew_calls(), before + 2);
}

// The renderer's own state text, kept beside the enumeration: what an
// event or a GetTransportInfo answer said, a vendor state included, and
// already current when the state event arrives.
std::string g_text_at_event;
// Asks for the text from inside the state event, which shows that it was stored before the event
// was passed on.
void ev_state_text(void *, rendercli_app_renderer *r, rendercli_app_transport_state) {
    g_text_at_event = s(rendercli_app_state_text(r));
}

TEST_F(AppTest, StateTextIsTheRenderersOwn) {
    // No state has been heard of this renderer yet, and that is told by null.
    EXPECT_EQ(rendercli_app_state_text(renderer_), nullptr);
    // A global outlives the test; cleared, so that a text from an earlier run cannot pass for this
    // event's.
    g_text_at_event.clear();
    rendercli_app_events events{};
    events.transport_state = ev_state_text;
    ASSERT_EQ(rendercli_app_watch(renderer_, &events, nullptr), 0);
    std::string stopped = rctest::data_file("gmediarender_avtransport_lastchange_stopped.xml");
    sd_event(device_, kAvt, "LastChange", stopped.c_str());
    EXPECT_EQ(g_text_at_event, "STOPPED");
    EXPECT_STREQ(rendercli_app_state_text(renderer_), "STOPPED");

    // No state event for a vendor state; the text is still the renderer's.
    std::string vendor = rctest::data_file("avtransport_lastchange_vendor_state.xml");
    // Raises no state event, so g_text_at_event would not change; the new text is visible through
    // the getter alone.
    sd_event(device_, kAvt, "LastChange", vendor.c_str());
    EXPECT_STREQ(rendercli_app_state_text(renderer_), "BUFFERING");

    static char q[] = "q";
    const std::string long_state(100, 'X');
    // Enumeration and text part ways here. PLAYING_BUFFERED counts as PLAYING but keeps its full
    // text, OPENING has no enumeration value and gives UNKNOWN, and a text of 100 characters is
    // cut to its first 64.
    const struct {
        const char *reply;
        std::string outcome;
        std::string text;
    } rows[] = {
        {"PAUSED_PLAYBACK", "q 0 state PAUSED_PLAYBACK", "PAUSED_PLAYBACK"},
        {"PLAYING_BUFFERED", "q 0 state PLAYING", "PLAYING_BUFFERED"},
        {"OPENING", "q 0 state UNKNOWN", "OPENING"},
        {long_state.c_str(), "q 0 state UNKNOWN", long_state.substr(0, 64)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        ASSERT_EQ(rendercli_app_get_transport_state(renderer_, on_state, q), 0);
        const char *reply[] = {"CurrentTransportState", row.reply, nullptr};
        complete_last(0, reply);
        // A state without an enumeration value is reported only after some time on the clock has
        // passed, not with the reply itself, so each row is given one second.
        vclock_advance(1);
        EXPECT_EQ(outcomes(), Outcomes{row.outcome});
        EXPECT_EQ(s(rendercli_app_state_text(renderer_)), row.text);
    }
    // A failed query leaves the last text as it was.
    ASSERT_EQ(rendercli_app_get_transport_state(renderer_, on_state, q), 0);
    complete_last(718, nullptr);
    EXPECT_EQ(outcomes(), Outcomes{"q 718 state UNKNOWN"});
    EXPECT_EQ(s(rendercli_app_state_text(renderer_)), long_state.substr(0, 64));

    // A renderer found again starts with no text.
    sd_lose(device_);
    sd_announce(device_, kUdn, "Living Room", "http://192.0.2.10:49152/d.xml", &info_);
    renderer_ = rendercli_app_find(kUdn);
    ASSERT_NE(renderer_, nullptr);
    EXPECT_EQ(rendercli_app_state_text(renderer_), nullptr);
}

TEST_F(AppTest, TypedQueries) {
    // One typed query with its reply, the outcome expected, and the time the outcome may need
    // after the reply.
    struct Row {
        const char *what;
        std::function<int(rendercli_app_renderer *, void *)> send;
        std::vector<const char *> reply;  // name, value pairs
        int error;
        std::string outcome;
        int64_t wait;  // seconds of virtual time after the reply
    };
    static char q[] = "q";
    // Values are picked by name: the position row lists TrackDuration first, and the callback
    // still gets position before duration. A reply without the mute value is a failure with -1,
    // while media metadata that yields nothing is a success without a title.
    const std::vector<Row> rows = {
        {"state",
         [](rendercli_app_renderer *r, void *u) {
             return rendercli_app_get_transport_state(r, on_state, u);
         },
         {"CurrentTransportState", "PAUSED_PLAYBACK"},
         0,
         "q 0 state PAUSED_PLAYBACK",
         0},
        {"state none of the seven",
         [](rendercli_app_renderer *r, void *u) {
             return rendercli_app_get_transport_state(r, on_state, u);
         },
         {"CurrentTransportState", "BUFFERING"},
         0,
         "q 0 state UNKNOWN",
         1},
        {"state failed",
         [](rendercli_app_renderer *r, void *u) {
             return rendercli_app_get_transport_state(r, on_state, u);
         },
         {},
         718,
         "q 718 state UNKNOWN",
         0},
        {"mute without value",
         [](rendercli_app_renderer *r, void *u) { return rendercli_app_get_mute(r, on_mute, u); },
         {},
         0,
         "q -1 muted no",
         0},
        {"media",
         [](rendercli_app_renderer *r, void *u) {
             return rendercli_app_get_media_info(r, on_media, u);
         },
         {"CurrentURIMetaData",
          "&lt;DIDL-Lite&gt;&lt;item&gt;&lt;dc:title&gt;Tone&lt;/dc:title&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;"},
         0,
         "q 0 media 0 Tone",
         0},
        {"media yielding nothing",
         [](rendercli_app_renderer *r, void *u) {
             return rendercli_app_get_media_info(r, on_media, u);
         },
         {"CurrentURIMetaData", "NOT_IMPLEMENTED"},
         0,
         "q 0 media 0 (null)",
         0},
        {"position",
         [](rendercli_app_renderer *r, void *u) {
             return rendercli_app_get_position(r, on_position, u);
         },
         {"TrackDuration", "0:03:00", "RelTime", "0:00:12"},
         0,
         "q 0 position 0:00:12 0:03:00",
         0},
        {"position failed",
         [](rendercli_app_renderer *r, void *u) {
             return rendercli_app_get_position(r, on_position, u);
         },
         {},
         501,
         "q 501 position (null) (null)",
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(row.send(renderer_, q), 0);
        std::vector<const char *> reply = row.reply;
        reply.push_back(nullptr);
        // A row without reply arguments passes null instead of a list holding nothing but its end
        // mark.
        complete_last(row.error, reply.size() > 1 ? reply.data() : nullptr);
        vclock_advance(row.wait);
        EXPECT_EQ(outcomes(), Outcomes{row.outcome});
        // No action may be left unanswered, or the next row's command would wait behind it and
        // complete_last() would answer the wrong one.
        EXPECT_EQ(in_flight(), 0u);
    }
}

TEST_F(AppTest, SetUriComposesTheMetadata) {
    rendercli_app_metadata md{};
    md.title = "A & B";
    md.artist = "Artist";
    md.protocol_info = "http-get:*:audio/wav:*";
    md.media_class = RENDERCLI_CLASS_AUDIO;
    char a[] = "a";
    ASSERT_EQ(
        rendercli_app_set_uri(renderer_, "http://192.0.2.1:8000/media/1/a.wav", &md, on_done, a),
        0);
    ASSERT_STREQ(sd_last_action()->action, "SetAVTransportURI");
    EXPECT_STREQ(sd_action_arg(0, "CurrentURI"), "http://192.0.2.1:8000/media/1/a.wav");
    std::string didl = s(sd_action_arg(0, "CurrentURIMetaData"));
    EXPECT_NE(didl.find("A &amp;amp; B"), std::string::npos) << didl;
    EXPECT_NE(didl.find("http-get:*:audio/wav:*"), std::string::npos) << didl;
    EXPECT_NE(didl.find("Artist"), std::string::npos) << didl;
    complete(0, 714, nullptr);
    EXPECT_EQ(outcomes(), Outcomes{"a 714"});
    EXPECT_EQ(rendercli_app_set_uri(renderer_, nullptr, &md, on_done, a), RENDERCLI_E_INVALID);
}

TEST_F(AppTest, ArgumentsAndStateRefusals) {
    EXPECT_EQ(rendercli_app_set_volume(renderer_, 65536, on_done, nullptr), RENDERCLI_E_INVALID);
    EXPECT_EQ(rendercli_app_set_volume(renderer_, -1, on_done, nullptr), RENDERCLI_E_INVALID);
    EXPECT_EQ(rendercli_app_seek(renderer_, -1, on_done, nullptr), RENDERCLI_E_INVALID);
    EXPECT_EQ(rendercli_app_play(nullptr, on_done, nullptr), RENDERCLI_E_NORENDERER);
    // A NULL handle is told as such whatever else is wrong.
    EXPECT_EQ(rendercli_app_set_volume(nullptr, -1, on_done, nullptr), RENDERCLI_E_NORENDERER);
    EXPECT_EQ(rendercli_app_watch(nullptr, nullptr, nullptr), RENDERCLI_E_NORENDERER);
    EXPECT_EQ(sd_action_count(), 0u);
    ASSERT_EQ(rendercli_app_seek(renderer_, 3725, nullptr, nullptr), 0);
    EXPECT_STREQ(sd_action_arg(0, "Target"), "1:02:05");
    // The classic interface cannot start beside this one.
    rendercli_callbacks table = rctest::recording_callbacks();
    EXPECT_EQ(rendercli_init(&table), -1);
    EXPECT_EQ(rendercli_app_init(nullptr, nullptr), RENDERCLI_E_RUNNING);
}

// SetVolume is checked against the range the renderer's description gives
// its Volume, and against a ui2's without one.
TEST_F(AppTest, VolumeIsCheckedAgainstTheRenderersOwnRange) {
    struct Row {
        const char *udn;
        int low, high;  // from the description; -1 for none
        int accepted, refused;
    };
    const Row rows[] = {{"uuid:range-0-100", 0, 100, 100, 101},
                        {"uuid:range-5-30", 5, 30, 5, 4},
                        {"uuid:no-range", -1, -1, 65535, 65536}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.udn);
        upnpapi_gupnp_device_info info{};
        info.volume_min = row.low;
        info.volume_max = row.high;
        sd_announce(sd_device_new(), row.udn, "R", "http://192.0.2.11:1/d.xml", &info);
        rendercli_app_renderer *r = rendercli_app_find(row.udn);
        ASSERT_NE(r, nullptr);
        int low = -7, high = -7;
        EXPECT_EQ(rendercli_app_volume_range(r, &low, &high), row.high >= 0);
        EXPECT_EQ(low, row.high >= 0 ? row.low : 0);
        EXPECT_EQ(high, row.high >= 0 ? row.high : 65535);
        const size_t sent = sd_action_count();
        EXPECT_EQ(rendercli_app_set_volume(r, row.refused, on_done, nullptr), RENDERCLI_E_INVALID);
        EXPECT_EQ(sd_action_count(), sent);
        ASSERT_EQ(rendercli_app_set_volume(r, row.accepted, on_done, nullptr), 0);
        EXPECT_STREQ(sd_action_arg(sent, "DesiredVolume"), std::to_string(row.accepted).c_str());
    }
}

// A restart: the core keeps its records, but their device handles reach
// nothing until the new stack has found the devices again (as the adapter
// does, the double refuses every submission meanwhile). A kept renderer is
// handed out only with that announcement, whether it comes during the
// start or later; its first command then goes out and completes once.
TEST_F(AppTest, RestartHandsOutKeptRenderersWhenTheStackFindsThemAgain) {
    // When the stack finds the device again: from within the start itself, or a number of seconds
    // after it.
    struct Row {
        const char *when;
        bool during_start;
        int64_t later;  // seconds from the start to the announcement
    };
    const Row rows[] = {{"during the start", true, 0}, {"30 s later", false, 30}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.when);
        TearDown();
        SetUp();
        rendercli_app_deinit(nullptr);
        // Removes the found line written by SetUp(), so that the lines below come from the restart
        // alone.
        network().lines.clear();
        // Far more refusals than this row can use up, so the old handle reaches nothing until the
        // announcement lifts them.
        sd_refuse_actions(1000);
        // The announcement is handed over as a plain function pointer, so the lambda may not
        // capture anything. It reaches the fixture through this static, which is set anew in each
        // round.
        static decltype(this) self = nullptr;
        self = this;
        auto announce_again = [](void *) {
            // Lifted before the announcement, so that a command sent as soon as the renderer is
            // found is accepted.
            sd_refuse_actions(0);
            sd_announce(self->device_, kUdn, "Living Room", "http://192.0.2.10:49152/d.xml",
                        &self->info_);
        };
        // Has to be registered before the start, since the double runs it during
        // rendercli_app_init().
        if (row.during_start) sd_on_next_start(announce_again, nullptr);
        rendercli_app_callbacks cb{net_found, net_lost};
        ASSERT_EQ(rendercli_app_init(&cb, nullptr), 0);
        if (!row.during_start) {
            // The core still has its record from before the stop, but the application is neither
            // told of the renderer nor able to look it up.
            EXPECT_EQ(network().lines, std::vector<std::string>{});
            EXPECT_EQ(rendercli_app_find(kUdn), nullptr);
            vclock_advance(row.later);
            EXPECT_EQ(network().lines, std::vector<std::string>{});
            announce_again(nullptr);
        }
        // The full record, as at a first start; a further announcement
        // changes nothing.
        EXPECT_EQ(network().lines,
                  std::vector<std::string>{"found uuid:renderer-1 Living Room 192.0.2.1 listed"});
        rendercli_app_renderer *again = rendercli_app_find(kUdn);
        ASSERT_NE(again, nullptr);
        // Announced a second time while already handed out: no further found line, and the handle
        // the application holds stays the same.
        announce_again(nullptr);
        EXPECT_EQ(network().lines.size(), 1u);
        EXPECT_EQ(rendercli_app_find(kUdn), again);

        const size_t sent = sd_action_count();
        char a[] = "a";
        ASSERT_EQ(rendercli_app_play(again, on_done, a), 0);
        ASSERT_EQ(sd_action_count(), sent + 1);
        // The command goes to the handle just announced, and the next check shows that the stack
        // took it.
        EXPECT_EQ(sd_last_action()->device, device_);
        EXPECT_TRUE(sd_last_action()->accepted);
        complete_last(0, nullptr);
        EXPECT_EQ(outcomes(), Outcomes{"a 0"});
        // Runs well past the timeout, to show that the completed command is not reported again.
        vclock_advance(RENDERCLI_APP_TIMEOUT_SECONDS * 2);
        EXPECT_EQ(outcomes(), Outcomes{});
        EXPECT_EQ(in_flight(), 0u);
    }
}

// A kept renderer that the new stack never finds again is never handed
// out, and the core reports no loss for it.
TEST_F(AppTest, KeptRendererThatStaysAwayIsNotHandedOut) {
    // The stop keeps the core's record, and this time nothing announces the device after the new
    // start.
    rendercli_app_deinit(nullptr);
    network().lines.clear();
    rendercli_app_callbacks cb{net_found, net_lost};
    ASSERT_EQ(rendercli_app_init(&cb, nullptr), 0);
    // Long enough for timers of the start to run out; neither a found nor a lost line may come of
    // it.
    vclock_advance(RENDERCLI_APP_TIMEOUT_SECONDS * 2);
    EXPECT_EQ(network().lines, std::vector<std::string>{});
    EXPECT_EQ(rendercli_app_find(kUdn), nullptr);
    // A renderer the new stack finds is handed out as ever.
    void *other = sd_device_new();
    sd_announce(other, kOther, "Kitchen", "http://192.0.2.11:49152/d.xml", &info_);
    EXPECT_EQ(network().lines,
              std::vector<std::string>{"found uuid:renderer-2 Kitchen 192.0.2.1 listed"});
}

// ---- the next track, Next, Previous, SetPlayMode ----

// Every argument of the action, in order, as "name=value".
std::vector<std::string> arguments(size_t index) {
    // A missing action gives an empty list, because the loop ends at once on a null pointer. Null
    // names and values appear as "(null)".
    std::vector<std::string> out;
    const sd_action *a = sd_action_at(index);
    for (size_t i = 0; a != nullptr && i < a->argc; ++i)
        out.push_back(s(a->names[i]) + "=" + s(a->values[i]));
    return out;
}

// SetNextAVTransportURI carries exactly the texts SetAVTransportURI would
// for the same URI and metadata, under its own argument names.
TEST_F(AppTest, NextUriIsComposedAsTheCurrentOne) {
    rendercli_app_metadata md{};
    md.title = "Tom & Jerry's \"<Best>\"";
    md.artist = "Simon & Garfunkel";
    md.album_art_uri = "http://192.0.2.1:8000/art?a=1&b=2";
    md.duration = "0:03:08";
    md.protocol_info = "http-get:*:audio/mpeg:*";
    md.item_id = "7";
    md.media_class = RENDERCLI_CLASS_AUDIO;
    const char *uri = "http://192.0.2.1:8000/media/2/b&c.mp3";
    char current[] = "current", next[] = "next";
    ASSERT_EQ(rendercli_app_set_uri(renderer_, uri, &md, on_done, current), 0);
    complete(0, 0, nullptr);
    ASSERT_EQ(rendercli_app_set_next_uri(renderer_, uri, &md, on_done, next), 0);
    ASSERT_EQ(sd_action_count(), 2u);
    EXPECT_STREQ(sd_action_at(1)->action, "SetNextAVTransportURI");
    const std::vector<std::string> sent = arguments(1);
    const std::vector<std::string> set = arguments(0);
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(sent,
              (std::vector<std::string>{
                  "InstanceID=0", "NextURI=" + set[1].substr(std::string("CurrentURI=").size()),
                  "NextURIMetaData=" + set[2].substr(std::string("CurrentURIMetaData=").size())}));
    EXPECT_NE(sent[1].find("b&amp;c.mp3"), std::string::npos) << sent[1];
    complete(1, 714, nullptr);
    EXPECT_EQ(outcomes(), (Outcomes{"current 0", "next 714"}));
    EXPECT_EQ(rendercli_app_set_next_uri(renderer_, nullptr, &md, on_done, next),
              RENDERCLI_E_INVALID);
    EXPECT_EQ(rendercli_app_set_next_uri(nullptr, uri, nullptr, on_done, next),
              RENDERCLI_E_NORENDERER);
}

// The track commands: exact arguments and each one's own outcome, whether
// the renderer answers, refuses or the stack does not take the action.
TEST_F(AppTest, TrackCommandsSendTheirArgumentsAndGetTheirOutcomes) {
    struct Row {
        const char *what;
        std::function<int(rendercli_app_renderer *, void *)> send;
        const char *action;
        std::vector<std::string> args;
    };
    const std::vector<Row> rows = {
        {"next",
         [](rendercli_app_renderer *r, void *u) { return rendercli_app_next(r, on_done, u); },
         "Next",
         {"InstanceID=0"}},
        {"previous",
         [](rendercli_app_renderer *r, void *u) { return rendercli_app_previous(r, on_done, u); },
         "Previous",
         {"InstanceID=0"}},
        {"repeat all",
         [](rendercli_app_renderer *r, void *u) {
             return rendercli_app_set_play_mode(r, RENDERCLI_APP_MODE_REPEAT_ALL, on_done, u);
         },
         "SetPlayMode",
         {"InstanceID=0", "NewPlayMode=REPEAT_ALL"}},
        {"shuffle",
         [](rendercli_app_renderer *r, void *u) {
             return rendercli_app_set_play_mode(r, RENDERCLI_APP_MODE_SHUFFLE, on_done, u);
         },
         "SetPlayMode",
         {"InstanceID=0", "NewPlayMode=SHUFFLE"}},
        {"next uri",
         [](rendercli_app_renderer *r, void *u) {
             return rendercli_app_set_next_uri(r, "http://192.0.2.1/x.mp3", nullptr, on_done, u);
         },
         "SetNextAVTransportURI",
         {}},
    };
    char label[] = "c";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (int error : {0, 701, 401, 711}) {
            TearDown();
            SetUp();
            ASSERT_EQ(row.send(renderer_, label), 0);
            ASSERT_EQ(sd_action_count(), 1u);
            EXPECT_STREQ(sd_action_at(0)->action, row.action);
            if (!row.args.empty()) {
                EXPECT_EQ(arguments(0), row.args);
            }
            EXPECT_EQ(outcomes(), Outcomes{});
            complete(0, error, nullptr);
            EXPECT_EQ(outcomes(), Outcomes{"c " + std::to_string(error)});
        }
        TearDown();
        SetUp();
        sd_refuse_actions(1);
        ASSERT_EQ(row.send(renderer_, label), 0);
        EXPECT_EQ(outcomes(), Outcomes{"c " + std::to_string(RENDERCLI_E_FAILED)});
    }
    EXPECT_EQ(rendercli_app_set_play_mode(renderer_, static_cast<rendercli_app_play_mode>(7),
                                          on_done, label),
              RENDERCLI_E_INVALID);
    EXPECT_EQ(rendercli_app_set_play_mode(renderer_, static_cast<rendercli_app_play_mode>(-1),
                                          on_done, label),
              RENDERCLI_E_INVALID);
}

// A track command's answer after its timeout is dropped; the command queued
// behind it hears its own.
TEST_F(AppTest, LateTrackOutcomeIsDropped) {
    char next[] = "next", pause[] = "pause";
    ASSERT_EQ(rendercli_app_next(renderer_, on_done, next), 0);
    vclock_advance(RENDERCLI_APP_TIMEOUT_SECONDS / 2);
    ASSERT_EQ(rendercli_app_pause(renderer_, on_done, pause), 0);
    vclock_advance(RENDERCLI_APP_TIMEOUT_SECONDS / 2);
    EXPECT_EQ(outcomes(), Outcomes{"next -54"});
    ASSERT_EQ(sd_action_count(), 2u);
    complete(0, 0, nullptr);
    EXPECT_EQ(outcomes(), Outcomes{});
    complete(1, 0, nullptr);
    EXPECT_EQ(outcomes(), Outcomes{"pause 0"});
    // Stopped under a track command: it completes once, its answer is dropped.
    ASSERT_EQ(rendercli_app_previous(renderer_, on_done, next), 0);
    rendercli_app_deinit(nullptr);
    EXPECT_EQ(outcomes(), Outcomes{"next -56"});
    complete(2, 0, nullptr);
    EXPECT_EQ(outcomes(), Outcomes{});
}

std::vector<std::string> &raw_log() {
    static std::vector<std::string> log;
    return log;
}
void on_raw(void *user, int status, const rendercli_app_argument *out, size_t count) {
    std::string line = s(label(user)) + " " + std::to_string(status);
    for (size_t i = 0; i < count; ++i) line += std::string(" ") + out[i].name + "=" + out[i].value;
    raw_log().push_back(line);
}

// A raw action goes to the service named, by short name or type (a later
// version serves), or to whichever lists it; values go as given, in
// order; the out-arguments come back unescaped, by name.
TEST_F(AppTest, RawActionReachesTheNamedServiceAndHandsBackItsOutArguments) {
    struct Row {
        const char *service;
        const char *type_sent;  // NULL: routed by the stack
    };
    const Row rows[] = {
        {"AVTransport", "urn:schemas-upnp-org:service:AVTransport:1"},
        {"RenderingControl", "urn:schemas-upnp-org:service:RenderingControl:1"},
        {"urn:schemas-upnp-org:service:ConnectionManager:1",
         "urn:schemas-upnp-org:service:ConnectionManager:1"},
        {nullptr, nullptr},
    };
    const rendercli_app_argument in[] = {{"InstanceID", "0"}, {"Speed", "a&b <1>"}};
    char tag[] = "raw";
    size_t index = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.service ? row.service : "(routed)");
        raw_log().clear();
        ASSERT_EQ(rendercli_app_action(renderer_, row.service, "Play", in, 2, on_raw, tag), 0);
        ASSERT_EQ(sd_action_count(), index + 1);
        const sd_action *a = sd_last_action();
        EXPECT_STREQ(a->action, "Play");
        EXPECT_EQ(s(a->service_type), s(row.type_sent));
        ASSERT_EQ(a->argc, 2u);
        EXPECT_STREQ(a->names[1], "Speed");
        EXPECT_STREQ(a->values[1], "a&b <1>");
        const char *reply[] = {"Track", "3", "TrackMetaData", "&lt;DIDL-Lite/&gt; &amp;", nullptr};
        complete(index++, 0, reply);
        EXPECT_EQ(raw_log(),
                  std::vector<std::string>{"raw 0 Track=3 TrackMetaData=<DIDL-Lite/> &"});
    }
    // A fault is the renderer's code, with no arguments.
    raw_log().clear();
    ASSERT_EQ(rendercli_app_action(renderer_, "AVTransport", "X_Vendor", nullptr, 0, on_raw, tag),
              0);
    const char *partial[] = {"Ignored", "1", nullptr};
    complete(index, 401, partial);
    EXPECT_EQ(raw_log(), std::vector<std::string>{"raw 401"});
}

TEST_F(AppTest, RawActionRefusesWhatCannotBeSent) {
    const rendercli_app_argument good[] = {{"InstanceID", "0"}};
    const rendercli_app_argument no_value[] = {{"InstanceID", nullptr}};
    const rendercli_app_argument no_name[] = {{"", "0"}};
    std::vector<rendercli_app_argument> many(RENDERCLI_APP_ACTION_ARGS_MAX + 1, good[0]);
    struct Row {
        const char *what;
        rendercli_app_renderer *renderer;
        const char *service, *action;
        const rendercli_app_argument *args;
        size_t count;
        int result;
    };
    const Row rows[] = {
        {"NULL action", renderer_, "AVTransport", nullptr, good, 1, RENDERCLI_E_INVALID},
        {"empty action", renderer_, "AVTransport", "", good, 1, RENDERCLI_E_INVALID},
        {"service it lacks", renderer_, "ContentDirectory", "Browse", good, 1, RENDERCLI_E_INVALID},
        {"later version than it has", renderer_, "urn:schemas-upnp-org:service:AVTransport:2",
         "Play", good, 1, RENDERCLI_E_INVALID},
        {"NULL value", renderer_, "AVTransport", "Play", no_value, 1, RENDERCLI_E_INVALID},
        {"empty name", renderer_, "AVTransport", "Play", no_name, 1, RENDERCLI_E_INVALID},
        {"NULL arguments", renderer_, "AVTransport", "Play", nullptr, 1, RENDERCLI_E_INVALID},
        {"too many", renderer_, "AVTransport", "Play", many.data(), many.size(),
         RENDERCLI_E_INVALID},
        {"NULL renderer", nullptr, "AVTransport", "Play", good, 1, RENDERCLI_E_NORENDERER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rendercli_app_action(row.renderer, row.service, row.action, row.args, row.count,
                                       on_raw, nullptr),
                  row.result);
    }
    EXPECT_EQ(sd_action_count(), 0u);
    // The stack refusing it (the service does not list the action):
    // accepted, then completed with the failure.
    raw_log().clear();
    sd_refuse_actions(1);
    char tag[] = "refused";
    EXPECT_EQ(rendercli_app_action(renderer_, nullptr, "Nothing", nullptr, 0, on_raw, tag), 0);
    EXPECT_EQ(raw_log(), std::vector<std::string>{"refused " + std::to_string(RENDERCLI_E_FAILED)});
}

std::vector<std::string> &trace_log() {
    static std::vector<std::string> log;
    return log;
}
void on_trace(void *, rendercli_app_renderer *r, const rendercli_app_exchange *x) {
    trace_log().push_back(std::string(rendercli_app_udn(r)) + " " + x->action + " " +
                          std::to_string(x->status) + (x->milliseconds >= 0 ? "" : " negative"));
}

// Every command that was sent is traced once, before its completion;
// commands that never went out are not.
TEST_F(AppTest, TraceTellsEachSentCommandsOutcome) {
    trace_log().clear();
    rendercli_app_set_trace(on_trace, nullptr);
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    ASSERT_EQ(rendercli_app_get_volume(renderer_, on_volume, a), 0);
    ASSERT_EQ(rendercli_app_action(renderer_, "AVTransport", "GetDeviceCapabilities", nullptr, 0,
                                   on_raw, b),
              0);
    ASSERT_EQ(rendercli_app_play(renderer_, on_done, c), 0);
    ASSERT_EQ(rendercli_app_stop(renderer_, on_done, d), 0);
    const char *volume[] = {"CurrentVolume", "12", nullptr};
    complete(0, 0, volume);
    complete(1, 501, nullptr);
    // Play in flight, Stop queued: the stop completes both, Play traced.
    rendercli_app_deinit(nullptr);
    rendercli_app_set_trace(nullptr, nullptr);
    EXPECT_EQ(trace_log(), (std::vector<std::string>{
                               "uuid:renderer-1 GetVolume 0",
                               "uuid:renderer-1 GetDeviceCapabilities 501",
                               "uuid:renderer-1 Play " + std::to_string(RENDERCLI_E_STOPPED),
                           }));
    EXPECT_EQ(outcomes(), (Outcomes{"a 0 volume 12", "c -56", "d -56"}));
}

TEST_F(AppTest, ActionsAreKnownFromTheDescriptions) {
    // Not read: nothing is promised.
    EXPECT_FALSE(rendercli_app_renderer_has_action(renderer_, "SetNextAVTransportURI"));
    const char *listed[] = {"SetAVTransportURI", "Play", "SetNextAVTransportURI", "Next", nullptr};
    // Set after the renderer was announced and seen by the very next question, so the answer is
    // not fixed at the time of discovery.
    sd_device_set_actions(device_, listed);
    EXPECT_TRUE(rendercli_app_renderer_has_action(renderer_, "SetNextAVTransportURI"));
    EXPECT_TRUE(rendercli_app_renderer_has_action(renderer_, "Next"));
    EXPECT_FALSE(rendercli_app_renderer_has_action(renderer_, "Previous"));
    EXPECT_FALSE(rendercli_app_renderer_has_action(renderer_, "SetPlayMode"));
    // A null name or a null renderer answers no instead of being an error.
    EXPECT_FALSE(rendercli_app_renderer_has_action(renderer_, nullptr));
    EXPECT_FALSE(rendercli_app_renderer_has_action(nullptr, "Next"));
    EXPECT_EQ(sd_action_count(), 0u);  // known without asking the renderer
}

std::vector<std::string> &track_log() {
    static std::vector<std::string> log;
    return log;
}
// A null info is how the application learns that there is no next track; it is logged as "none",
// with the URI null as well.
void ev_next(void *, rendercli_app_renderer *, const rendercli_app_media_info *info,
             const char *uri) {
    track_log().push_back("next " + (info ? s(info->title) : std::string("none")) + " " + s(uri));
}
void ev_media(void *, rendercli_app_renderer *, const rendercli_app_media_info *info) {
    track_log().push_back("media " + s(info->title));
}

// The renderer is given the next track, then moves on to it: the next
// track's event names it, then says there is none, and the current track's
// metadata follows as before.
TEST_F(AppTest, TrackChangeReachesTheApplication) {
    // The log is a static that no fixture resets, so the test empties it itself.
    track_log().clear();
    rendercli_app_events events{};
    events.next_track = ev_next;
    events.media_info = ev_media;
    ASSERT_EQ(rendercli_app_watch(renderer_, &events, nullptr), 0);
    for (const char *file : {"renderers/gmediarender_avtransport_lastchange_next_uri.txt",
                             "renderers/gmediarender_avtransport_lastchange_next_taken.txt"}) {
        std::string text = rctest::data_file(file);
        const size_t value = text.find("\nvalue\n");
        ASSERT_NE(value, std::string::npos) << file;
        // The event text begins after the line "value". The match starts at the newline before
        // that word, so 7 characters are skipped: newline, five letters, newline.
        sd_event(device_, kAvt, "LastChange", text.substr(value + 7).c_str());
    }
    // The first event announces the next track. The second, from the moment the renderer moves on,
    // gives two entries in this order: no next track any more, then the metadata of what is now
    // current.
    EXPECT_EQ(track_log(),
              (std::vector<std::string>{
                  "next Old Friends & Bookends http://192.0.2.1:36471/media/2/t2.wav?a=1&b=2",
                  "next none (null)", "media Old Friends & Bookends"}));
    // Without a next_track member nothing else changes.
    track_log().clear();
    events.next_track = nullptr;
    // Watching again replaces the earlier set of callbacks, so next_track is no longer called
    // while media_info goes on as before.
    ASSERT_EQ(rendercli_app_watch(renderer_, &events, nullptr), 0);
    std::string taken =
        rctest::data_file("renderers/gmediarender_avtransport_lastchange_next_taken.txt");
    sd_event(device_, kAvt, "LastChange", taken.substr(taken.find("\nvalue\n") + 7).c_str());
    EXPECT_EQ(track_log(), std::vector<std::string>{"media Old Friends & Bookends"});
}

TEST(ErrorText, EveryListedCodeHasItsOwnText) {
    struct Entry {
        int code;
        const char *text;
    };
// RENDERCLI_ERROR_MAP applies a macro to each of its entries. This one turns an entry into an
// initialiser, so a code added to the map is tested without a change here.
#define RC_TEST_ENTRY(code, text) {code, text},
    const Entry entries[] = {RENDERCLI_ERROR_MAP(RC_TEST_ENTRY)};
#undef RC_TEST_ENTRY
    std::set<int> codes;
    for (const Entry &e : entries) {
        // insert() reports false in second when the code is already in the set, which catches a
        // code listed twice.
        EXPECT_TRUE(codes.insert(e.code).second) << "listed twice: " << e.code;
        EXPECT_STREQ(rendercli_strerror(e.code), e.text);
    }
    // Named one by one, because the loop above checks just what the map contains and would not
    // notice that one of these codes had been dropped from it.
    for (int code : {RENDERCLI_E_NORENDERER, RENDERCLI_E_REQUEST, RENDERCLI_E_FAILED,
                     RENDERCLI_E_NOVALUE, RENDERCLI_E_TIMEOUT, RENDERCLI_E_LOST,
                     RENDERCLI_E_STOPPED, RENDERCLI_E_QUEUE_FULL, UPNPAPI_GUPNP_E_TIMEOUT,
                     UPNPAPI_GUPNP_E_TRANSPORT, UPNPAPI_GUPNP_E_CANCELLED, 501, 701, 714, 716})
        EXPECT_STRNE(rendercli_strerror(code), "unknown error") << code;
    // Numbers outside the map, positive or negative, share one fallback text and not null, so
    // callers can print the result directly.
    EXPECT_STREQ(rendercli_strerror(799), "unknown error");
    EXPECT_STREQ(rendercli_strerror(-2), "unknown error");
}

}  // namespace
