/*
 * Keys of the queue player on a terminal: the decoder that turns the bytes
 * a terminal sends into player keys (arrows arrive as escape sequences),
 * and the guard that puts the terminal into the mode that delivers each key
 * at once, without echo, and restores it on every way out: the guard's
 * end, exit(), and the signals that end or stop the process from the
 * terminal (SIGHUP, SIGQUIT; SIGTSTP gives the terminal back until
 * SIGCONT). Signals stay on, so Ctrl-C still interrupts (the session loop
 * handles SIGINT and SIGTERM and ends through the guard).
 */
#ifndef RENDERCTL_KEY_INPUT_H
#define RENDERCTL_KEY_INPUT_H

#include <termios.h>

#include <string>

namespace renderctl {

enum class PlayerKey {
    None,
    PauseResume,
    Next,
    Previous,
    SeekBack,
    SeekForward,
    VolumeUp,
    VolumeDown,
    Quit,
    Help,
};

// The one-line hint shown when keys are read, and the list '?' prints; a
// single track has no next or previous.
const char *key_hint(bool queue = true);
const char *key_help(bool queue = true);

// Takes the first key from `pending` and returns it; bytes of a sequence
// that is not complete yet stay in `pending` (at most a few bytes), bytes
// that mean nothing are dropped. None when no whole key is there.
PlayerKey take_key(std::string &pending);

// The terminal of `fd` in key-at-a-time mode while the guard lives.
class RawTerminal {
public:
    explicit RawTerminal(int fd);
    ~RawTerminal();
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;
    bool active() const { return active_; }
    void restore();

private:
    int fd_;
    bool active_ = false;
    termios saved_{};
};

}  // namespace renderctl

#endif
