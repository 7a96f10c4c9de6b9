/*
 * A process out of file descriptors: neither the control point can open a
 * connection nor the renderer accept one (both live in this process, as a
 * soak's simulator and library do on a small device). Every request must
 * still end within the action timeout with one report of failure, and once
 * descriptors are free again the renderers are served as before.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fault_commands.h"
#include "fault_harness.h"
#include "rendercli.h"

namespace rcfault {
namespace {

constexpr unsigned kTimeoutMs = 1500;

// Takes every descriptor still free under a lowered limit, and gives them
// and the limit back when it goes.
class DescriptorDrought {
public:
    DescriptorDrought() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0) return;
        close(probe);
        // Room for a few descriptors above the highest in use, then none.
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(probe) + 16;
        if (low.rlim_cur < saved_.rlim_cur) lowered_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
        for (int i = 0; i < 4096; ++i) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                exhausted_ = true;
                break;
            }
            held_.push_back(fd);
        }
    }
    ~DescriptorDrought() {
        for (int fd : held_) close(fd);
        if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool exhausted() const { return exhausted_; }

private:
    rlimit saved_{};
    bool lowered_ = false;
    bool exhausted_ = false;
    std::vector<int> held_;
};

TEST_F(FaultTest, OutOfDescriptorsEveryRequestStillEnds) {
    rcsim::Renderer &target = add_renderer("Starved");
    rcsim::Renderer &bystander = add_renderer("Bystander");
    start_library(kTimeoutMs);
    const size_t before = live();
    std::string outcome;
    {
        DescriptorDrought drought;
        ASSERT_TRUE(drought.exhausted()) << "could not use up the descriptors";
        const int64_t sent = now_ms();
        constexpr int kRequests = 6;
        for (int tag = 1; tag <= kRequests; ++tag)
            ASSERT_EQ(issue(tag % 2 ? "GetVolume" : "GetTransportInfo", next_owner(),
                            tag <= kRequests / 2 ? target.udn() : bystander.udn(), tag),
                      0);
        for (int tag = 1; tag <= kRequests; ++tag) {
            const auto response = wait_response(tag, kTimeoutMs + 3000);
            ASSERT_TRUE(response) << "request " << tag
                                  << " got no outcome while descriptors ran out";
            EXPECT_LT(response->error, 0) << "request " << tag << ": an adapter failure code";
            EXPECT_LE(response->at_ms - sent, kTimeoutMs + 1500) << "request " << tag;
            if (tag == 1) outcome = "error " + std::to_string(response->error);
        }
        // Nothing more comes for them, whatever GUPnP does later.
        settle(kTimeoutMs + 500);
        EXPECT_EQ(calls("response").size(), static_cast<size_t>(kRequests))
            << "one report for each request";
    }
    expect_serves(target);
    expect_serves(bystander);
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    report("out of file descriptors",
           outcome + " for each request, within the timeout; served again after", before, after);
}

}  // namespace
}  // namespace rcfault
