/*
 * main() of every unit suite: runs the tests and, independently of any
 * fixture, fails the run when a test leaves a live block in the tracked
 * allocator (the block's module and line are printed).
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime_services.h"

namespace {

class LeakListener : public ::testing::EmptyTestEventListener {
public:
    std::vector<std::string> leaked;
    void OnTestEnd(const ::testing::TestInfo &info) override {
        if (slab_live_blocks(nullptr) == 0) return;
        std::fprintf(stderr, "LEAK after %s.%s:\n", info.test_suite_name(), info.name());
        slab_leak_report(stderr);
        leaked.push_back(std::string(info.test_suite_name()) + "." + info.name());
    }
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto *listener = new LeakListener;
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    int status = RUN_ALL_TESTS();
    if (!listener->leaked.empty()) {
        std::fprintf(stderr, "%zu test(s) leaked tracked blocks\n", listener->leaked.size());
        status = 1;
    }
    return status;
}
