/*
 * Heap allocation counting for the benchmarks. The benchmark binary
 * replaces malloc and its relatives with thin wrappers around the C
 * library's own allocator, so it sees every allocation in the process: the
 * library's tracked allocator (which calls calloc), the test double, GLib,
 * GObject and libxml2 alike. Counting is off unless a counted_region is
 * open, so the timed loops pay one predictable branch per call and nothing
 * else.
 *
 * GLib before 2.76 serves g_slice_* from its own magazines; run with
 * G_SLICE=always-malloc when the counts are to include those objects.
 */
#ifndef RC_BENCH_HEAP_COUNTER_H
#define RC_BENCH_HEAP_COUNTER_H

#include <cstdint>

namespace rcbench {

struct heap_tally {
    uint64_t allocations = 0;  // malloc, calloc, realloc(NULL or growing), memalign family
    uint64_t frees = 0;        // free of a non-null block
    uint64_t bytes = 0;        // bytes requested by those allocations
};

// Counts every allocation in the process while it is alive (all threads).
class counted_region {
public:
    counted_region();
    ~counted_region();
    counted_region(const counted_region &) = delete;
    counted_region &operator=(const counted_region &) = delete;
    // What was counted since construction.
    heap_tally so_far() const;

private:
    heap_tally start_;
};

// True once the wrappers have seen an allocation: proof that they, not the
// C library's symbols, are the ones in use.
bool heap_counter_installed();

}  // namespace rcbench

#endif
