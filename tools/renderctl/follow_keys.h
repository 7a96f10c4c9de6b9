/*
 * Keys for a single track that renderctl stays with on a terminal (a served
 * file, --follow, --for): space pause/resume, left/right seek, +/- volume,
 * q stop and quit, ? the list, as the queue player takes them. The
 * terminal is in key-at-a-time mode without echo while the keys are read
 * (RawTerminal), and keys typed arrive through the main loop, so that a
 * wait can end on them.
 */
#ifndef RENDERCTL_FOLLOW_KEYS_H
#define RENDERCTL_FOLLOW_KEYS_H

#include <glib.h>

#include <string>
#include <vector>

#include "key_input.h"

namespace renderctl {

class FollowKeys {
public:
    // Reads keys when `wanted` and stdin is a terminal.
    explicit FollowKeys(bool wanted);
    ~FollowKeys();
    FollowKeys(const FollowKeys &) = delete;
    FollowKeys &operator=(const FollowKeys &) = delete;

    bool active() const { return source_ != 0; }
    // Counts the reads, so that a wait can tell that keys came.
    unsigned seq() const { return seq_; }
    // The keys typed since the last call.
    std::vector<PlayerKey> take();

private:
    static gboolean on_input(gint fd, GIOCondition condition, gpointer self);

    RawTerminal terminal_;
    guint source_ = 0;
    std::string pending_;
    std::vector<PlayerKey> keys_;
    unsigned seq_ = 0;
};

}  // namespace renderctl

#endif
