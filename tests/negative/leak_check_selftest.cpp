/*
 * Deliberately leaks one tracked block; the suite must fail, which ctest
 * checks (WILL_FAIL). Shows that the leak check of every suite is real.
 */
#include <gtest/gtest.h>

#include "runtime_services.h"

TEST(LeakCheck, LeakedBlockFailsTheSuite) {
    void *block = slab_dcalloc(1, 16, "leak_check_selftest", __LINE__);
    ASSERT_NE(block, nullptr);
}
