/*
 * The table of hints, by operation and UPnP error.
 */
#include "error_hints.h"

#include "rendercli.h"

namespace renderctl {
namespace {

struct Hint {
    int operation;  // 0: any operation
    int error;
    std::string_view text;
};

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
    // The stack's own failures, whatever the action.
    {0, RENDERCLI_APP_E_NOREPLY,
     "the renderer took the request but did not answer in time: it may be busy or frozen; "
     "'renderctl list' shows whether it still answers"},
    {0, RENDERCLI_APP_E_TRANSPORT,
     "the renderer could not be reached (connection refused) or its answer was unreadable: it "
     "may have been switched off or restarted; 'renderctl list' shows whether it is still there"},
    {0, RENDERCLI_APP_E_CANCELLED,
     "the request was cancelled: the renderer went away before it answered"},
};

}  // namespace

std::string_view error_hint(int operation, int error) {
    if (operation < 0) operation = -operation;
    for (const auto &h : kHints)
        if ((h.operation == operation || h.operation == 0) && h.error == error) return h.text;
    return {};
}

}  // namespace renderctl
