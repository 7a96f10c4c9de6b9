/*
 * The queue player's decisions. Every command's outcome arrives with the
 * generation of the track it was sent for, so an outcome that belongs to a
 * track already left behind changes nothing.
 *
 * A track ends when the renderer reports STOPPED after it was PLAYING and
 * we did not ask for it. Near the end of a known duration that is the
 * track running out, and the next one starts; well before it somebody
 * stopped the renderer (its remote, another control point), and the queue
 * stops with it, as a music player's queue does. With a track handed over
 * early, the renderer clearing its next track is the move to it.
 */
#include "queue_machine.h"

#include <algorithm>

#include "safe_text.h"
#include "upnpapi_gupnp.h"

namespace renderctl {

namespace {

constexpr long kSeekStepSeconds = 10;
constexpr int kVolumeStep = 5;
// A stop this close to the end of the known duration is the track running
// out: positions arrive a few seconds apart.
constexpr long long kEndSlackMs = 4000;
// Position polls that fail for want of an answer before the run ends.
constexpr int kPollFailuresToEnd = 2;

bool refused_track(int status) { return status == 714 || status == 716; }

// Outcomes that say the renderer did not answer at all.
bool no_answer(int status) {
    return status == UPNPAPI_GUPNP_E_TIMEOUT || status == UPNPAPI_GUPNP_E_TRANSPORT ||
           status == RENDERCLI_E_TIMEOUT;
}

std::string status_text(int status) {
    return std::to_string(status) + " " + rendercli_strerror(status);
}

}  // namespace

QueueMachine::QueueMachine(QueueRenderer &renderer, std::vector<QueueEntry> entries,
                           const QueueSettings &settings)
    : r_(renderer), entries_(std::move(entries)), settings_(settings),
      order_(entries_.size(), settings.repeat, settings.shuffle, settings.seed),
      gapless_(settings.gapless) {}

std::string QueueMachine::numbered(uint64_t position) {
    const size_t n = entries_.size();
    return std::to_string(position % n + 1) + "/" + std::to_string(n) + " " +
           terminal_text(entry_label(entries_[order_.entry(position)]));
}

std::string QueueMachine::current_label() const { return current_text_; }

std::string QueueMachine::tally() const {
    return std::to_string(played_) + " of " + std::to_string(entries_.size()) + " tracks played";
}

void QueueMachine::begin(long long now_ms) {
    if (entries_.empty()) {
        finish(1, false, false);
        return;
    }
    start(0, now_ms);
}

void QueueMachine::send(QueueStep step, unsigned generation, int result) {
    if (result == 0) return;
    // Not even queued: as a failure of the step, at once.
    done(step, generation, result, position_at_);
}

void QueueMachine::start(uint64_t position, long long now_ms) {
    ++generation_;
    current_ = position;
    current_text_ = numbered(position);
    handed_.reset();
    playing_seen_ = false;
    announced_ = false;
    play_sent_ = false;
    stop_asked_ = false;
    progressed_ = false;
    progress_since_ = now_ms;
    position_base_ = 0;
    position_at_ = now_ms;
    clock_running_ = false;
    position_ms_.reset();
    duration_ms_.reset();
    std::string why;
    if (!r_.prepare(entries_[order_.entry(position)], current_track_, why)) {
        skip(position, why, false, now_ms);
        return;
    }
    send(QueueStep::SetUri, generation_, r_.set_uri(current_track_, generation_));
}

void QueueMachine::hand_over(uint64_t position) {
    std::string why;
    if (!r_.prepare(entries_[order_.entry(position)], next_track_, why)) {
        skip(position, why, true, position_at_);
        return;
    }
    handed_ = position;
    send(QueueStep::SetNext, generation_, r_.set_next_uri(&next_track_, generation_));
}

// A track that cannot be played: said, and the one after it takes its
// place; a list of which nothing plays ends.
void QueueMachine::skip(uint64_t position, const std::string &why, bool handed_over,
                        long long now_ms) {
    r_.say("skipped " + numbered(position) + ": " + why);
    if (++skipped_in_a_row_ >= entries_.size()) {
        if (handed_over) return;  // the current track still plays; it ends the run
        r_.say("renderctl: nothing in the list can be played");
        finish(1, true);
        return;
    }
    const std::optional<uint64_t> after = order_.after(position);
    if (handed_over) {
        handed_.reset();
        if (after && *after != current_) hand_over(*after);
        return;
    }
    if (!after) {
        r_.say("finished: " + tally());
        finish(played_ > 0 ? 0 : 1, true);
        return;
    }
    start(*after, now_ms);
}

// True (and the run ended) when the outcome says the renderer no longer
// answers: at once for a command, after a second failed poll for the
// position, which a busy renderer may miss once.
bool QueueMachine::unreachable(QueueStep step, int status) {
    if (!no_answer(status)) {
        if (step == QueueStep::Position) poll_failures_ = 0;
        return false;
    }
    if (step == QueueStep::Position && ++poll_failures_ < kPollFailuresToEnd) return false;
    r_.say("renderctl: the renderer does not answer (" + status_text(status) + "); " + tally());
    finish(1, false, false);
    return true;
}

void QueueMachine::done(QueueStep step, unsigned generation, int status, long long now_ms) {
    if (step == QueueStep::Position) poll_in_flight_ = false;
    if (over()) {
        if (generation == final_generation_ && pending_final_ > 0 && --pending_final_ == 0)
            r_.settled();
        return;
    }
    if (unreachable(step, status) || generation != generation_) return;
    const std::string text = status == 0 ? "" : status_text(status);
    switch (step) {
    case QueueStep::SetUri:
        if (status == 0) {
            play_sent_ = true;
            progress_since_ = now_ms;
            send(QueueStep::Play, generation_, r_.play(QueueStep::Play, generation_));
        } else if (status != RENDERCLI_E_LOST) {  // lost: the lost callback ends the run
            skip(current_, "the renderer refused it (" + text + ")", false, now_ms);
        }
        break;
    case QueueStep::Play:
        if (status == 0)
            started(now_ms);
        else if (status != RENDERCLI_E_LOST)
            skip(current_, "it did not start (" + text + ")", false, now_ms);
        break;
    case QueueStep::SetNext:
        if (status == 0 || !handed_) break;
        if (refused_track(status)) {
            skip(*handed_, "the renderer refused it (" + text + ")", true, now_ms);
        } else {
            // Taken later, anew, once the current track has stopped.
            handed_.reset();
            gapless_ = false;
        }
        break;
    case QueueStep::Position:
    case QueueStep::ClearNext: break;
    default:
        if (status != 0) r_.say("renderctl: " + text);
        break;
    }
}

std::optional<long long> QueueMachine::position_ms(long long now_ms) const {
    if (!position_ms_ && !clock_running_) return position_ms_;
    return position_base_ + (clock_running_ ? std::max(0LL, now_ms - position_at_) : 0);
}

void QueueMachine::state(rendercli_app_transport_state s, long long now_ms) {
    if (over()) return;
    const rendercli_app_transport_state before = state_;
    // The position runs while PLAYING, from where it was last known.
    if (clock_running_) position_base_ = *position_ms(now_ms);
    position_at_ = now_ms;
    clock_running_ = s == RENDERCLI_APP_STATE_PLAYING && play_sent_;
    state_ = s;
    // Until Play is sent for the current track, states are the last one's.
    if (!play_sent_) return;
    if (s == RENDERCLI_APP_STATE_PLAYING) {
        if (before == RENDERCLI_APP_STATE_PAUSED_PLAYBACK) r_.say("resumed");
        playing_seen_ = true;
        started(now_ms);
    } else if (s == RENDERCLI_APP_STATE_PAUSED_PLAYBACK &&
               before != RENDERCLI_APP_STATE_PAUSED_PLAYBACK) {
        r_.say("paused");
    } else if ((s == RENDERCLI_APP_STATE_STOPPED || s == RENDERCLI_APP_STATE_NO_MEDIA_PRESENT) &&
               playing_seen_ && !stop_asked_) {
        track_ended(now_ms);
    }
}

// The current track started: told once, whether Play's outcome or the
// PLAYING event comes first (a renderer that was already playing may not
// event PLAYING again), and the next one is handed over.
void QueueMachine::started(long long now_ms) {
    if (announced_) return;
    announced_ = true;
    progress_since_ = now_ms;
    ++played_;
    r_.say("playing " + current_text_);
    const std::optional<uint64_t> after = order_.after(current_);
    if (gapless_ && after && !handed_) hand_over(*after);
}

// The current track stopped without us: run out (the next one starts
// anew; the renderer did not take the one handed over, if any), or
// stopped from outside well before its end (the queue stops).
void QueueMachine::track_ended(long long now_ms) {
    const long long at = position_ms(now_ms).value_or(0);
    if (duration_ms_ && *duration_ms_ > 0 && at + kEndSlackMs < *duration_ms_) {
        r_.say("stopped on the renderer at " + std::to_string(at / 1000) + " s; " + tally());
        finish(0, false);
        return;
    }
    skipped_in_a_row_ = 0;
    const std::optional<uint64_t> after = order_.after(current_);
    if (!after) {
        r_.say("finished: " + tally());
        finish(0, false);
        return;
    }
    start(*after, now_ms);
}

void QueueMachine::next_track(bool cleared, long long now_ms) {
    if (over() || !cleared || !handed_ || !playing_seen_) return;
    // Moved on to the track handed over: it is the current one now.
    skipped_in_a_row_ = 0;
    const uint64_t position = *handed_;
    ++generation_;
    current_ = position;
    current_text_ = numbered(position);
    current_track_ = next_track_;
    handed_.reset();
    position_ms_.reset();
    duration_ms_.reset();
    position_base_ = 0;
    position_at_ = now_ms;
    progressed_ = false;
    announced_ = false;
    started(now_ms);
}

void QueueMachine::position(std::optional<long long> ms, long long now_ms) {
    if (over() || !ms) return;
    position_ms_ = ms;
    position_base_ = *ms;
    position_at_ = now_ms;
    if (*ms > 0 && play_sent_) {
        // A position that moved off the start is as good as PLAYING, for a
        // renderer that did not event it again.
        if (announced_) playing_seen_ = true;
        if (!progressed_) skipped_in_a_row_ = 0;
        progressed_ = true;
    }
}

void QueueMachine::duration(std::optional<long long> ms) {
    if (ms) duration_ms_ = ms;
}

void QueueMachine::tick(long long now_ms) {
    if (over()) return;
    if (state_ == RENDERCLI_APP_STATE_PAUSED_PLAYBACK) {
        progress_since_ = now_ms;  // a pause is no stall
        return;
    }
    // Started, but neither playing nor moving: a URL that fails (404) can
    // leave a renderer TRANSITIONING, or PLAYING at 0:00:00, for ever. A
    // renderer that reports no position at all is trusted while PLAYING.
    const bool stalled = play_sent_ && !progressed_ && (position_ms_ || !playing_seen_) &&
                         now_ms - progress_since_ >= settings_.stall_ms;
    if (stalled) {
        if (announced_) --played_;
        // A renderer stuck on a URL may take the next one only once it has
        // been stopped.
        stop_asked_ = true;
        send(QueueStep::Stop, generation_, r_.stop(generation_));
        skip(current_, "it made no progress in " + std::to_string(settings_.stall_ms / 1000) + " s",
             false, now_ms);
        return;
    }
    // One poll at a time: a renderer slow to answer gets no queue of them.
    if (play_sent_ && !poll_in_flight_) {
        const int sent = r_.get_position(generation_);
        poll_in_flight_ = sent == 0;
        send(QueueStep::Position, generation_, sent);
    }
}

std::string QueueMachine::command(QueueCommand c, long long now_ms) {
    if (over()) return "the queue has ended";
    const unsigned g = generation_;
    switch (c) {
    case QueueCommand::PauseResume:
        // Paused resumes; anything else pauses (a state just after a change
        // of track may still be the old track's TRANSITIONING or STOPPED).
        return command(paused() ? QueueCommand::Resume : QueueCommand::Pause, now_ms);
    case QueueCommand::Pause: send(QueueStep::Pause, g, r_.pause(g)); break;
    case QueueCommand::Resume: send(QueueStep::Resume, g, r_.play(QueueStep::Resume, g)); break;
    case QueueCommand::Next: {
        const std::optional<uint64_t> after = order_.after(current_);
        if (!after) {
            r_.say("at the end of the list");
            return "at the end of the list";
        }
        r_.say("next");
        start(*after, now_ms);
        break;
    }
    case QueueCommand::Previous:
        r_.say("previous");
        start(order_.before(current_), now_ms);
        break;
    case QueueCommand::SeekBack:
    case QueueCommand::SeekForward: {
        // Before the first position report the track is at its start.
        long target = static_cast<long>(position_ms(now_ms).value_or(0) / 1000) +
                      (c == QueueCommand::SeekForward ? kSeekStepSeconds : -kSeekStepSeconds);
        if (duration_ms_) target = std::min(target, static_cast<long>(*duration_ms_ / 1000) - 1);
        target = std::max(target, 0L);
        position_ms_ = target * 1000LL;
        position_base_ = *position_ms_;
        position_at_ = now_ms;
        send(QueueStep::Seek, g, r_.seek(target, g));
        break;
    }
    case QueueCommand::VolumeUp:
    case QueueCommand::VolumeDown:
        if (volume_ < 0) return "the volume is not known yet";
        volume_ = std::clamp(volume_ + (c == QueueCommand::VolumeUp ? kVolumeStep : -kVolumeStep),
                             0, 100);
        send(QueueStep::Volume, g, r_.set_volume(volume_, g));
        r_.say("volume " + std::to_string(volume_));
        break;
    case QueueCommand::Quit: quit("quit"); break;
    }
    return "";
}

void QueueMachine::quit(const std::string &why) {
    if (over()) return;
    r_.say(why);
    finish(0, true);
}

void QueueMachine::lost() {
    if (over()) return;
    r_.say("renderctl: the renderer went away; " + tally());
    finish(1, false, false);
}

void QueueMachine::interrupted() {
    if (over()) return;
    r_.say("interrupted");
    finish(130, true);
}

// Ends the run. A renderer that still answers is left without a next
// track (what was handed over is served by us, and goes with us) and, with
// `stop_renderer`, stopped.
void QueueMachine::finish(int status, bool stop_renderer, bool reachable) {
    if (over()) return;
    status_ = status;
    final_generation_ = ++generation_;
    r_.ended(status);
    const bool clear_next = reachable && settings_.gapless;
    stop_renderer = stop_renderer && reachable;
    // Counted before either goes out: an outcome may come back at once.
    pending_final_ = (clear_next ? 1 : 0) + (stop_renderer ? 1 : 0);
    if (pending_final_ == 0) {
        r_.settled();
        return;
    }
    if (clear_next)
        send(QueueStep::ClearNext, final_generation_, r_.set_next_uri(nullptr, final_generation_));
    if (stop_renderer) {
        stop_asked_ = true;
        send(QueueStep::Stop, final_generation_, r_.stop(final_generation_));
    }
}

}  // namespace renderctl
