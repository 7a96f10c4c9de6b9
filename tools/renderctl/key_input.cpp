/*
 * The key decoder and the terminal mode of the queue player.
 */
#include "key_input.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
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
    {"?", PlayerKey::Help},
    {"h", PlayerKey::Help},
};

// The terminal as it was, for the ways out that do not pass the guard. One
// guard is active at a time; these are read by signal handlers, which only
// call tcsetattr (async-signal-safe).
volatile sig_atomic_t g_saved_active = 0;
int g_saved_fd = -1;
termios g_saved{};
termios g_raw{};

void restore_saved() {
    if (g_saved_active) tcsetattr(g_saved_fd, TCSANOW, &g_saved);
}

// Ends or stops the process as the signal would, with the terminal given
// back first.
void on_ending_signal(int sig) {
    restore_saved();
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_continue(int) {
    signal(SIGTSTP, on_ending_signal);
    if (g_saved_active) tcsetattr(g_saved_fd, TCSANOW, &g_raw);
}

constexpr int kEndingSignals[] = {SIGHUP, SIGQUIT, SIGTSTP};
bool g_handlers_installed = false;

void install_handlers() {
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    std::atexit(restore_saved);
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        // A signal the parent had ignored (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        signal(sig, on_ending_signal);
    }
    signal(SIGCONT, on_continue);
}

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

const char *key_hint(bool queue) {
    return queue ? "keys: space pause/resume, n/p next/previous, \u2190/\u2192 seek, +/- volume, "
                   "q quit, ? help"
                 : "keys: space pause/resume, \u2190/\u2192 seek, +/- volume, q quit, ? help";
}

const char *key_help(bool queue) {
    return queue ? "  space      pause or resume\n"
                   "  n / p      next / previous track\n"
                   "  \u2190 / \u2192      seek back / forward 10 s\n"
                   "  + / -      volume up / down by 5\n"
                   "  q          stop and quit (a served file stops with renderctl)\n"
                   "  ? / h      these keys\n"
                   "  Ctrl-C     interrupt (status 130)\n"
                 : "  space      pause or resume\n"
                   "  \u2190 / \u2192      seek back / forward 10 s\n"
                   "  + / -      volume up / down by 5\n"
                   "  q          stop and quit\n"
                   "  ? / h      these keys\n"
                   "  Ctrl-C     interrupt (status 130)\n";
}

RawTerminal::RawTerminal(int fd) : fd_(fd) {
    if (g_saved_active || !isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_saved_fd = fd;
    g_saved = saved_;
    g_raw = raw;
    install_handlers();
    g_saved_active = 1;
    active_ = tcsetattr(fd, TCSANOW, &raw) == 0;
    if (!active_) g_saved_active = 0;
}

RawTerminal::~RawTerminal() { restore(); }

void RawTerminal::restore() {
    if (!active_) return;
    g_saved_active = 0;
    tcsetattr(fd_, TCSANOW, &saved_);
    active_ = false;
}

}  // namespace renderctl
