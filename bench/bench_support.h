/*
 * What every core benchmark reports besides its time: heap allocations per
 * operation (all of the process, through the counted malloc family) and,
 * for the library, allocations from its tracked allocator. Both are taken
 * in a pass of their own after the timed loop, so counting never slows the
 * timed iterations.
 */
#ifndef RC_BENCH_SUPPORT_H
#define RC_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include "heap_counter.h"
#include "runtime_services.h"

namespace rcbench {

// Operations run in each counting pass.
constexpr int kCountedRounds = 200;

// Runs `op` kCountedRounds times with counting on and stores the counters
// heap_allocs, heap_frees and heap_bytes (per operation) and tracked_allocs
// (library allocations per operation; 0 for a peer).
template <class Op>
void count_heap(benchmark::State &state, Op &&op) {
    const unsigned long tracked_before = slab_allocation_count();
    heap_tally tally;
    {
        counted_region region;
        for (int i = 0; i < kCountedRounds; ++i) op();
        tally = region.so_far();
    }
    const double rounds = kCountedRounds;
    state.counters["heap_allocs"] = double(tally.allocations) / rounds;
    state.counters["heap_frees"] = double(tally.frees) / rounds;
    state.counters["heap_bytes"] = double(tally.bytes) / rounds;
    state.counters["tracked_allocs"] = double(slab_allocation_count() - tracked_before) / rounds;
}

}  // namespace rcbench

#endif
