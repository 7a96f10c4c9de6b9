/*
 * The per-source datagram budget (platform/ssdp/source_budget.cpp): each
 * address has its own burst and rate; a full table makes newcomers share
 * one bucket, and a quiet address gives its slot up.
 */
#include <gtest/gtest.h>

#include "source_budget.h"

namespace {

unsigned taken(ssdp::SourceBudget &b, uint32_t source, int tries, int64_t now) {
    unsigned n = 0;
    for (int i = 0; i < tries; ++i) n += b.take(source, now);
    return n;
}

TEST(SourceBudget, EachAddressHasItsBurstAndRate) {
    ssdp::SourceBudget b(10, 4);
    EXPECT_FALSE(b.spent(1, 1000));  // not heard yet
    EXPECT_EQ(taken(b, 1, 50, 1000), 10u);
    EXPECT_TRUE(b.spent(1, 1000));
    EXPECT_FALSE(b.spent(2, 1000));
    // Another address is not touched by the first one's flood.
    EXPECT_EQ(taken(b, 2, 50, 1000), 10u);
    // 4 a second come back: one after 250 ms, not before.
    EXPECT_EQ(taken(b, 1, 5, 1249), 0u);
    EXPECT_FALSE(b.spent(1, 1250));
    EXPECT_EQ(taken(b, 1, 5, 1250), 1u);
    EXPECT_EQ(taken(b, 1, 50, 2250), 4u);
    // A long silence fills the bucket to its burst, no further; a clock
    // that goes back gives nothing.
    EXPECT_EQ(taken(b, 1, 50, 1000000000), 10u);
    EXPECT_EQ(taken(b, 1, 50, 5000), 0u);
}

TEST(SourceBudget, NewcomersShareOneBucketWhenTheTableIsBusy) {
    ssdp::SourceBudget b(2, 1);
    for (uint32_t s = 1; s <= ssdp::kSourceSlots; ++s) EXPECT_EQ(taken(b, s, 1, 1000), 1u);
    // Every slot is in use and none is full again: made-up addresses get
    // one bucket between them, whatever their number.
    unsigned shared = 0;
    for (uint32_t s = 1000; s < 1100; ++s) shared += taken(b, s, 1, 1000);
    EXPECT_EQ(shared, 2u);
    // Once an address has been quiet long enough to be full again, a new
    // one takes its slot, with a budget of its own.
    EXPECT_EQ(taken(b, 5000, 5, 3000), 2u);
    EXPECT_EQ(taken(b, 5001, 5, 3000), 2u);
}

}  // namespace
