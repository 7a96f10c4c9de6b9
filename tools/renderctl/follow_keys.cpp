/*
 * FollowKeys: a main-loop source on stdin that decodes what the terminal
 * sends into keys. A read of nothing (the terminal went away) ends the
 * source; keys wait in a short list until the follower takes them.
 */
#include "follow_keys.h"

#include <glib-unix.h>
#include <unistd.h>

namespace renderctl {
namespace {

// Keys kept until taken; a person types far fewer between two wake-ups.
constexpr size_t kMaxWaitingKeys = 32;

}  // namespace

FollowKeys::FollowKeys(bool wanted) : terminal_(wanted ? STDIN_FILENO : -1) {
    if (terminal_.active()) source_ = g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_input, this);
}

FollowKeys::~FollowKeys() {
    if (source_) g_source_remove(source_);
    terminal_.restore();
}

std::vector<PlayerKey> FollowKeys::take() {
    std::vector<PlayerKey> out;
    out.swap(keys_);
    return out;
}

gboolean FollowKeys::on_input(gint fd, GIOCondition, gpointer self) {
    auto *keys = static_cast<FollowKeys *>(self);
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        keys->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    keys->pending_.append(buffer, static_cast<size_t>(n));
    for (PlayerKey k = take_key(keys->pending_); k != PlayerKey::None; k = take_key(keys->pending_))
        if (keys->keys_.size() < kMaxWaitingKeys) keys->keys_.push_back(k);
    ++keys->seq_;
    return G_SOURCE_CONTINUE;
}

}  // namespace renderctl
