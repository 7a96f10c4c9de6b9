/*
 * What the library holds in its tracked allocator for each renderer record
 * and for each pending request: bytes as requested (the allocator adds a
 * header of its own to each block, reported separately as blocks). Taken
 * as the difference between a session with many and one with few, so
 * that what a start holds anyway does not count.
 */
#define RC_MODULE "bench"
#include "rendercli_private.h"

#include "bench_support.h"
#include "core_harness.h"

namespace rcbench {
namespace {

struct holding {
    size_t bytes, blocks;
};
holding held() { return {slab_live_bytes(nullptr), slab_live_blocks(nullptr)}; }

void BM_RecordBytes(benchmark::State &state) {
    constexpr size_t kMany = 100;
    holding none{}, many{};
    for (auto _ : state) {
        {
            core_session session(0);
            none = held();
        }
        core_session session(kMany);
        many = held();
    }
    state.counters["bytes_each"] = double(many.bytes - none.bytes) / kMany;
    state.counters["blocks_each"] = double(many.blocks - none.blocks) / kMany;
}
BENCHMARK(BM_RecordBytes)->Name("memory/renderer_record")->Iterations(1);

void BM_PendingRequestBytes(benchmark::State &state) {
    constexpr int kMany = 100;
    holding before{}, after{};
    int refused = 0;
    for (auto _ : state) {
        core_session session(1);
        before = held();
        // Distinct owners, so that none is refused as a duplicate; none is
        // completed, so all stay pending.
        static char owners[kMany];
        for (int i = 0; i < kMany; ++i)
            refused += rendercli_get_volume(&owners[i], session.udn(0), "0", i) != 0;
        after = held();
    }
    if (refused != 0) state.SkipWithError("a request was refused");
    state.counters["bytes_each"] = double(after.bytes - before.bytes) / kMany;
    state.counters["blocks_each"] = double(after.blocks - before.blocks) / kMany;
}
BENCHMARK(BM_PendingRequestBytes)->Name("memory/pending_request")->Iterations(1);

}  // namespace
}  // namespace rcbench
