/*
 * The texts and names of the result codes (RENDERCLI_ERROR_MAP and the
 * macros of rendercli_codes.h), the names of the transport states of the
 * application interface, and the version of the running library.
 */
#include <cstring>

#include "app_private.h"

#include "upnpapi_gupnp.h"

// The application interface names the adapter's codes itself, so that its
// header stands without the adapter's.
static_assert(RENDERCLI_APP_E_NOREPLY == UPNPAPI_GUPNP_E_TIMEOUT, "adapter code");
static_assert(RENDERCLI_APP_E_TRANSPORT == UPNPAPI_GUPNP_E_TRANSPORT, "adapter code");
static_assert(RENDERCLI_APP_E_CANCELLED == UPNPAPI_GUPNP_E_CANCELLED, "adapter code");

namespace {

struct code_text {
    int code;
    const char *text;
};

#define RC_ERROR_ENTRY(code, text) {code, text},
constexpr code_text kTexts[] = {RENDERCLI_ERROR_MAP(RC_ERROR_ENTRY)};
#undef RC_ERROR_ENTRY

// Each name as the headers spell it: the macro's own text.
#define RC_NAME(code) \
    { code, #code }
constexpr code_text kNames[] = {
    RC_NAME(RENDERCLI_OK),
    RC_NAME(RENDERCLI_E_REFUSED),
    RC_NAME(RENDERCLI_E_NORENDERER),
    RC_NAME(RENDERCLI_E_REQUEST),
    RC_NAME(RENDERCLI_E_FAILED),
    RC_NAME(RENDERCLI_E_NOVALUE),
    RC_NAME(RENDERCLI_E_TIMEOUT),
    RC_NAME(RENDERCLI_E_LOST),
    RC_NAME(RENDERCLI_E_STOPPED),
    RC_NAME(RENDERCLI_E_QUEUE_FULL),
    RC_NAME(RENDERCLI_E_INVALID),
    RC_NAME(RENDERCLI_E_RUNNING),
    RC_NAME(RENDERCLI_E_STACK),
    RC_NAME(RENDERCLI_E_FILE),
    RC_NAME(RENDERCLI_APP_E_NOREPLY),
    RC_NAME(RENDERCLI_APP_E_TRANSPORT),
    RC_NAME(RENDERCLI_APP_E_CANCELLED),
};
#undef RC_NAME

// Indexed by the state's numeric value, so the order must follow the enum. The assertion below
// checks only the count and would not notice two names swapped.
constexpr const char *kStateNames[] = {
    "UNKNOWN",         "STOPPED",          "PLAYING",   "TRANSITIONING",
    "PAUSED_PLAYBACK", "PAUSED_RECORDING", "RECORDING", "NO_MEDIA_PRESENT",
};
static_assert(sizeof kStateNames / sizeof kStateNames[0] ==
                  RENDERCLI_APP_STATE_NO_MEDIA_PRESENT + 1,
              "one name per state");

const char *lookup(const code_text *table, size_t count, int code) {
    for (size_t i = 0; i < count; ++i)
        if (table[i].code == code) return table[i].text;
    return nullptr;
}

}  // namespace

extern "C" const char *rendercli_strerror(int code) {
    const char *text = lookup(kTexts, sizeof kTexts / sizeof kTexts[0], code);
    return text != nullptr ? text : "unknown error";
}

extern "C" const char *rendercli_err_name(int code) {
    const char *name = lookup(kNames, sizeof kNames / sizeof kNames[0], code);
    if (name != nullptr) return name;
    return code > 0 ? "UPNP_ERROR" : "RENDERCLI_E_UNKNOWN";
}

extern "C" unsigned rendercli_version(void) { return RENDERCLI_VERSION_NUMBER; }

extern "C" const char *rendercli_version_string(void) { return RENDERCLI_VERSION_STRING; }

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
