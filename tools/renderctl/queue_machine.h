/*
 * The decisions of renderctl's queue player, apart from the network, the
 * main loop and the terminal: which track comes next, when a track has
 * ended, stalled or failed, when an outside Stop ends the queue, when the
 * renderer has stopped answering, and what is sent to it at the end. It
 * talks to the renderer through QueueRenderer and is told the time, so the
 * unit suite drives it on a fake renderer with a clock of its own.
 */
#ifndef RENDERCTL_QUEUE_MACHINE_H
#define RENDERCTL_QUEUE_MACHINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "queue_list.h"
#include "rendercli_app.h"

namespace renderctl {

// What a command sent to the renderer was for; its outcome comes back with
// it and with the generation it was sent in.
enum class QueueStep {
    SetUri,
    Play,
    SetNext,
    ClearNext,
    Pause,
    Resume,
    Seek,
    Volume,
    Stop,
    Position
};

struct QueueTrack {
    std::string url, title, protocol_info;
    int media_class = -1;  // -1: unknown
    EntryMetadata meta;    // a media server's item
};

// The renderer and the user, as the machine sees them. Each command
// returns 0 when it was sent (its outcome follows through
// QueueMachine::done), or the refusal, which the machine takes as the
// outcome at once.
class QueueRenderer {
public:
    virtual ~QueueRenderer() = default;
    // Makes `entry` playable (serves a local file): false with `why` when not.
    virtual bool prepare(const QueueEntry &entry, QueueTrack &track, std::string &why) = 0;
    virtual int set_uri(const QueueTrack &track, unsigned generation) = 0;
    // nullptr clears the renderer's next track.
    virtual int set_next_uri(const QueueTrack *track, unsigned generation) = 0;
    virtual int play(QueueStep step, unsigned generation) = 0;  // Play or Resume
    virtual int pause(unsigned generation) = 0;
    virtual int stop(unsigned generation) = 0;
    virtual int seek(long seconds, unsigned generation) = 0;
    virtual int set_volume(int volume, unsigned generation) = 0;
    virtual int get_position(unsigned generation) = 0;
    // One line for the user.
    virtual void say(const std::string &line) = 0;
    // The run is over with `status`; `settled` follows once what the end
    // sent (clearing the next track, Stop) has its outcome.
    virtual void ended(int status) = 0;
    virtual void settled() = 0;
};

// What keys and the remote control ask of the queue.
enum class QueueCommand {
    Next,
    Previous,
    PauseResume,
    Pause,
    Resume,
    SeekBack,
    SeekForward,
    VolumeUp,
    VolumeDown,
    Quit,  // q, or stop from another shell: stops the renderer too
};

struct QueueSettings {
    bool gapless = false;  // the renderer takes SetNextAVTransportURI
    bool repeat = false;
    bool shuffle = false;
    uint64_t seed = 1;
    // A track that shows no progress this long after it was started is
    // skipped.
    long long stall_ms = 20000;
};

class QueueMachine {
public:
    QueueMachine(QueueRenderer &renderer, std::vector<QueueEntry> entries,
                 const QueueSettings &settings);

    // The renderer is chosen: the first track starts.
    void begin(long long now_ms);
    void done(QueueStep step, unsigned generation, int status, long long now_ms);
    void state(rendercli_app_transport_state s, long long now_ms);
    // The renderer evented its next track: `cleared` when it holds none.
    void next_track(bool cleared, long long now_ms);
    void position(std::optional<long long> ms, long long now_ms);
    void duration(std::optional<long long> ms);
    void volume(int v) { volume_ = v; }
    // Once a second: the stall check and the position poll.
    void tick(long long now_ms);
    // The answer for the user ("" when done as asked).
    std::string command(QueueCommand c, long long now_ms);
    void lost();
    void interrupted();
    // Ends the run as q does, with `why` said first.
    void quit(const std::string &why);

    bool over() const { return status_ >= 0; }
    int status() const { return status_; }
    bool is_settled() const { return over() && pending_final_ == 0; }

    // For the progress line and the remote status.
    std::optional<long long> position_ms(long long now_ms) const;
    std::optional<long long> duration_ms() const { return duration_ms_; }
    int volume() const { return volume_; }
    bool paused() const { return state_ == RENDERCLI_APP_STATE_PAUSED_PLAYBACK; }
    rendercli_app_transport_state transport_state() const { return state_; }
    // "2/3 Title" of the current track.
    std::string current_label() const;
    size_t played() const { return played_; }
    // Of the current track: a poll's reply tagged with another belongs to a
    // track left behind.
    unsigned generation() const { return generation_; }

private:
    void start(uint64_t position, long long now_ms);
    void hand_over(uint64_t position);
    void track_ended(long long now_ms);
    void started(long long now_ms);
    void skip(uint64_t position, const std::string &why, bool handed_over, long long now_ms);
    void send(QueueStep step, unsigned generation, int result);
    void finish(int status, bool stop_renderer, bool reachable = true);
    bool unreachable(QueueStep step, int status);
    std::string numbered(uint64_t position);
    std::string tally() const;

    QueueRenderer &r_;
    std::vector<QueueEntry> entries_;
    QueueSettings settings_;
    QueueOrder order_;
    bool gapless_;
    unsigned generation_ = 0;  // of the current track
    uint64_t current_ = 0;     // position in the order
    std::optional<uint64_t> handed_;
    rendercli_app_transport_state state_ = RENDERCLI_APP_STATE_UNKNOWN;
    bool playing_seen_ = false;  // the current track has been PLAYING, or moved
    bool announced_ = false;
    bool play_sent_ = false;
    bool stop_asked_ = false;
    bool progressed_ = false;       // a position past the start was seen
    long long progress_since_ = 0;  // when the current track was started
    long long position_base_ = 0;   // the latest position known, and when
    long long position_at_ = 0;
    bool clock_running_ = false;  // the position moves with time
    size_t skipped_in_a_row_ = 0;
    size_t played_ = 0;
    int poll_failures_ = 0;
    bool poll_in_flight_ = false;
    std::optional<long long> position_ms_, duration_ms_;
    int volume_ = -1;
    int status_ = -1;
    int pending_final_ = 0;
    unsigned final_generation_ = 0;
    std::string current_text_;
    QueueTrack current_track_, next_track_;
};

}  // namespace renderctl

#endif
