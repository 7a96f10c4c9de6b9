/*
 * renderctl's queue player: plays a list of tracks on one renderer in
 * order, through the application interface of the library. Where the
 * renderer offers SetNextAVTransportURI the next track is handed over while
 * the current one plays, so the renderer moves on by itself (gapless);
 * otherwise the next one is started once the current one has stopped. On a
 * terminal it shows the track and a progress bar and takes keys; on a pipe
 * it writes one line per event.
 */
#ifndef RENDERCTL_QUEUE_PLAYER_H
#define RENDERCTL_QUEUE_PLAYER_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli_options.h"
#include "queue_list.h"

namespace renderctl {

struct QueueOptions {
    std::string renderer;  // index, name or UDN, as for play
    std::vector<std::string> interfaces;
    double discovery_seconds = 3.0;
    bool shuffle = false;
    bool repeat = false;
    uint64_t seed = 0;       // of the shuffle; 0: from the clock
    bool gapless = true;     // false: never hand a track over early
    double seconds = 0;      // --for: end after this long; 0: never
    long long stall_ms = 0;  // a track without progress this long is skipped; 0: the default
};

// Plays the entries; the exit status: 0 when the list was played (or quit
// with q, or stopped on the renderer), 1 when nothing could be played or
// the renderer went away or stopped answering, 130 after Ctrl-C.
int run_queue(const QueueOptions &options, std::vector<QueueEntry> entries);

// True when play was given a list: several sources, a folder, a playlist,
// or --shuffle or --repeat.
bool wants_queue(const Invocation &inv);
// play with a list: the queue built from the arguments after the renderer.
int run_play_queue(const Invocation &inv);

}  // namespace renderctl

#endif
