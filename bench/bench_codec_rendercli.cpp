/*
 * The library's side of the decoding and composing comparisons: the
 * metadata decoder on a music track, the event dispatcher on an AVTransport
 * LastChange that carries state, duration and that track, and the
 * composition and submission of SetAVTransportURI. Each benchmark first
 * checks that the library produced what the input holds, so a fast wrong
 * answer cannot pass for a result.
 */
#define RC_MODULE "bench"
#include "rendercli_private.h"

#include <cstring>
#include <string>

#include "bench_inputs.h"
#include "bench_support.h"
#include "core_harness.h"
#include "stack_double.h"

namespace rcbench {
namespace {

constexpr const char *kAVTransportId = "urn:upnp-org:serviceId:AVTransport";

struct decoded {
    int media_class = -1;
    char *fields[5] = {};
    int count = 0;
    void release() {
        for (char *&f : fields) {
            slab_cbcontext_free(f, "bench", __LINE__);
            f = nullptr;
        }
    }
};

void decode(char *text, decoded &out) {
    out.count = rendercli_parse_metadata(text, &out.media_class, &out.fields[0], &out.fields[1],
                                         &out.fields[2], &out.fields[3], &out.fields[4]);
}

bool same(const char *got, const std::string &want) { return got && want == got; }

void BM_DecodeMetadata_rendercli(benchmark::State &state) {
    const bench_inputs &in = inputs();
    std::string text = in.didl_wire;  // writable, as the decoder needs

    decoded check;
    decode(text.data(), check);
    const track_fields &e = in.expected;
    // The music-track class is a subclass: decoded as audio, not counted.
    const bool right = check.count == 5 && check.media_class == RENDERCLI_CLASS_AUDIO &&
                       same(check.fields[0], e.title) && same(check.fields[1], e.artist) &&
                       same(check.fields[2], e.album) && same(check.fields[3], e.album_art_uri) &&
                       same(check.fields[4], e.genre) && text == in.didl_wire;
    check.release();
    if (!right) {
        state.SkipWithError("the decoder did not return the track's fields");
        return;
    }

    auto op = [&] {
        decoded d;
        decode(text.data(), d);
        benchmark::DoNotOptimize(d.count);
        d.release();
    };
    for (auto _ : state) op();
    count_heap(state, op);
}
BENCHMARK(BM_DecodeMetadata_rendercli)->Name("codec/decode_metadata/rendercli");

void BM_LastChange_rendercli(benchmark::State &state) {
    const bench_inputs &in = inputs();
    core_session session(1);
    void *device = session.device(0);
    const char *value = in.avt_event_wire.c_str();

    reset_counts();
    rendercli_event_callback(device, kAVTransportId, "LastChange", value);
    const callback_counts c = counts();
    if (c.trans_state != 1 || c.trans_duration != 1 || c.media_info != 1 || c.event != 0) {
        state.SkipWithError("the dispatcher did not report state, duration and metadata");
        return;
    }

    // From here on the duration is known, so each event reports the state
    // and the metadata: a renderer's steady state while a track plays.
    auto op = [&] { rendercli_event_callback(device, kAVTransportId, "LastChange", value); };
    reset_counts();
    for (auto _ : state) op();
    if (counts().media_info != uint64_t(state.iterations()) || counts().event != 0)
        state.SkipWithError("an event was not dispatched as the first");
    count_heap(state, op);
    if (!session.misuse().empty()) state.SkipWithError(session.misuse().c_str());
}
BENCHMARK(BM_LastChange_rendercli)->Name("codec/lastchange/rendercli");

// Actions the double may hold before the session starts afresh (outside
// the timing). The double keeps a copy of every action; with thousands held
// (some 3 KB each) the timed loop paid for the heap growing into fresh
// pages, which is the double's bookkeeping and not composition.
constexpr size_t kActionsHeld = 64;

int compose_and_submit(void *device) {
    const compose_fields &f = inputs().compose;
    return set_url_request(device, "0", f.uri, f.item_id, f.parent_id, f.title, f.artist, f.album,
                           f.album_art_uri, f.genre, f.size, f.duration, f.protocol_info,
                           f.resolution, f.date, f.media_class);
}

void BM_Compose_rendercli(benchmark::State &state) {
    core_session session(1);
    if (compose_and_submit(session.device(0)) != 0) {
        state.SkipWithError("set_url_request was refused");
        return;
    }
    const char *metadata = sd_action_arg(sd_action_count() - 1, "CurrentURIMetaData");
    // Text inside the document is escaped twice: one level for the
    // document, one for the argument it travels in.
    if (!metadata || !std::strstr(metadata, "&lt;dc:title&gt;Mrs. Robinson &amp;amp; The Boxer") ||
        !std::strstr(metadata, "duration=\"0:04:07\" size=\"5934112\" protocolInfo=")) {
        state.SkipWithError("the composed document lacks the track's fields");
        return;
    }

    int failures = 0;
    for (auto _ : state) {
        failures += compose_and_submit(session.device(0)) != 0;
        if (sd_action_count() > kActionsHeld) {
            state.PauseTiming();
            session.rebuild_if_full(kActionsHeld);
            state.ResumeTiming();
        }
    }
    session.rebuild_if_full(0);
    count_heap(state, [&] { failures += compose_and_submit(session.device(0)) != 0; });
    if (failures != 0) state.SkipWithError("a submission failed");
    if (!session.misuse().empty()) state.SkipWithError(session.misuse().c_str());
}
BENCHMARK(BM_Compose_rendercli)->Name("codec/compose/rendercli");

}  // namespace
}  // namespace rcbench
