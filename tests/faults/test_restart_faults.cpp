/*
 * The library stopped and started again while its renderers stay up.
 * Renderer records outlive a stop, and so must the stack's device handles
 * in them: after the restart the renderers are served and evented under
 * their own UDNs, even where the memory of the first start's records
 * cannot be reused by chance. A renderer announced again at the same
 * location is a repeat: no second found callback.
 */
#include <memory>
#include <vector>

#include "fault_commands.h"
#include "fault_harness.h"

namespace rcfault {
namespace {

TEST_F(FaultTest, RestartedLibraryServesItsRenderersAgain) {
    rcsim::Renderer &first = add_renderer("Kept");
    rcsim::Renderer &second = add_renderer("Also Kept");
    start_library();
    const size_t before = live();

    static bool stopped = false;
    stopped = false;
    rendercli_deinit([](void *, int) {
        stopped = true;
        return 0;
    });
    ASSERT_TRUE(run_until([] { return stopped; }, 5000)) << "no stop completion";
    settle(300);
    // Hold on to freed memory of every small size, so that nothing of the
    // first start can come back at its old address.
    std::vector<std::unique_ptr<char[]>> hold;
    for (size_t size = 16; size <= 4096; size += 16)
        for (int i = 0; i < 4; ++i) hold.emplace_back(new char[size]);

    reset_calls();
    start_library(1500, false);
    // The subscriptions of the new start deliver their first events.
    for (const rcsim::Renderer *r : {&first, &second})
        ASSERT_TRUE(run_until(
            [&] {
                return !calls("sink", r->udn()).empty() && !calls("value", r->udn()).empty() &&
                       !calls("state", r->udn()).empty();
            },
            10000))
            << "no events from " << r->udn() << " after the restart";
    EXPECT_TRUE(calls("found").empty()) << "a repeat announcement reported as found";
    EXPECT_TRUE(calls("lost").empty());
    expect_serves(first);
    expect_serves(second);
    reset_calls();
    first.emit_transport();
    EXPECT_TRUE(wait_call("state", first.udn(), 4000))
        << "events of a kept renderer lost after the restart";
    EXPECT_TRUE(calls("state", second.udn()).empty())
        << "an event reported under another renderer's UDN";
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    report("library stopped and started again",
           "both renderers served and evented, no second found", before, after);
}

}  // namespace
}  // namespace rcfault
