/*
 * Transport-state decoder: maps the text that begins a renderer's transport
 * state (a GetTransportInfo reply, or the rest of a LastChange value after
 * its TransportState marker) to one of the seven state names, keeps the
 * renderer record's playing flag, track duration and position poll in step
 * with it, and reports the state through the trans_state callback.
 *
 * A state matches when the text begins with its name, compared
 * case-sensitively over the name's length only, since the caller's text
 * usually goes on after the name. The callback always receives the
 * library's own constant name, never the caller's text.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <cstring>
#include <string_view>

namespace {

// In the order they are tried; PLAYING comes first because it alone keeps
// the track duration and arms the poll.
constexpr std::string_view kStates[] = {
    "PLAYING",          "TRANSITIONING", "PAUSED_PLAYBACK",  "STOPPED",
    "NO_MEDIA_PRESENT", "RECORDING",     "PAUSED_RECORDING",
};
constexpr std::string_view kPlaying = kStates[0];

constexpr size_t longest_state() {
    size_t longest = 0;
    for (std::string_view name : kStates) longest = name.size() > longest ? name.size() : longest;
    return longest;
}
constexpr size_t kLongestState = longest_state();

bool begins_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

int rendercli_transport_state(renderer_device *record, const char *text) {
    if (record == nullptr || text == nullptr) return -1;
    // Only the longest name's length is ever compared: the rest of the
    // text (a whole LastChange, often) is not measured.
    const std::string_view state(text, strnlen(text, kLongestState));

    std::string_view name;
    if (begins_with(state, kPlaying)) {
        record->playing = 1;
        renderer_set_posinfo_timer(record);
        name = kPlaying;
    } else {
        // Any other text, recognised or not, ends playback as far as the
        // record is concerned; a new duration is reported once it plays.
        record->playing = 0;
        record->track_duration[0] = '\0';
        renderer_remove_posinfo_timer(record);
        for (std::string_view candidate : kStates) {
            if (candidate != kPlaying && begins_with(state, candidate)) {
                name = candidate;
                break;
            }
        }
        if (name.empty()) return -1;
    }

    // The table's entries are literals, so name.data() is NUL-terminated.
    if (auto trans_state = rc_state().trans_state) trans_state(record->udn, name.data());
    return 0;
}
