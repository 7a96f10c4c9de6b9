/*
 * A play of a server's object on one renderer, from the call to the end of
 * its queue. server_play.cpp reads the object (and walks a container) and
 * starts the first item; play_queue.cpp follows the renderer's events and
 * sends the items after it. At most one play per renderer; every callback
 * that comes back to a play finds it again by its serial, so a play that
 * ended meanwhile is never touched.
 */
#ifndef RENDERCLI_SERVERS_PLAY_JOB_H
#define RENDERCLI_SERVERS_PLAY_JOB_H

#include <cstdint>
#include <string>
#include <vector>

#include "rendercli.h"
#include "rendercli_servers/servers_private.h"

namespace servers {

enum class play_phase {
    reading,  // BrowseMetadata of the object
    walking,  // BrowseDirectChildren pages of a container
    sink,     // GetProtocolInfo of the renderer
    sending,  // SetAVTransportURI and Play of the first item
    queue,    // playing; following the renderer
};

struct play_job {
    uint64_t serial = 0;
    rendercli_app_renderer *renderer = nullptr;
    rendercli_server *server = nullptr;  // held while reading or walking
    std::string object_id;
    rendercli_server_play_fn done = nullptr;
    rendercli_server_progress_fn progress = nullptr;
    void *user = nullptr;
    play_phase phase = play_phase::reading;
    bool container = false;

    // The walk.
    std::vector<play_item> items;
    size_t bytes = 0;  // of the items' texts, against RENDERCLI_SERVER_QUEUE_BYTES
    unsigned long next_start = 0;
    unsigned pages = 0;
    bool cut = false;            // a bound stopped the walk
    void *walk_timer = nullptr;  // RENDERCLI_SERVER_WALK_SECONDS

    // The queue.
    size_t position = 0;
    bool gapless = false;
    bool next_set = false;   // SetNextAVTransportURI of position + 1 sent, not refused
    bool next_seen = false;  // and the renderer's event named it
    bool saw_playing = false;
    bool sending = false;          // a command of the queue is on its way
    void *sending_step = nullptr;  // the rendercli_app_done_fn that Play completes to
};

play_job *job_by_serial(uint64_t serial);
play_job *job_of(const rendercli_app_renderer *renderer);
// Unlists the job and ends it: its completion (if it has not had one) or
// its progress with NULL, then the record goes.
void end_job(play_job *job, int status);
// Reports the job's current item through progress.
void report_progress(play_job *job);
// Sends the item at `index` with SetAVTransportURI and then Play (on the
// renderer's queue); the completion goes to `next_step` with the job's
// serial. 0 or the refusal.
int send_item(play_job *job, size_t index, rendercli_app_done_fn next_step);
// Sets the item after the current one with SetNextAVTransportURI.
void set_next(play_job *job);

inline void *cookie_of(uint64_t serial) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(serial));
}
inline uint64_t serial_of(void *cookie) { return reinterpret_cast<uintptr_t>(cookie); }

}  // namespace servers

#endif
