/*
 * The transport clock of a simulated renderer: where playback stands,
 * moving with the monotonic clock while the renderer plays and standing
 * still otherwise, never past the end of the track.
 */
#ifndef RCSIM_SIM_CLOCK_H
#define RCSIM_SIM_CLOCK_H

#include <cstdint>
#include <cstdio>
#include <string>

#include <glib.h>

namespace rcsim {

class TransportClock {
public:
    void play() {
        if (running_) return;
        started_us_ = g_get_monotonic_time();
        running_ = true;
    }
    void pause() {
        base_us_ = now_us();
        running_ = false;
    }
    void stop() {
        running_ = false;
        base_us_ = 0;
    }
    void seek(int64_t seconds) {
        base_us_ = clamp(seconds * G_USEC_PER_SEC);
        if (running_) started_us_ = g_get_monotonic_time();
    }
    void set_duration(int64_t seconds) { duration_us_ = seconds * G_USEC_PER_SEC; }
    int64_t position_seconds() const { return now_us() / G_USEC_PER_SEC; }
    int64_t duration_seconds() const { return duration_us_ / G_USEC_PER_SEC; }

    static std::string format(int64_t seconds) {
        char text[32];
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
        return text;
    }
    // "H:MM:SS" (also "MM:SS" and "SS"); -1 when unreadable.
    static int64_t parse(const std::string &text) {
        int64_t total = 0;
        int64_t field = -1;
        for (char c : text) {
            if (c >= '0' && c <= '9') {
                field = (field < 0 ? 0 : field) * 10 + (c - '0');
                if (field > 1000000) return -1;
            } else if (c == ':' && field >= 0) {
                total = total * 60 + field;
                field = -1;
            } else if (c == '.') {
                break;  // fractions of a second are dropped
            } else {
                return -1;
            }
        }
        return field < 0 ? -1 : total * 60 + field;
    }

private:
    int64_t now_us() const {
        int64_t at = base_us_;
        if (running_) at += g_get_monotonic_time() - started_us_;
        return clamp(at);
    }
    int64_t clamp(int64_t at) const {
        if (at < 0) return 0;
        return at > duration_us_ ? duration_us_ : at;
    }

    bool running_ = false;
    int64_t started_us_ = 0;
    int64_t base_us_ = 0;
    int64_t duration_us_ = 180 * G_USEC_PER_SEC;
};

}  // namespace rcsim

#endif
