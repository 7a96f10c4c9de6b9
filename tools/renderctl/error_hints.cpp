/*
 * The table of hints, by operation and UPnP error.
 */
#include "error_hints.h"

#include "rendercli.h"

namespace renderctl {
namespace {

// Finds advice for a failed command by a linear search through a fixed table, keyed on the
// operation and the UPnP error together.
struct Hint {
    int operation;
    int error;
    std::string_view text;
};

// Both keys are needed because one error means different things: 701 on pause says nothing is
// playing, on play that no media is set. The texts are literals, so the returned views stay valid.
constexpr Hint kHints[] = {
    {RENDERCLI_OP_SET_URL, 714,
     "the renderer refuses the media's type as renderctl named it; name a type it lists with "
     "--protocol-info, for example --protocol-info 'http-get:*:audio/mpeg:*' "
     "('renderctl list --json' shows the types it accepts)"},
    {RENDERCLI_OP_SET_URL, 716,
     "the renderer could not fetch the media: check that the URL answers from the renderer's network"},
    {RENDERCLI_OP_PLAY, 716,
     "the renderer could not fetch the media: check that the URL answers from the renderer's network"},
    {RENDERCLI_OP_PAUSE, 701, "nothing is playing: 'renderctl status' shows the state"},
    {RENDERCLI_OP_PLAY, 701,
     "no media is set: give one with 'renderctl play RENDERER URL-or-FILE'"},
    {RENDERCLI_OP_SEEK, 701, "the renderer seeks only while it plays or is paused"},
    {RENDERCLI_OP_SEEK, 710, "the renderer does not seek by time in this media"},
    {RENDERCLI_OP_SEEK, 711,
     "the target is outside the track: 'renderctl status' shows its duration"},
};

}  // namespace

std::string_view error_hint(int operation, int error) {
    // Failures carry the negated operation number, while the table holds positive ones.
    if (operation < 0) operation = -operation;
    for (const auto &h : kHints)
        if (h.operation == operation && h.error == error) return h.text;
    // An unlisted pair gives an empty view, not an error.
    return {};
}

}  // namespace renderctl
