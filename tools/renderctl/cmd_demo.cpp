/*
 * `renderctl demo`: the whole control point on one screen, with nothing
 * leaving the machine. Outside its namespace it only re-executes itself in
 * fresh ones; inside it starts gmediarender, writes a tone file, and drives
 * the renderer through the library while every report is printed:
 * found, set URL with metadata, play, PLAYING, position ticks, volume,
 * mute, pause, seek, stop and lost. Every step has a bound, the whole demo
 * a deadline; the exit status is 0 only when every step saw its report.
 *
 * gmediarender sends no byebye, and the library would lose it only when its
 * 100 s announcement expires. The demo shows the loss the way a renderer
 * that restarts elsewhere causes it: gmediarender is stopped and started
 * again with the same UDN on another port, and the library reports the old
 * record lost before it records the new one.
 */
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "callback_text.h"
#include "command_support.h"
#include "commands.h"
#include "demo_namespace.h"
#include "demo_renderer.h"
#include "media_server.h"
#include "rendercli.h"
#include "rendercli_app.h"
#include "tone_wav.h"

namespace renderctl {
namespace {

// Limit for all waits together, applied through Demo::bound(). A new step with a long wait takes
// time away from the steps after it.
constexpr double kDeadlineSeconds = 50.0;
// Tied to two values in run(): the "0:00:20" duration in the metadata, and the seek to second 12,
// which has to lie inside the tone.
constexpr unsigned kToneSeconds = 20;
// The first start uses this port and the restart the next one up.
constexpr unsigned kFirstPort = 49494;
constexpr const char *kRendererName = "renderctl demo renderer";
constexpr size_t kLineLimit = 200;

// A renderer's LastChange or type list runs to kilobytes; the demo shows
// the start of such a line (`renderctl watch` shows all of it).
std::string shortened(const std::string &line) {
    if (line.size() <= kLineLimit) return line;
    // The cut is at byte 160, which leaves 40 bytes for the closing note. UTF-8 continuation bytes
    // have the form 10xxxxxx, so the loop steps back to the first byte of a character: if a
    // three-byte character starts at 159, the cut moves there, and a 500-byte line ends in "(341
    // more bytes)".
    size_t cut = kLineLimit - 40;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a character
    return line.substr(0, cut) + "\u2026 (" + std::to_string(line.size() - cut) + " more bytes)";
}

// Lets unique_ptr release the server through the library's own free function; unique_ptr does not
// call it for a null pointer.
struct ServerFree {
    void operator()(media_server *s) const { media_server_free(s); }
};

// Runs the steps in order and keeps a result for each. `udn_` is chosen before the renderer starts
// and links the session's records and reports to it. `start_` is the zero point of both the
// printed times and the deadline. `results_` decides the exit status, and a non-empty `dir_` tells
// cleanup() that there is a folder to remove.
class Demo {
public:
    Demo() : start_(g_get_monotonic_time()) {}

    int run();

private:
    double elapsed() const { return (g_get_monotonic_time() - start_) / 1e6; }
    // Clips a wait to what is left of the deadline: 48 s in, a request for 15 s gets 2 s; after 50
    // s it gets 0, never a negative time.
    double bound(double seconds) const {
        double left = kDeadlineSeconds - elapsed();
        return left < seconds ? (left > 0 ? left : 0) : seconds;
    }
    // Flushed after each line so that the output keeps pace with the events when stdout is a pipe
    // or a file.
    void say(const std::string &text) {
        std::printf("[%6.2f] %s\n", elapsed(), text.c_str());
        std::fflush(stdout);
    }
    void heading(const std::string &text) { say("==> " + text); }
    // Returns `ok` unchanged, so a step can be recorded and used as a condition in one expression.
    bool check(const std::string &step, bool ok) {
        results_.emplace_back(step, ok);
        if (!ok) say("FAILED: " + step);
        return ok;
    }
    // Waits until done() holds, searching again now and then.
    bool wait_for(const std::function<bool()> &done, double seconds, bool search = false);
    bool command(const std::string &step, int operation, const AppSession::Submit &submit,
                 AppSession::Value value = AppSession::Value::None);
    bool reach_state(rendercli_app_transport_state state);
    void summary();
    void print_log_tail(const std::string &path);
    void cleanup();

    gint64 start_;
    AppSession session_;
    DemoRenderer renderer_;
    std::unique_ptr<media_server, ServerFree> server_;
    std::string dir_, udn_;
    std::vector<std::pair<std::string, bool>> results_;
};

bool Demo::wait_for(const std::function<bool()> &done, double seconds, bool search) {
    if (!search) return session_.run_until(done, bound(seconds));
    // With `search`, the wait is cut into slices of at most 2 s with a new search after each, so a
    // search that went unanswered is repeated. A 15 s wait takes about eight slices. The end time
    // is fixed once, so the searches themselves do not lengthen it.
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(bound(seconds) * 1e6);
    for (int round = 0; round < 30 && !session_.interrupted(); ++round) {
        double left = (end - g_get_monotonic_time()) / 1e6;
        if (left <= 0) break;
        if (session_.run_until(done, left < 2.0 ? left : 2.0)) return true;
        session_.search_again();
    }
    // Asked once more because the condition may have come true during the last search, after the
    // last slice had ended.
    return done();
}

// Sends one action, waits for its outcome and records it as a step. The renderer's record is
// copied, so `target` does not depend on the session's pointer while send() runs. Without a
// record, an otherwise empty target with the UDN filled in is used, and the step passes or fails
// like any other.
bool Demo::command(const std::string &step, int operation, const AppSession::Submit &submit,
                   AppSession::Value value) {
    const RendererInfo *info = session_.renderer(udn_);
    RendererInfo target = info ? *info : RendererInfo{};
    if (target.udn.empty()) target.udn = udn_;
    Outcome o = session_.send(target, submit, bound(reply_seconds(operation)), value, operation);
    if (o.kind != OutcomeKind::Done) say(outcome_message(o, operation, target));
    return check(step, o.kind == OutcomeKind::Done);
}

// Waits for the transport state to be evented; an event can be lost (the
// first NOTIFY of a subscription may arrive before its SID is known), so
// when it does not come the renderer is asked, which reports through the
// same state report.
bool Demo::reach_state(rendercli_app_transport_state state) {
    const AppSession::Reports &st = session_.reports(udn_);
    const std::string name = rendercli_app_state_name(state);
    if (wait_for([&] { return st.state == state; }, 3.0)) return check(name, true);
    say("no " + name + " event yet; asking with GetTransportInfo");
    // Recorded as a step of its own, so a state that needs asking adds two lines to the summary.
    // Its result is not tested here, because the wait below decides whether the state was reached.
    command("read transport state", RENDERCLI_OP_GET_TRANSPORT_STATE,
            [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                return rendercli_app_get_transport_state(r, c.state, user);
            });
    return check(name, wait_for([&] { return st.state == state; }, 2.0));
}

void Demo::summary() {
    unsigned passed = 0, failed = 0;
    // The conditional yields one of the two counters itself, not a copy, so the increment lands in
    // the right one.
    for (const auto &[step, ok] : results_) (ok ? passed : failed)++;
    std::printf("\nsteps:\n");
    for (const auto &[step, ok] : results_)
        std::printf("  %s  %s\n", ok ? "ok    " : "FAILED", step.c_str());
    std::printf("finished after %.1f s\n", elapsed());
    std::printf("demo: %u passed, %u failed\n", passed, failed);
}

void Demo::print_log_tail(const std::string &path) {
    gchar *text = nullptr;
    if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return;
    gchar **lines = g_strsplit(text, "\n", -1);
    guint n = g_strv_length(lines);
    std::printf("\n--- last lines of the renderer's log\n");
    // `n` is unsigned, so the comparison has to come before the subtraction or a short log would
    // wrap round. A log that ends in a newline splits into one extra empty piece: 100 lines give n
    // = 101, and printing starts at index 76.
    for (guint i = n > 25 ? n - 25 : 0; i < n; ++i)
        std::printf("%s\n", shortened(lines[i]).c_str());
    g_strfreev(lines);
    g_free(text);
}

// Used on the early failures as well as at the end of run(), so it has to cope with a session,
// server or renderer that was never started or is already stopped. The files go first because
// g_rmdir() removes only an empty folder; a new file in the folder needs an entry in this list.
void Demo::cleanup() {
    session_.stop();
    server_.reset();
    renderer_.stop([this] { session_.run_until([] { return false; }, 0.05); });
    if (!dir_.empty()) {
        for (const char *f : {"tone.wav", "renderer.log"}) g_remove((dir_ + "/" + f).c_str());
        g_rmdir(dir_.c_str());
    }
}

int Demo::run() {
    std::string error;
    heading("network namespace: lo, " + std::string(kDemoRendererLink) + " " +
            kDemoRendererAddress + " <-> " + kDemoControlLink + " " + kDemoControlAddress +
            " (exists only inside)");
    // Has to come first, as the renderer and the library are each started on one of the links it
    // sets up. Nothing else exists yet, so a failure returns without cleanup().
    if (!setup_demo_network(error)) {
        print_error(error);
        return kExitFailure;
    }
    GError *gerr = nullptr;
    gchar *dir = g_dir_make_tmp("renderctl-demo-XXXXXX", &gerr);
    if (!dir) {
        print_error(std::string("cannot make a temporary folder: ") + (gerr ? gerr->message : "?"));
        g_clear_error(&gerr);
        return kExitFailure;
    }
    // From here on every early return calls cleanup(), which relies on `dir_` to find the folder.
    dir_ = dir;
    g_free(dir);
    const std::string tone = dir_ + "/tone.wav", log = dir_ + "/renderer.log";
    if (!write_tone_wav(tone, kToneSeconds, 44100, 440.0, error)) {
        print_error("cannot write " + tone + ": " + error);
        cleanup();
        return kExitFailure;
    }
    heading("wrote a " + std::to_string(kToneSeconds) + " s 440 Hz tone: " + tone);

    // Choosing the UUID here means the demo knows which renderer to wait for. The renderer is
    // started with the bare form, while the session's lookups use the one with the "uuid:" prefix.
    gchar *uuid = g_uuid_string_random();
    udn_ = std::string("uuid:") + uuid;
    const std::string bare_uuid = uuid;
    g_free(uuid);
    heading("starting gmediarender on " + std::string(kDemoRendererLink) + " as " + udn_);
    if (!renderer_.start(bare_uuid, kRendererName, kFirstPort, log, error)) {
        print_error(error);
        cleanup();
        return kExitFailure;
    }

    // Set before the session starts, so that the first reports are printed too.
    session_.set_printer(
        [this](const std::string &, const std::string &line) { say(shortened(line)); });
    heading("starting the library on " + std::string(kDemoControlLink));
    if (!session_.start({kDemoControlLink}, error)) {
        print_error(error);
        cleanup();
        return kExitFailure;
    }
    // Stays bound for the rest of the run; the waits below compare its counters with values copied
    // earlier.
    const AppSession::Reports &st = session_.reports(udn_);

    // Searches repeatedly because the renderer was started only a moment ago and may not be
    // answering yet.
    bool ok =
        check("found", wait_for([&] { return session_.renderer(udn_) != nullptr; }, 15.0, true));
    if (ok) {
        // Not a checked step: if the sink list does not come within 3 s, the demo goes on with the
        // record it has.
        wait_for([&] { return session_.renderer(udn_)->have_sink; }, 3.0);
        const RendererInfo target = *session_.renderer(udn_);

        // The file is served on the record's local address, which also goes into the URL the
        // renderer fetches. The port is passed as 0 and the actual one is read back with
        // media_server_port().
        server_.reset(media_server_start(target.local_address.c_str(), 0));
        // A null path stands for both failures, a server that did not start and a file that could
        // not be added, so one check covers them.
        const char *path =
            server_ ? media_server_add_file(server_.get(), tone.c_str(), "audio/wav") : nullptr;
        ok = check("file server on " + target.local_address, path != nullptr);
        const AppSession::Submit play = [](rendercli_app_renderer *r,
                                           const AppSession::Completions &c, void *user) {
            return rendercli_app_play(r, c.done, user);
        };
        const std::string url = ok ? "http://" + target.local_address + ":" +
                                         std::to_string(media_server_port(server_.get())) + path
                                   : std::string();
        if (ok) {
            // The title contains & and <, which XML needs escaped, so this step exercises that as
            // well. The duration must match kToneSeconds.
            heading("set the URL " + url + " with metadata");
            // Title, artist, album, art, genre, date, class, protocolInfo,
            // size, duration, resolution, item id, parent id.
            const rendercli_app_metadata md = {
                "Tone & test <440 Hz>",
                "renderctl",
                "Demo",
                nullptr,
                "Test",
                nullptr,
                RENDERCLI_CLASS_AUDIO,
                "http-get:*:audio/wav:DLNA.ORG_OP=01",
                nullptr,
                "0:00:20",
                nullptr,
                nullptr,
                nullptr,
            };
            ok = command(
                "set URL with metadata", RENDERCLI_OP_SET_URL,
                [&](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                    return rendercli_app_set_uri(r, url.c_str(), &md, c.done, user);
                });
        }
        // If the URL was not set, only the playback steps are skipped; the restart further down
        // still runs, as it needs no media.
        if (ok) {
            heading("play");
            ok = command("play", RENDERCLI_OP_PLAY, play);
            ok = ok && reach_state(RENDERCLI_APP_STATE_PLAYING);
        }
        if (ok) {
            heading("position ticks (polled every 3 s while playing)");
            // Two new reports are needed to show that the polling repeats. At 3 s apart they take
            // about 6 s, which the 10 s limit leaves room for.
            const unsigned before = st.position_seq;
            check("position ticks", wait_for([&] { return st.position_seq >= before + 2; }, 10.0));

            // From here a failed command no longer changes `ok`: the remaining steps still run,
            // and the failure counts through `results_`.
            heading("volume 30");
            command("set volume 30", RENDERCLI_OP_SET_VOLUME,
                    [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                        return rendercli_app_set_volume(r, 30, c.done, user);
                    });
            // The value is compared only after a successful read, since session_.value() belongs
            // to that reply.
            if (command(
                    "read volume", RENDERCLI_OP_GET_VOLUME,
                    [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                        return rendercli_app_get_volume(r, c.volume, user);
                    },
                    AppSession::Value::Volume))
                check("volume reads 30", session_.value() == 30);

            heading("mute, then unmute");
            for (const bool muted : {true, false})
                command(
                    muted ? "mute" : "unmute", RENDERCLI_OP_SET_MUTE,
                    [muted](rendercli_app_renderer *r, const AppSession::Completions &c,
                            void *user) { return rendercli_app_set_mute(r, muted, c.done, user); });

            heading("pause");
            if (command("pause", RENDERCLI_OP_PAUSE,
                        [](rendercli_app_renderer *r, const AppSession::Completions &c,
                           void *user) { return rendercli_app_pause(r, c.done, user); }))
                reach_state(RENDERCLI_APP_STATE_PAUSED_PLAYBACK);

            heading("resume, then seek to 0:00:12");
            if (command("resume", RENDERCLI_OP_PLAY, play))
                reach_state(RENDERCLI_APP_STATE_PLAYING);
            command("seek", RENDERCLI_OP_SEEK,
                    [](rendercli_app_renderer *r, const AppSession::Completions &c, void *user) {
                        return rendercli_app_seek(r, 12, c.done, user);
                    });
            // Not a checked step. It gives the position after the seek time to be reported and
            // printed; from second 12 the tone has 8 s left, longer than this 4 s wait.
            const unsigned pos_before = st.position_seq;
            wait_for([&] { return st.position_seq != pos_before; }, 4.0);

            heading("stop");
            if (command("stop", RENDERCLI_OP_STOP,
                        [](rendercli_app_renderer *r, const AppSession::Completions &c,
                           void *user) { return rendercli_app_stop(r, c.done, user); }))
                reach_state(RENDERCLI_APP_STATE_STOPPED);
        }

        heading("gmediarender sends no byebye; restarting it with the same UDN on another port");
        // The session is still running here, so the callback keeps it handling events in 50 ms
        // slices; its condition is never true, which makes each call a plain timed wait.
        renderer_.stop([this] { session_.run_until([] { return false; }, 0.05); });
        if (renderer_.start(bare_uuid, kRendererName, kFirstPort + 1, log, error)) {
            // Both counters are copied before the first wait. The new record may arrive during the
            // wait for "lost", and a copy taken after it would miss that report and leave "found
            // again" waiting for another.
            const unsigned lost_before = st.lost_seq, found_before = st.found_seq;
            check("lost", wait_for([&] { return st.lost_seq != lost_before; }, 15.0, true));
            check("found again",
                  wait_for([&] { return st.found_seq != found_before; }, 10.0, true));
        } else {
            // Only "lost" is recorded as failed when the restart does not work; "found again" then
            // does not appear in the summary.
            say(error);
            check("lost", false);
        }
    }

    const bool interrupted = session_.interrupted();
    // Adds a failed step, so the summary of an interrupted run cannot read as a full pass.
    if (interrupted) check("not interrupted", false);
    heading("stopping the library and the renderer");
    // Worked out from the recorded steps and not from `ok`, which most playback steps and both
    // restart checks leave alone.
    bool all_ok = true;
    for (const auto &r : results_) all_ok = all_ok && r.second;
    session_.stop();
    // The session has been stopped by now, so the callback simply sleeps. The renderer is stopped
    // before its log is printed, and the log is printed before cleanup() deletes it.
    renderer_.stop([] { g_usleep(50 * 1000); });
    if (!all_ok) print_log_tail(log);
    cleanup();
    summary();
    // An interrupt takes precedence over the failed step it has just added, so the caller gets its
    // own status.
    return interrupted ? kExitInterrupted : all_ok ? kExitOk : kExitFailure;
}

}  // namespace

// The hidden option behind `netns_inner` marks the process that already runs in the namespace.
// Without that mark the inner process would re-execute itself again instead of running the demo.
int run_demo(const Invocation &inv) {
    if (!inv.netns_inner) return run_demo_in_namespace();
    Demo demo;
    return demo.run();
}

}  // namespace renderctl
