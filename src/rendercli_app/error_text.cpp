/*
 * rendercli_strerror: the texts of RENDERCLI_ERROR_MAP, looked up by code,
 * and the names of the transport states of the application interface.
 */
#include <cstring>

#include "app_private.h"

namespace {

struct code_text {
    int code;
    const char *text;
};

#define RC_ERROR_ENTRY(code, text) {code, text},
// The map applies the macro once to each of its entries, so a code added there gets its text here
// without further change.
constexpr code_text kTexts[] = {RENDERCLI_ERROR_MAP(RC_ERROR_ENTRY)};
#undef RC_ERROR_ENTRY

// Indexed by the state's numeric value, so the order must follow the enum. The assertion below
// checks only the count and would not notice two names swapped.
constexpr const char *kStateNames[] = {
    "UNKNOWN",         "STOPPED",          "PLAYING",   "TRANSITIONING",
    "PAUSED_PLAYBACK", "PAUSED_RECORDING", "RECORDING", "NO_MEDIA_PRESENT",
};
static_assert(sizeof kStateNames / sizeof kStateNames[0] ==
                  RENDERCLI_APP_STATE_NO_MEDIA_PRESENT + 1,
              "one name per state");

}  // namespace

extern "C" const char *rendercli_strerror(int code) {
    for (const code_text &entry : kTexts)
        if (entry.code == code) return entry.text;
    return "unknown error";
}

extern "C" const char *rendercli_app_state_name(rendercli_app_transport_state state) {
    // A negative value becomes a huge unsigned one, so the single upper bound check catches it
    // too: -1 ends as index 0, "UNKNOWN".
    unsigned index = static_cast<unsigned>(state);
    if (index >= sizeof kStateNames / sizeof kStateNames[0]) index = 0;
    return kStateNames[index];
}

rendercli_app_transport_state app_state_from_text(const char *text) {
    if (text == nullptr) return RENDERCLI_APP_STATE_UNKNOWN;
    // The match is exact and case-sensitive: "playing" falls through to the final return, as does
    // "UNKNOWN", since index 0 is skipped.
    for (unsigned i = 1; i < sizeof kStateNames / sizeof kStateNames[0]; ++i)
        if (std::strcmp(kStateNames[i], text) == 0)
            return static_cast<rendercli_app_transport_state>(i);
    return RENDERCLI_APP_STATE_UNKNOWN;
}
