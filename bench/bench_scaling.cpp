/*
 * How the cost of one event dispatch and of one command grows with the
 * number of renderer records listed (1, 10, 100, 1000). The renderer
 * addressed is always the one found last, so every search through the list
 * goes the whole way. Two events: the RenderingControl volume change that
 * renderers send most often (little work besides finding the record) and
 * the AVTransport LastChange of the codec comparison. The command is
 * GetVolume from the call to the reported value: registration, submission
 * through the double, completion and report; the double's own share of it
 * is measured beside it.
 */
#define RC_MODULE "bench"
#include "rendercli_private.h"

#include "bench_inputs.h"
#include "bench_support.h"
#include "core_harness.h"
#include "stack_double.h"

#include <vector>

namespace rcbench {
namespace {

void dispatch(benchmark::State &state, const char *service_id, const std::string &value,
              uint64_t callback_counts::*reported) {
    core_session session(size_t(state.range(0)));
    void *device = session.last_device();
    auto op = [&] { rendercli_event_callback(device, service_id, "LastChange", value.c_str()); };
    op();
    reset_counts();
    for (auto _ : state) op();
    if (counts().*reported != uint64_t(state.iterations()) || counts().event != 0)
        state.SkipWithError("an event was not reported");
    count_heap(state, op);
    if (!session.misuse().empty()) state.SkipWithError(session.misuse().c_str());
    state.counters["renderers"] = double(session.size());
}

void BM_DispatchVolume(benchmark::State &state) {
    dispatch(state, "urn:upnp-org:serviceId:RenderingControl", inputs().rcs_event_wire,
             &callback_counts::render_value);
}
BENCHMARK(BM_DispatchVolume)->Name("scaling/dispatch_volume")->RangeMultiplier(10)->Range(1, 1000);

void BM_DispatchLastChange(benchmark::State &state) {
    dispatch(state, "urn:upnp-org:serviceId:AVTransport", inputs().avt_event_wire,
             &callback_counts::media_info);
}
BENCHMARK(BM_DispatchLastChange)
    ->Name("scaling/dispatch_lastchange")
    ->RangeMultiplier(10)
    ->Range(1, 1000);

constexpr size_t kActionsHeld = 4096;
const char *const kVolumeReply[] = {"CurrentVolume", "42", nullptr};

void BM_CommandGetVolume(benchmark::State &state) {
    core_session session(size_t(state.range(0)));
    int refused = 0;
    auto op = [&] {
        refused += rendercli_get_volume(&session, session.last_udn(), "0", 7) != 0;
        sd_complete_last(0, kVolumeReply);
    };
    op();
    reset_counts();
    for (auto _ : state) {
        op();
        if (sd_action_count() > kActionsHeld) {
            state.PauseTiming();
            session.rebuild_if_full(kActionsHeld);
            state.ResumeTiming();
        }
    }
    if (refused != 0 || counts().render_value != uint64_t(state.iterations()))
        state.SkipWithError("a GetVolume was refused or not reported");
    session.rebuild_if_full(0);
    count_heap(state, op);
    if (!session.misuse().empty()) state.SkipWithError(session.misuse().c_str());
    state.counters["renderers"] = double(session.size());
}
BENCHMARK(BM_CommandGetVolume)
    ->Name("scaling/command_get_volume")
    ->RangeMultiplier(10)
    ->Range(1, 1000);

// The double's own part of the command above: it records each action and
// checks the handle against every device it made, so it grows with the
// count by itself. The same submission and completion, without the library.
int ignore_completion(void *, void *, int, varstruct *) { return 0; }

void BM_DoubleShare(benchmark::State &state) {
    sd_reset();
    std::vector<void *> devices;
    for (int64_t i = 0; i < state.range(0); ++i) devices.push_back(sd_device_new());
    varstruct channel{nullptr, const_cast<char *>("Channel"), const_cast<char *>("Master")};
    varstruct args{&channel, const_cast<char *>("InstanceID"), const_cast<char *>("0")};
    auto op = [&] {
        UpnpapiCliActionAsync(devices.back(), "GetVolume", &args, ignore_completion, nullptr);
        sd_complete_last(0, kVolumeReply);
    };
    for (auto _ : state) {
        op();
        if (sd_action_count() > kActionsHeld) {
            state.PauseTiming();
            // Recorded actions go; the devices stay, as they were made.
            const size_t held = sd_action_count();
            sd_reset();
            devices.clear();
            for (int64_t i = 0; i < state.range(0); ++i) devices.push_back(sd_device_new());
            if (held == 0) state.SkipWithError("nothing was recorded");
            state.ResumeTiming();
        }
    }
    count_heap(state, op);
    if (sd_misuse_count() != 0) state.SkipWithError(sd_last_misuse());
    sd_reset();
    state.counters["renderers"] = double(state.range(0));
}
BENCHMARK(BM_DoubleShare)
    ->Name("scaling/double_share_get_volume")
    ->RangeMultiplier(10)
    ->Range(1, 1000);

}  // namespace
}  // namespace rcbench
