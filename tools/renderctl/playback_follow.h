/*
 * Staying with a track after `play`: until the renderer stops it, shows a
 * progress line when asked, and keeps the process (and so the file server)
 * alive while a local file is served.
 */
#ifndef RENDERCTL_PLAYBACK_FOLLOW_H
#define RENDERCTL_PLAYBACK_FOLLOW_H

#include "app_session.h"
#include "renderer_info.h"

namespace renderctl {

struct FollowOptions {
    bool show_progress = false;
    bool stop_on_interrupt = false;  // a served file goes away with us
    unsigned state_seq_at_play = 0;  // AppSession::Reports::state_seq before Play was sent
    unsigned state_seq_played = 0;   // ... and once Play was answered
    double seconds = 0;              // > 0: stop the renderer after this long and end (status 0)
    // The duration known before the new track was set, and the reports
    // counted then: the library reports a duration only when it changes,
    // so a new track as long as the old one brings no report.
    std::string previous_duration;
    unsigned duration_seq_at_set = 0;
    unsigned position_seq_played = 0;  // AppSession::Reports::position_seq once Play was answered
    bool keys = false;  // take keys from the terminal (FollowKeys), as the queue player does
};

// How long a PLAYING track may report the same position before it counts
// as never started (the poll reports every 3 s).
inline constexpr double kStallSeconds = 15.0;

// Returns the exit status: 0 once the track stopped after playing, 130 on
// an interrupt (a served file is stopped first, a URL is left playing),
// 1 when the renderer went away, stopped answering, or stopped without
// ever playing.
int follow_playback(AppSession &session, const RendererInfo &target, const FollowOptions &options);

// An image is done once the renderer shows it (PLAYING after Play): returns
// then, or, with options.seconds, stops the renderer after that long. A
// local image stays served for a moment after it shows, so that a renderer
// that fetches after reporting PLAYING still gets it.
int show_image(AppSession &session, const RendererInfo &target, const FollowOptions &options,
               bool served);

}  // namespace renderctl

#endif
