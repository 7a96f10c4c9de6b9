/*
 * The tracked allocator. Every block carries a header naming the module and
 * line that allocated it and its size, and sits in a doubly linked list of
 * live blocks, so that tests can count what a module holds and print where
 * a leaked block came from. Per-module totals are kept in a small table so
 * that the counting queries do not have to walk the list.
 *
 * A lock guards all of it: the core runs in one thread, but the GLib side
 * of the real adapter may allocate from its own. Taking it is the common
 * case and waiting for it the rare one, and every call is only a few dozen
 * instructions, so on Linux the lock is one word: taken and given back with
 * one atomic instruction each, and only a thread that finds it held sleeps
 * in the kernel (futex) until the holder wakes it. Elsewhere it is a
 * std::mutex.
 *
 * Allocation failures can be injected (slab_fail_nth_allocation) to test
 * the callers' failure paths; every attempt counts, whichever entry point
 * made it.
 */
#include "runtime_services.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__linux__)
#include <atomic>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

constexpr uint32_t kLiveMagic = 0x51ab'b10cu;
constexpr uint32_t kFreedMagic = 0xdead'b10cu;

// Long enough for every module name in use; longer ones are cut and may
// then share a row.
constexpr size_t kModuleNameMax = 39;

struct ModuleTotals {
    char name[kModuleNameMax + 1];  // own copy: callers may pass any string
    const char *seen;               // the address this name came from last
    size_t blocks;
    size_t bytes;
};

// Modules beyond this many share the last row (its name stays the first
// module that overflowed); the core has four and the runtime a few more.
constexpr size_t kMaxModules = 32;

#if defined(__linux__)
// States of the word: 0 free, 1 held, 2 held with a thread (maybe) asleep.
class word_lock {
public:
    void lock() {
        int seen = 0;
        if (state_.compare_exchange_strong(seen, 1, std::memory_order_acquire)) return;
        if (seen != 2) seen = state_.exchange(2, std::memory_order_acquire);
        while (seen != 0) {
            futex(FUTEX_WAIT_PRIVATE, 2);
            seen = state_.exchange(2, std::memory_order_acquire);
        }
    }
    void unlock() {
        if (state_.exchange(0, std::memory_order_release) == 2) futex(FUTEX_WAKE_PRIVATE, 1);
    }

private:
    void futex(int op, int value) {
        syscall(SYS_futex, reinterpret_cast<int *>(&state_), op, value, nullptr, nullptr, 0);
    }
    std::atomic<int> state_{0};
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "the kernel waits on the word itself");
};
#else
using word_lock = std::mutex;
#endif

struct alignas(std::max_align_t) BlockHeader {
    BlockHeader *prev;
    BlockHeader *next;
    size_t size;
    size_t module_index;
    int line;
    uint32_t magic;
};

struct Allocator {
    word_lock lock;
    BlockHeader *head = nullptr;
    ModuleTotals modules[kMaxModules] = {};
    size_t module_count = 0;
    unsigned long attempts = 0;
    unsigned long fail_at = 0;  // attempt number that fails; 0 = none armed
};

Allocator &allocator() {
    static Allocator instance;
    return instance;
}

bool same_name(const ModuleTotals &row, const char *name) {
    return std::strncmp(row.name, name, kModuleNameMax) == 0;
}

// Caller holds the lock. Callers pass the same literal again and again, so
// the row whose name last came from this address is tried first; a name is
// still compared before its row is taken, whatever the address.
size_t module_index(Allocator &a, const char *name) {
    if (!name) name = "(unnamed)";
    for (size_t i = 0; i < a.module_count; ++i)
        if (a.modules[i].seen == name && same_name(a.modules[i], name)) return i;
    for (size_t i = 0; i < a.module_count; ++i) {
        if (same_name(a.modules[i], name)) {
            a.modules[i].seen = name;
            return i;
        }
    }
    if (a.module_count == kMaxModules) return kMaxModules - 1;
    std::strncpy(a.modules[a.module_count].name, name, kModuleNameMax);
    a.modules[a.module_count].seen = name;
    return a.module_count++;
}

// Counts the attempt and tells whether the armed failure hits it. Caller
// holds the lock.
bool attempt_fails(Allocator &a) {
    ++a.attempts;
    if (a.fail_at != 0 && a.attempts == a.fail_at) {
        a.fail_at = 0;
        return true;
    }
    return false;
}

// Allocates a block of `size` usable bytes, zeroed when `zeroed` is set (the
// string copies overwrite theirs at once), or returns null.
void *tracked_block(size_t size, const char *file, int line, bool zeroed) {
    Allocator &a = allocator();
    std::lock_guard<word_lock> guard(a.lock);
    if (attempt_fails(a)) return nullptr;
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto *header = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
    if (!header) return nullptr;
    if (zeroed) std::memset(header + 1, 0, size);
    header->prev = nullptr;
    header->size = size;
    header->line = line;
    header->magic = kLiveMagic;
    header->module_index = module_index(a, file);
    header->next = a.head;
    if (a.head) a.head->prev = header;
    a.head = header;
    ModuleTotals &totals = a.modules[header->module_index];
    ++totals.blocks;
    totals.bytes += size;
    return header + 1;
}

// A count of attempts that failed before allocating anything, so that the
// attempt numbering stays the same as when the allocation is reached.
void *refused_attempt() {
    Allocator &a = allocator();
    std::lock_guard<word_lock> guard(a.lock);
    attempt_fails(a);
    return nullptr;
}

}  // namespace

extern "C" {

void *slab_dcalloc(size_t count, size_t size, const char *file, int line) {
    if (size != 0 && count > SIZE_MAX / size) return refused_attempt();
    return tracked_block(count * size, file, line, true);
}

void *slab_dmalloc(size_t size, const char *file, int line) {
    return tracked_block(size, file, line, false);
}

char *slab_dstrdup(const char *text, const char *file, int line) {
    if (!text) return nullptr;
    size_t len = std::strlen(text);
    auto *copy = static_cast<char *>(tracked_block(len + 1, file, line, false));
    if (copy) std::memcpy(copy, text, len + 1);
    return copy;
}

char *slab_dstrndup(const char *text, size_t max_len, const char *file, int line) {
    if (!text) return nullptr;
    size_t len = strnlen(text, max_len);
    auto *copy = static_cast<char *>(tracked_block(len + 1, file, line, false));
    if (copy) {
        std::memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

void slab_cbcontext_free(void *block, const char *file, int line) {
    if (!block) return;
    auto *header = static_cast<BlockHeader *>(block) - 1;
    Allocator &a = allocator();
    {
        std::lock_guard<word_lock> guard(a.lock);
        if (header->magic == kLiveMagic) {
            if (header->prev)
                header->prev->next = header->next;
            else
                a.head = header->next;
            if (header->next) header->next->prev = header->prev;
            ModuleTotals &totals = a.modules[header->module_index];
            --totals.blocks;
            totals.bytes -= header->size;
            header->magic = kFreedMagic;
            std::free(header);
            return;
        }
    }
    // Freeing twice or freeing a block this allocator never made would
    // corrupt the list; stop where the fault is rather than later.
    std::fprintf(stderr, "slab: %s:%d frees %p, which is not a live tracked block\n",
                 file ? file : "(unnamed)", line, block);
    std::abort();
}

size_t slab_live_blocks(const char *module) {
    Allocator &a = allocator();
    std::lock_guard<word_lock> guard(a.lock);
    size_t total = 0;
    for (size_t i = 0; i < a.module_count; ++i)
        if (!module || same_name(a.modules[i], module)) total += a.modules[i].blocks;
    return total;
}

size_t slab_live_bytes(const char *module) {
    Allocator &a = allocator();
    std::lock_guard<word_lock> guard(a.lock);
    size_t total = 0;
    for (size_t i = 0; i < a.module_count; ++i)
        if (!module || same_name(a.modules[i], module)) total += a.modules[i].bytes;
    return total;
}

size_t slab_leak_report(FILE *out) {
    Allocator &a = allocator();
    std::lock_guard<word_lock> guard(a.lock);
    size_t count = 0;
    for (const BlockHeader *h = a.head; h; h = h->next) {
        if (out)
            std::fprintf(out, "%s:%d %zu\n", a.modules[h->module_index].name, h->line, h->size);
        ++count;
    }
    return count;
}

void slab_fail_nth_allocation(unsigned long n) {
    Allocator &a = allocator();
    std::lock_guard<word_lock> guard(a.lock);
    a.fail_at = n == 0 ? 0 : a.attempts + n;
}

unsigned long slab_allocation_count(void) {
    Allocator &a = allocator();
    std::lock_guard<word_lock> guard(a.lock);
    return a.attempts;
}

}  // extern "C"
