/*
 * The malloc family, counted. Each wrapper forwards to glibc's internal
 * entry points (__libc_malloc and friends), which are what malloc would
 * have been without this file; nothing here allocates itself, so there is
 * no recursion to guard against. Counters are relaxed atomics: GLib and
 * libsoup may allocate from their own threads while a region is open.
 */
#include "heap_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<int> g_open_regions{0};
std::atomic<bool> g_seen{false};
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_frees{0};
std::atomic<uint64_t> g_bytes{0};

inline void count_allocation(size_t size) {
    if (!g_seen.load(std::memory_order_relaxed)) g_seen.store(true, std::memory_order_relaxed);
    if (g_open_regions.load(std::memory_order_relaxed) == 0) return;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(size, std::memory_order_relaxed);
}

inline void count_free(void *block) {
    if (block == nullptr || g_open_regions.load(std::memory_order_relaxed) == 0) return;
    g_frees.fetch_add(1, std::memory_order_relaxed);
}

rcbench::heap_tally snapshot() {
    rcbench::heap_tally t;
    t.allocations = g_allocations.load(std::memory_order_relaxed);
    t.frees = g_frees.load(std::memory_order_relaxed);
    t.bytes = g_bytes.load(std::memory_order_relaxed);
    return t;
}

bool power_of_two(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

extern "C" {

void *malloc(size_t size) {
    count_allocation(size);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    count_allocation(count * size);
    return __libc_calloc(count, size);
}

// A realloc counts as an allocation when it makes a block (from NULL) and
// as a free when it releases one (size 0); resizing in place or by moving
// counts as one allocation and one free, as the copy it may make is one.
void *realloc(void *block, size_t size) {
    if (block != nullptr) count_free(block);
    if (size != 0 || block == nullptr) count_allocation(size);
    return __libc_realloc(block, size);
}

void free(void *block) {
    count_free(block);
    __libc_free(block);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    if (!power_of_two(alignment) || alignment % sizeof(void *) != 0) return EINVAL;
    count_allocation(size);
    void *block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void *aligned_alloc(size_t alignment, size_t size) {
    count_allocation(size);
    return __libc_memalign(alignment, size);
}

void *memalign(size_t alignment, size_t size) {
    count_allocation(size);
    return __libc_memalign(alignment, size);
}

}  // extern "C"

namespace rcbench {

counted_region::counted_region() : start_(snapshot()) {
    g_open_regions.fetch_add(1, std::memory_order_relaxed);
}

counted_region::~counted_region() { g_open_regions.fetch_sub(1, std::memory_order_relaxed); }

heap_tally counted_region::so_far() const {
    const heap_tally now = snapshot();
    heap_tally t;
    t.allocations = now.allocations - start_.allocations;
    t.frees = now.frees - start_.frees;
    t.bytes = now.bytes - start_.bytes;
    return t;
}

bool heap_counter_installed() { return g_seen.load(std::memory_order_relaxed); }

}  // namespace rcbench
