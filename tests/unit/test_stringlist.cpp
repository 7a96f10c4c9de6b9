/*
 * String lists: bounded appends, the case-insensitive membership test,
 * joining, release, and what an allocation failure leaves behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime_services.h"

namespace {

class StringList : public ::testing::Test {
protected:
    stringlist *list = nullptr;
    void TearDown() override {
        slab_fail_nth_allocation(0);
        stringlist_free(&list);
    }
    void add(const char *text) {
        ASSERT_EQ(stringlist_append_nstring(&list, text, std::string(text).size()), 0);
    }
    std::string joined(const char *sep) {
        char *text = stringlist_join(list, sep);
        std::string out = text ? text : "(null)";
        slab_cbcontext_free(text, "test", __LINE__);
        return out;
    }
};

TEST_F(StringList, AppendCopiesAtMostLenAndStopsAtNul) {
    const char raw[4] = {'w', 'x', 'y', 'z'};  // no NUL: len bounds the read
    char mutable_text[] = "video/mp4";
    ASSERT_EQ(stringlist_append_nstring(&list, "audio/mpeg;extra", 10), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(stringlist_append_nstring(&list, "ab\0cd", 5), 0);
    ASSERT_EQ(stringlist_append_nstring(&list, raw, sizeof raw), 0);
    ASSERT_EQ(stringlist_append_nstring(&list, "short", 100), 0);
    ASSERT_EQ(stringlist_append_nstring(&list, "ignored", 0), 0);
    ASSERT_EQ(stringlist_append_nstring(&list, mutable_text, 9), 0);
    mutable_text[0] = 'X';  // the list keeps its own copy

    const char *want[] = {"audio/mpeg", "ab", "wxyz", "short", "", "video/mp4"};
    ASSERT_EQ(stringlist_count(list), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_STREQ(stringlist_at(list, i), want[i]) << i;
    EXPECT_EQ(stringlist_at(list, 6), nullptr);
    EXPECT_GT(slab_live_blocks("stringlist"), 0u);
}

TEST_F(StringList, GrowsAndKeepsOrder) {
    for (int i = 0; i < 100; ++i) add(std::to_string(i).c_str());
    ASSERT_EQ(stringlist_count(list), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(std::string(stringlist_at(list, i)), std::to_string(i));
}

TEST_F(StringList, CaseninMatchesWholeEntriesIgnoringCase) {
    add("audio/mpeg");
    add("audio/L16");
    struct Case {
        const char *text;
        size_t len;
        int want;
    } cases[] = {
        {"audio/mpeg", 10, 1},
        {"AUDIO/MPEG", 10, 1},
        {"audio/l16", 9, 1},
        {"audio/mpeg;rate=1", 10, 1},  // only the first len characters count
        {"audio/mp", 8, 0},            // a prefix of an entry is no match
        {"audio/mpegX", 11, 0},        // nor an entry that is a prefix
        {"audio/mpeg", 100, 1},        // len past the NUL stops at the NUL
        {"", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(stringlist_casenin(list, c.text, c.len) != 0, c.want != 0)
            << c.text << "/" << c.len;
    EXPECT_EQ(stringlist_casenin(nullptr, "audio/mpeg", 10), 0);
}

TEST_F(StringList, JoinUsesTheSeparatorBetweenEntries) {
    EXPECT_EQ(joined(","), "(null)");  // no list yet
    add("a");
    EXPECT_EQ(joined(","), "a");
    add("");
    add("ccc");
    EXPECT_EQ(joined(", "), "a, , ccc");
    EXPECT_EQ(joined(""), "accc");
    EXPECT_EQ(joined(nullptr), "accc");
}

TEST_F(StringList, FreeClearsThePointer) {
    add("x");
    stringlist_free(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(slab_live_blocks("stringlist"), 0u);
    stringlist_free(&list);
    stringlist_free(nullptr);
    EXPECT_EQ(stringlist_count(nullptr), 0u);
    EXPECT_EQ(stringlist_at(nullptr, 0), nullptr);
}

TEST_F(StringList, AllocationFailureLeavesTheListAsItWas) {
    // Each of the allocations of a first append (list, array, copy) failing
    // leaves no list and nothing allocated.
    for (unsigned long n = 1; n <= 3; ++n) {
        slab_fail_nth_allocation(n);
        EXPECT_EQ(stringlist_append_nstring(&list, "abc", 3), -1) << n;
        EXPECT_EQ(list, nullptr) << n;
        EXPECT_EQ(slab_live_blocks("stringlist"), 0u) << n;
    }
    slab_fail_nth_allocation(0);

    // Fill to the first capacity, then fail the growth and the copy.
    for (int i = 0; i < 4; ++i) add("e");
    for (unsigned long n = 1; n <= 2; ++n) {
        slab_fail_nth_allocation(n);
        EXPECT_EQ(stringlist_append_nstring(&list, "more", 4), -1) << n;
        ASSERT_EQ(stringlist_count(list), 4u) << n;
        EXPECT_STREQ(stringlist_at(list, 3), "e");
    }
    slab_fail_nth_allocation(1);
    EXPECT_EQ(stringlist_join(list, ","), nullptr);
    slab_fail_nth_allocation(0);
    add("more");
    EXPECT_EQ(joined(","), "e,e,e,e,more");

    EXPECT_EQ(stringlist_append_nstring(nullptr, "x", 1), -1);
    EXPECT_EQ(stringlist_append_nstring(&list, nullptr, 1), -1);
}

}  // namespace
