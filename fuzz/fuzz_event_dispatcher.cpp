/*
 * Fuzz target: the whole event dispatcher, on the library running on the
 * stack double with every callback registered. The input is the service
 * id, the variable name and the value, separated by NUL bytes; a service
 * id of one digit 1, 2 or 3 stands for AVTransport, RenderingControl or
 * ConnectionManager, so that mutations reach all three rules. Whatever
 * arrives, every callback names the renderer, states and kinds come from
 * the library's own tables, an event goes either to the rules or to the
 * generic callback, and nothing is kept.
 */
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "stack_double.h"

#define RC_MODULE "rendercli"
#include "rendercli_private.h"

namespace {

constexpr const char *kUdn = "uuid:fuzz-renderer";
constexpr const char *kServiceIds[] = {"urn:upnp-org:serviceId:AVTransport",
                                       "urn:upnp-org:serviceId:RenderingControl",
                                       "urn:upnp-org:serviceId:ConnectionManager"};
constexpr const char *kStates[] = {"PLAYING",         "TRANSITIONING",    "PAUSED_PLAYBACK",
                                   "STOPPED",         "NO_MEDIA_PRESENT", "RECORDING",
                                   "PAUSED_RECORDING"};

int g_generic = 0;
int g_specific = 0;

void check_udn(const char *udn) { FUZZ_CHECK(udn && std::strcmp(udn, kUdn) == 0); }

void on_event(const char *udn, const char *sid, const char *var, const char *value) {
    check_udn(udn);
    FUZZ_CHECK(sid && var && value);
    ++g_generic;
}
void on_state(const char *udn, const char *state) {
    check_udn(udn);
    bool known = false;
    for (const char *s : kStates) known = known || state == s || std::strcmp(state, s) == 0;
    FUZZ_CHECK(known);
    ++g_specific;
}
void on_duration(const char *udn, const char *duration) {
    check_udn(udn);
    // A duration ends at the quote that closed its value: it never holds
    // both kinds of quote.
    FUZZ_CHECK(duration && !(std::strchr(duration, '"') && std::strchr(duration, '\'')));
    ++g_specific;
}
void on_media(const char *udn, int media_class, const char *title, const char *artist,
              const char *album, const char *art, const char *genre) {
    check_udn(udn);
    FUZZ_CHECK(media_class >= 0 && media_class <= 2);
    const char *fields[] = {title, artist, album, art, genre};
    constexpr size_t kLimits[] = {128, 128, 128, 256, 128};
    for (int i = 0; i < 5; ++i) FUZZ_CHECK(!fields[i] || std::strlen(fields[i]) <= kLimits[i]);
    ++g_specific;
}
void on_value(const char *udn, const char *what, int) {
    check_udn(udn);
    FUZZ_CHECK(what && (std::strcmp(what, "VOLUME") == 0 || std::strcmp(what, "MUTE") == 0));
    ++g_specific;
}
void on_sink(const char *udn, const char *what, const char *audio, const char *image,
             const char *video) {
    check_udn(udn);
    FUZZ_CHECK(what && std::strcmp(what, "SINK_PROTOCOL_INFO") == 0);
    const struct {
        const char *list;
        const char *kind;
    } lists[] = {{audio, "audio"}, {image, "image"}, {video, "video"}};
    for (const auto &l : lists) FUZZ_CHECK(!l.list || std::strncmp(l.list, l.kind, 5) == 0);
    ++g_specific;
}
void on_other(const char *udn, const char *) { check_udn(udn); }
void on_response(int, int, void *, const char *udn, int) { check_udn(udn); }
void on_found(const char *, void *, const char *, const char *) {}
void on_lost(const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const rendercli_callbacks table = {on_found, on_lost,  on_event, on_state, on_duration,
                                       on_other, on_media, on_value, on_sink,  on_response};
    void *device = rcfuzz::start_on_double(table);
    auto fields = rcfuzz::split_fields(data, size, 3);
    if (fields[0].size() == 1 && fields[0][0] >= '1' && fields[0][0] <= '3')
        fields[0] = kServiceIds[fields[0][0] - '1'];
    const size_t live = slab_live_blocks(nullptr);

    g_generic = g_specific = 0;
    sd_event(device, fields[0].c_str(), fields[1].c_str(), fields[2].c_str());
    FUZZ_CHECK(g_generic <= 1);
    FUZZ_CHECK(!(g_generic && g_specific));
    renderer_device *record = rcfuzz::fuzz_record();
    FUZZ_CHECK(record && std::memchr(record->track_duration, '\0', sizeof record->track_duration));
    FUZZ_CHECK(record->media_class >= -1 && record->media_class <= 2);
    FUZZ_CHECK(slab_live_blocks(nullptr) == live);
    FUZZ_CHECK(sd_misuse_count() == 0);
    return 0;
}
