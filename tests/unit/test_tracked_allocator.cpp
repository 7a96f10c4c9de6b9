/*
 * The tracked allocator and the small runtime services built on it or
 * beside it: per-module accounting, the leak report, injected failures,
 * bounded copies, formatted allocation, the host name and debug handles.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime_services.h"

namespace {

// Drives an allocator whose bookkeeping is global to the process, and checks live blocks, live
// bytes, the attempt counter and the report text after each step. That state carries over from one
// test to the next, so a fixture test has to free what it allocates and leave no failure armed.
// Injected failures count allocation attempts from the moment of arming, so adding or moving an
// allocation between arming and checking changes which call fails.
#define T_ALLOC(module, n) slab_dcalloc((n), 1, (module), __LINE__)
// Passes "test" whatever module the block was booked under. The counts for mod_a still drop, so
// accounting follows the module given at allocation, not the one given here.
#define T_FREE(block) slab_cbcontext_free((block), "test", __LINE__)

std::string report_text() {
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    slab_leak_report(out);
    // Closing flushes the stream; buf and len are only valid to read after that.
    std::fclose(out);
    std::string text(buf, len);
    // The buffer comes from the C library, not from the slab calls, so it goes back through
    // std::free.
    std::free(buf);
    return text;
}

class TrackedAllocator : public ::testing::Test {
protected:
    void SetUp() override {
        slab_fail_nth_allocation(0);
        // A block leaked by an earlier test shows up here, before it can distort this test's
        // counts.
        ASSERT_EQ(slab_live_blocks(nullptr), 0u);
    }
    // A failed ASSERT returns early and could leave a failure armed for the next test.
    void TearDown() override { slab_fail_nth_allocation(0); }
};

TEST_F(TrackedAllocator, CountsBlocksAndBytesPerModule) {
    void *a1 = T_ALLOC("mod_a", 10);
    void *a2 = T_ALLOC("mod_a", 20);
    char *b1 = slab_dstrdup("hello", "mod_b", 1);
    ASSERT_TRUE(a1 && a2 && b1);

    EXPECT_EQ(slab_live_blocks("mod_a"), 2u);
    EXPECT_EQ(slab_live_bytes("mod_a"), 30u);
    EXPECT_EQ(slab_live_blocks("mod_b"), 1u);
    EXPECT_EQ(slab_live_bytes("mod_b"), 6u);  // the NUL counts
    // Null sums over the modules: 2 + 1 blocks, and 30 + 6 bytes.
    EXPECT_EQ(slab_live_blocks(nullptr), 3u);
    EXPECT_EQ(slab_live_bytes(nullptr), 36u);
    EXPECT_EQ(slab_live_blocks("mod_c"), 0u);

    // Freeing from the middle of the live list keeps the rest intact.
    T_FREE(a2);
    EXPECT_EQ(slab_live_blocks("mod_a"), 1u);
    EXPECT_EQ(slab_live_bytes("mod_a"), 10u);
    T_FREE(b1);
    T_FREE(a1);
    T_FREE(nullptr);
    EXPECT_EQ(slab_live_blocks(nullptr), 0u);
    EXPECT_EQ(slab_live_bytes(nullptr), 0u);
}

TEST_F(TrackedAllocator, KeepsItsOwnCopyOfTheModuleName) {
    char name[] = "transient";
    void *block = slab_dcalloc(1, 4, name, 7);
    // Same length as "transient", so it fits the array exactly.
    std::strcpy(name, "changed!!");
    EXPECT_EQ(slab_live_blocks("transient"), 1u);
    EXPECT_EQ(report_text(), "transient:7 4\n");
    T_FREE(block);
}

TEST_F(TrackedAllocator, CallocZeroesAndRefusesOverflow) {
    auto *block = static_cast<unsigned char *>(slab_dcalloc(8, 16, "test", __LINE__));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 128; ++i) ASSERT_EQ(block[i], 0) << i;
    T_FREE(block);

    unsigned long before = slab_allocation_count();
    // Doubling SIZE_MAX / 2 + 2 wraps round to 2, so an unchecked multiplication would succeed
    // with a tiny block.
    EXPECT_EQ(slab_dcalloc(SIZE_MAX / 2 + 2, 2, "test", __LINE__), nullptr);
    // This product does not wrap, so a check on the multiplication alone would not refuse it.
    EXPECT_EQ(slab_dcalloc(1, SIZE_MAX, "test", __LINE__), nullptr);
    // Refused requests still count as attempts.
    EXPECT_EQ(slab_allocation_count(), before + 2);

    // A zero-sized request still yields a distinct block to free.
    void *empty = slab_dcalloc(0, 8, "test", __LINE__);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(slab_live_blocks("test"), 1u);
    T_FREE(empty);
}

TEST_F(TrackedAllocator, StrndupCopiesAtMostMaxLenAndStopsAtNul) {
    // Not NUL-terminated: copying must not read past max_len.
    const char raw[5] = {'a', 'b', 'c', 'd', 'e'};
    struct Case {
        const char *text;
        size_t max_len;
        const char *want;
    } cases[] = {
        {raw, 3, "abc"},     {raw, 5, "abcde"}, {"ab\0cd", 5, "ab"},
        {"xyz", 100, "xyz"}, {"xyz", 0, ""},
    };
    for (const Case &c : cases) {
        char *copy = slab_dstrndup(c.text, c.max_len, "test", __LINE__);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, c.want);
        // The block is sized by the text found, not by max_len: "xyz" with a limit of 100 takes 4
        // bytes, and with a limit of 0 just 1.
        EXPECT_EQ(slab_live_bytes("test"), std::strlen(c.want) + 1);
        T_FREE(copy);
    }
    EXPECT_EQ(slab_dstrndup(nullptr, 4, "test", __LINE__), nullptr);
    EXPECT_EQ(slab_dstrdup(nullptr, "test", __LINE__), nullptr);
}

TEST_F(TrackedAllocator, LeakReportNamesModuleLineAndSize) {
    void *a = slab_dcalloc(3, 4, "rendercli_device", 120);
    char *b = slab_dstrdup("abc", "rendercli", 45);
    std::string text = report_text();
    // Searching for each entry leaves the order of the report open. The sizes are 3 * 4 = 12 and
    // "abc" plus its NUL = 4.
    EXPECT_NE(text.find("rendercli_device:120 12\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rendercli:45 4\n"), std::string::npos) << text;
    // Without a stream the call still returns the number of live blocks.
    EXPECT_EQ(slab_leak_report(nullptr), 2u);
    T_FREE(a);
    T_FREE(b);
    EXPECT_EQ(report_text(), "");
    EXPECT_EQ(slab_leak_report(nullptr), 0u);
}

TEST_F(TrackedAllocator, InjectedFailureHitsTheNthAttemptOfAnyKind) {
    // The counter runs on across tests, so only differences from this value mean anything.
    unsigned long start = slab_allocation_count();
    slab_fail_nth_allocation(3);
    void *first = slab_dcalloc(1, 8, "test", __LINE__);
    char *second = slab_dstrdup("x", "test", __LINE__);
    char *third = slab_dstrndup("abc", 2, "test", __LINE__);  // fails
    char *fourth = slab_dstrdup("y", "test", __LINE__);       // disarmed again
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    EXPECT_EQ(slab_allocation_count(), start + 4);  // the failed one counts
    EXPECT_EQ(slab_live_blocks("test"), 3u);
    T_FREE(first);
    T_FREE(second);
    T_FREE(fourth);

    // Re-arming replaces the earlier arming; 0 disarms.
    slab_fail_nth_allocation(5);
    slab_fail_nth_allocation(1);
    // Fails only if the arming of 1 replaced the 5; otherwise this attempt would succeed.
    EXPECT_EQ(slab_dstrdup("z", "test", __LINE__), nullptr);
    slab_fail_nth_allocation(1);
    slab_fail_nth_allocation(0);
    char *kept = slab_dstrdup("z", "test", __LINE__);
    EXPECT_NE(kept, nullptr);
    T_FREE(kept);

    // The block left as it comes counts and fails like the others.
    slab_fail_nth_allocation(1);
    EXPECT_EQ(slab_dmalloc(16, "test", __LINE__), nullptr);
    // The injected failure fires once, so the same request now succeeds.
    void *raw = slab_dmalloc(16, "test", __LINE__);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(slab_live_bytes("test"), 16u);
    T_FREE(raw);
}

// Four threads make 2000 rounds of two allocations and two frees each, 16000 blocks in all. Every
// round frees its own blocks, so a lost update in the shared counts would show as a total other
// than zero.
TEST_F(TrackedAllocator, StaysConsistentUnderConcurrentUse) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                void *a = slab_dcalloc(1, 16, "threaded", __LINE__);
                char *b = slab_dstrdup("abc", "threaded", __LINE__);
                slab_cbcontext_free(a, "threaded", __LINE__);
                slab_cbcontext_free(b, "threaded", __LINE__);
            }
        });
    }
    // The totals are read only after all threads have finished.
    for (auto &t : threads) t.join();
    EXPECT_EQ(slab_live_blocks("threaded"), 0u);
    EXPECT_EQ(slab_live_bytes("threaded"), 0u);
}

TEST(TrackedAllocatorDeathTest, FreeingABlockTwiceStopsAtOnce) {
    // This style runs the statement in a freshly started copy of the test program, so the parent's
    // accounting is not touched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            void *block = slab_dcalloc(1, 8, "test", __LINE__);
            T_FREE(block);
            T_FREE(block);
        },
        "");
}

// ---- formatted allocation ----

TEST_F(TrackedAllocator, AsprintfFormatsIntoATrackedString) {
    char *text = nullptr;
    // The length excludes the NUL: 4 + 1 + 2 + 1 + 5 = 13, with 3.1 zero-padded to width 5 as
    // 003.1.
    EXPECT_EQ(cstr_asprintf(&text, "%s-%d-%05.1f", "host", 42, 3.14159), 13);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "host-42-003.1");
    // The string is booked under "cstr", not under a module of the caller's.
    EXPECT_EQ(slab_live_blocks("cstr"), 1u);
    slab_cbcontext_free(text, "test", __LINE__);

    std::string big(5000, 'x');
    EXPECT_EQ(cstr_asprintf(&text, "<%s>", big.c_str()), 5002);
    EXPECT_EQ(std::string(text), "<" + big + ">");
    slab_cbcontext_free(text, "test", __LINE__);

    // An empty result is still an allocated string that the caller has to free.
    EXPECT_EQ(cstr_asprintf(&text, "%s", ""), 0);
    EXPECT_STREQ(text, "");
    slab_cbcontext_free(text, "test", __LINE__);
}

TEST_F(TrackedAllocator, AsprintfFailureLeavesNull) {
    // Starts non-null, so the null seen below must have been written by the failing call.
    char *text = reinterpret_cast<char *>(1);
    slab_fail_nth_allocation(1);
    EXPECT_EQ(cstr_asprintf(&text, "%d", 7), -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(cstr_asprintf(nullptr, "%d", 7), -1);
}

// ---- system facts ----

TEST(SystemFacts, HostnameIsStableAndNonEmpty) {
    const char *first = csock_hostname();
    ASSERT_NE(first, nullptr);
    EXPECT_GT(std::strlen(first), 0u);
    // Compares pointers, not text: repeated calls return the same storage, which the caller does
    // not free.
    EXPECT_EQ(csock_hostname(), first);
}

TEST(SystemFacts, DebugHandlesAreStablePerChannel) {
    int a = debug_gethandle("h1-test-alpha");
    int b = debug_gethandle("h1-test-beta");
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(debug_gethandle("h1-test-alpha"), a);
    // The same text at another address gives the same handle, so channels are matched by content.
    std::string copy = "h1-test-beta";
    EXPECT_EQ(debug_gethandle(copy.c_str()), b);
    EXPECT_GE(debug_gethandle(nullptr), 0);
}

}  // namespace
