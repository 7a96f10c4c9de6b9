/*
 * One case of an application-interface suite against a real renderer: the
 * library is started through rendercli_app.h for the case alone, the
 * renderer (its process shared by the suite) is found by its UDN and
 * brought to a known state, stopped, unmuted and sending its events to
 * us, and the library is stopped again at the end. So every case stands alone and runs in any
 * order, and each start after the first is a restart of the library in
 * the same process, with the renderer records the core kept.
 */
#ifndef INTEROP_APP_CASE_H
#define INTEROP_APP_CASE_H

#include <string>

#include "interop_harness.h"
#include "rendercli_app.h"

namespace interop {

class app_case {
public:
    // Starts the library and waits for the renderer with `udn`; stops it if
    // it plays (until its event says STOPPED: a renderer may still take a
    // Pause while its stop is under way), unmutes it and waits for its
    // first event, so that a case that plays at once sees every event of
    // it. No event callback is left registered. False, with the reason in
    // `why`, on failure.
    bool start(const std::string &udn, std::string &why) {
        self() = this;
        udn_ = udn;
        renderer_ = nullptr;
        stopped() = false;
        rendercli_app_callbacks cb{on_found, on_lost};
        if (rendercli_app_init(&cb, nullptr) != 0) return fail(why, "the library did not start");
        started_ = true;
        if (!spin_until([this] { return renderer_ != nullptr; }, 10000))
            return fail(why, "renderer not found");
        event_state() = RENDERCLI_APP_STATE_UNKNOWN;
        events_seen() = false;
        rendercli_app_events events{};
        events.transport_state = on_state_event;
        rendercli_app_watch(renderer_, &events, nullptr);
        int state_status = 1;
        if (rendercli_app_get_transport_state(renderer_, on_state, &state_status) != 0 ||
            !wait_for(state_status))
            return fail(why, "no transport state", state_status);
        const rendercli_app_transport_state state = last_state();
        if (state == RENDERCLI_APP_STATE_PLAYING || state == RENDERCLI_APP_STATE_PAUSED_PLAYBACK ||
            state == RENDERCLI_APP_STATE_TRANSITIONING) {
            int stop_status = 1;
            if (rendercli_app_stop(renderer_, on_done, &stop_status) != 0 ||
                !wait_for(stop_status) || stop_status != 0)
                return fail(why, "the renderer did not stop", stop_status);
            if (!spin_until([] { return event_state() == RENDERCLI_APP_STATE_STOPPED; }, 10000))
                return fail(why, "no STOPPED event after the stop");
        }
        int mute_status = 1;
        if (rendercli_app_set_mute(renderer_, false, on_done, &mute_status) != 0 ||
            !wait_for(mute_status) || mute_status != 0)
            return fail(why, "the renderer was not unmuted", mute_status);
        // The subscription's initial event carries the transport state.
        const bool subscribed = spin_until([] { return events_seen(); }, 10000);
        rendercli_app_watch(renderer_, nullptr, nullptr);
        return subscribed || fail(why, "no event from the renderer");
    }
    // Stops the library unless the case has stopped it already, and waits
    // for the stack's stop.
    void stop() {
        if (!started_) return;
        started_ = false;
        rendercli_app_deinit(on_stopped);  // nothing when the case stopped it
        spin_until([] { return stopped(); }, 10000);
        renderer_ = nullptr;
    }
    rendercli_app_renderer *renderer() const { return renderer_; }
    // The stop completion to give rendercli_app_deinit() from a case.
    static int on_stopped(void *, int) {
        stopped() = true;
        return 0;
    }
    static bool has_stopped() { return stopped(); }

private:
    static app_case *&self() {
        static app_case *current = nullptr;
        return current;
    }
    static bool &stopped() {
        static bool flag = false;
        return flag;
    }
    static bool &events_seen() {
        static bool flag = false;
        return flag;
    }
    static rendercli_app_transport_state &event_state() {
        static rendercli_app_transport_state state = RENDERCLI_APP_STATE_UNKNOWN;
        return state;
    }
    static void on_state_event(void *, rendercli_app_renderer *,
                               rendercli_app_transport_state state) {
        event_state() = state;
        events_seen() = true;
    }
    static rendercli_app_transport_state &last_state() {
        static rendercli_app_transport_state state = RENDERCLI_APP_STATE_UNKNOWN;
        return state;
    }
    static void on_found(void *, rendercli_app_renderer *r,
                         const rendercli_app_renderer_info *info) {
        if (self() != nullptr && self()->udn_ == info->udn) self()->renderer_ = r;
    }
    static void on_lost(void *, rendercli_app_renderer *r) {
        if (self() != nullptr && self()->renderer_ == r) self()->renderer_ = nullptr;
    }
    // A status slot holds 1 until its command completes.
    static void on_done(void *user, int status) { *static_cast<int *>(user) = status; }
    static void on_state(void *user, int status, rendercli_app_transport_state state) {
        last_state() = state;
        on_done(user, status);
    }
    static bool wait_for(const int &status) {
        return spin_until([&] { return status != 1; }, 10000);
    }
    static bool fail(std::string &why, const char *what) {
        why = what;
        return false;
    }
    static bool fail(std::string &why, const char *what, int status) {
        why = std::string(what) + " (" + std::to_string(status) + " " + rendercli_strerror(status) +
              ")";
        return false;
    }

    std::string udn_;
    rendercli_app_renderer *renderer_ = nullptr;
    bool started_ = false;
};

}  // namespace interop

#endif
