/*
 * The key decoder and the terminal mode of the queue player.
 */
#include "key_input.h"

#include <unistd.h>

#include <string_view>

namespace renderctl {

namespace {

struct key_text {
    std::string_view bytes;
    PlayerKey key;
};

// Arrows in both the normal and the application cursor mode.
constexpr key_text kKeys[] = {
    {"\x1b[C", PlayerKey::SeekForward},
    {"\x1bOC", PlayerKey::SeekForward},
    {"\x1b[D", PlayerKey::SeekBack},
    {"\x1bOD", PlayerKey::SeekBack},
    {" ", PlayerKey::PauseResume},
    {"n", PlayerKey::Next},
    {"N", PlayerKey::Next},
    {"p", PlayerKey::Previous},
    {"P", PlayerKey::Previous},
    {"+", PlayerKey::VolumeUp},
    {"=", PlayerKey::VolumeUp},
    {"-", PlayerKey::VolumeDown},
    {"_", PlayerKey::VolumeDown},
    {"q", PlayerKey::Quit},
    {"Q", PlayerKey::Quit},
};

// Longest escape sequence kept while it may still become a key.
constexpr size_t kMaxSequence = 8;

}  // namespace

PlayerKey take_key(std::string &pending) {
    while (!pending.empty()) {
        const std::string_view text(pending);
        bool prefix_of_key = false;
        for (const key_text &k : kKeys) {
            if (text.substr(0, k.bytes.size()) == k.bytes) {
                pending.erase(0, k.bytes.size());
                return k.key;
            }
            if (k.bytes.substr(0, text.size()) == text) prefix_of_key = true;
        }
        if (text[0] == '\x1b') {
            // An escape sequence: wait for its end, or drop a whole one we
            // do not know (up to its final byte, a letter or '~').
            size_t end = 1;
            if (text.size() > 1 && (text[1] == '[' || text[1] == 'O')) {
                end = 2;
                while (end < text.size() &&
                       ((text[end] >= '0' && text[end] <= '9') || text[end] == ';'))
                    ++end;
                if (end >= text.size()) {
                    // Not complete yet; one that grows too long is noise.
                    if (text.size() >= kMaxSequence) pending.clear();
                    return PlayerKey::None;
                }
                ++end;  // its final byte
            } else if (prefix_of_key && text.size() < kMaxSequence) {
                return PlayerKey::None;
            }
            pending.erase(0, end);
            continue;
        }
        pending.erase(0, 1);
    }
    return PlayerKey::None;
}

RawTerminal::RawTerminal(int fd) : fd_(fd) {
    if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd, TCSANOW, &raw) == 0;
}

RawTerminal::~RawTerminal() { restore(); }

void RawTerminal::restore() {
    if (!active_) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    active_ = false;
}

}  // namespace renderctl
