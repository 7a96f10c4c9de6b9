/*
 * Staying with a track after `play`: until the renderer stops it, shows a
 * progress line when asked, and keeps the process (and so the file server)
 * alive while a local file is served.
 */
#ifndef RENDERCTL_PLAYBACK_FOLLOW_H
#define RENDERCTL_PLAYBACK_FOLLOW_H

#include "control_session.h"
#include "renderer_info.h"

namespace renderctl {

struct FollowOptions {
    bool show_progress = false;
    bool stop_on_interrupt = false;  // a served file goes away with us
    unsigned state_seq_at_play = 0;  // RendererState::state_seq before Play was sent
    unsigned state_seq_played = 0;   // ... and once Play was answered
};

// Returns the exit status: 0 once the track stopped after playing (or on
// an interrupt), 1 when the renderer went away, stopped answering, or
// stopped without ever playing.
int follow_playback(ControlSession &session, const RendererInfo &target, const FollowOptions &options);

}  // namespace renderctl

#endif
