/*
 * Fuzz target: the transport-state decoder on a renderer record of the
 * library running on the stack double. A text is recognised exactly when
 * it begins with one of the seven state names; the record is marked as
 * playing exactly for PLAYING, and trans_state receives the library's own
 * name for the state.
 */
#include <cstring>
#include <string>

#include "fuzz_support.h"

#define RC_MODULE "rendercli"
#include "rendercli_private.h"

namespace {

constexpr const char *kStates[] = {"PLAYING",         "TRANSITIONING",    "PAUSED_PLAYBACK",
                                   "STOPPED",         "NO_MEDIA_PRESENT", "RECORDING",
                                   "PAUSED_RECORDING"};

std::string g_reported;
int g_reports = 0;

void on_state(const char *udn, const char *state) {
    FUZZ_CHECK(udn && std::strcmp(udn, "uuid:fuzz-renderer") == 0);
    FUZZ_CHECK(state != nullptr);
    g_reported = state;
    ++g_reports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    rendercli_callbacks table{};
    table.trans_state = on_state;
    rcfuzz::start_on_double(table);
    renderer_device *record = rcfuzz::fuzz_record();
    FUZZ_CHECK(record != nullptr);
    const std::string text = rcfuzz::as_text(data, size);
    const size_t live = slab_live_blocks(nullptr);

    const char *expected = nullptr;
    for (const char *state : kStates)
        if (text.compare(0, std::strlen(state), state) == 0) {
            expected = state;
            break;
        }
    g_reports = 0;
    const int result = rendercli_transport_state(record, text.c_str());
    FUZZ_CHECK(result == (expected ? 0 : -1));
    FUZZ_CHECK(g_reports == (expected ? 1 : 0));
    if (expected) FUZZ_CHECK(g_reported == expected);
    const bool playing = expected && std::strcmp(expected, "PLAYING") == 0;
    FUZZ_CHECK(record->playing == (playing ? 1 : 0));
    if (!playing) FUZZ_CHECK(record->track_duration[0] == '\0' && record->posinfo_timer == nullptr);
    FUZZ_CHECK(slab_live_blocks(nullptr) == live);
    return 0;
}
