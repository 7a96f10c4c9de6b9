/*
 * Start and stop of the library: what the stack is started with, refused
 * and failed starts, what a stop releases and keeps, the relay of the stop
 * completion, and the two pass-throughs to the stack's discovery controls.
 */
#define RC_MODULE "test_lifecycle"
#include "rendercli_private.h"

#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using rctest::CoreTest;
using rctest::owner;

// Filled by stop_a and stop_b with one line per call: the callback's letter, the cookie as a
// decimal number and the status. A call of stop_b with cookie 0x55 and status 9 gives "B 85 9". It
// is global because the callbacks are plain functions, so SetUp has to empty it between tests.
std::vector<std::string> g_stops;

// The return values of stop_a and stop_b differ, so a test can tell from the relayed result which
// of the two was called.
int stop_a(void *cookie, int status) {
    g_stops.push_back("A " + std::to_string(reinterpret_cast<uintptr_t>(cookie)) + " " +
                      std::to_string(status));
    return 11;
}
int stop_b(void *cookie, int status) {
    g_stops.push_back("B " + std::to_string(reinterpret_cast<uintptr_t>(cookie)) + " " +
                      std::to_string(status));
    return 42;
}

// The closing null ends the list and is not counted: the stack is expected to receive two URLs.
const char *const kUrls[] = {"http://127.0.0.1:49152/a.xml", "http://127.0.0.1:49153/b.xml",
                             nullptr};

class LifecycleTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        g_stops.clear();
    }

    // The state that a failed start and an ordinary stop have in common. Renderer records, pending
    // requests and the stop callback are left out on purpose; the tests check those themselves
    // where they matter.
    static void expect_stopped() {
        EXPECT_EQ(rendercli_running, 0);
        EXPECT_EQ(pFktRendererFound, nullptr);
        EXPECT_EQ(pFktRendererLost, nullptr);
        EXPECT_EQ(pFktRendererTransDurationEvent, nullptr);
        const rendercli_state &st = rc_state();
        EXPECT_EQ(st.response, nullptr);
        EXPECT_EQ(st.event, nullptr);
        EXPECT_EQ(st.trans_state, nullptr);
        EXPECT_EQ(st.position, nullptr);
        EXPECT_EQ(st.media_info, nullptr);
        EXPECT_EQ(st.render_value, nullptr);
        EXPECT_EQ(st.sink_protocol_info, nullptr);
        EXPECT_EQ(st.stack_handle, nullptr);
    }
};

TEST_F(LifecycleTest, StartsTheStackForRenderersOnIPv4) {
    start();
    EXPECT_EQ(rendercli_running, 1);
    ASSERT_EQ(sd_start_calls(), 1u);
    EXPECT_STREQ(sd_start_device_type(), "urn:schemas-upnp-org:device:MediaRenderer:1");
    EXPECT_STREQ(sd_start_family(), "IPv4");
    // Compared as a plain number, so any change to the flags handed to the stack fails here.
    EXPECT_EQ(sd_start_flags(), 276);
    EXPECT_TRUE(sd_start_reserved_was_null());
    EXPECT_EQ(rc_state().stack_handle, sd_stack_handle());

    // Every callback of the table is in place: found and lost reach the log.
    void *device = announce("uuid:r1");
    sd_lose(device);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "found uuid:r1 Living Room http://192.0.2.10:49152/description.xml",
                          "lost uuid:r1"}));
}

TEST_F(LifecycleTest, RefusedStartsOnlyFetchTheDebugHandle) {
    const int handle = debug_gethandle("rendercli");

    // A value the handle is not expected to have, so the later comparison proves that the refused
    // call itself fetched it again.
    dbg_msg_rendercli = -1;
    EXPECT_EQ(rendercli_init(nullptr), -1);
    EXPECT_EQ(dbg_msg_rendercli, handle);
    EXPECT_EQ(rendercli_running, 0);
    EXPECT_EQ(sd_start_calls(), 0u);

    start();
    dbg_msg_rendercli = -1;
    // All members are null. Had this table replaced the first, the announcement below would leave
    // no line in the log and the response pointer would be null.
    rendercli_callbacks other{};
    EXPECT_EQ(rendercli_init(&other), -1);
    EXPECT_EQ(dbg_msg_rendercli, handle);
    EXPECT_EQ(sd_start_calls(), 1u);
    EXPECT_EQ(rendercli_running, 1);
    // The first table stays in force.
    announce("uuid:r1");
    EXPECT_EQ(take().size(), 1u);
    EXPECT_NE(rc_state().response, nullptr);
}

void announce_during_start(void *) {
    sd_announce(sd_device_new(), "uuid:early", "Early", "http://192.0.2.20/d.xml", nullptr);
}

TEST_F(LifecycleTest, FailedStartClearsEverythingButKeepsStopCallbackAndRecords) {
    start();
    // Registers stop_a and leaves its completion outstanding. The failed start that follows must
    // not drop it.
    rendercli_deinit(stop_a);

    sd_set_start_status(3);
    // Runs the announcement from inside the coming start, before rendercli_init has seen the
    // failure status, so the found callback must already be in place by then.
    sd_on_next_start(announce_during_start, nullptr);
    rendercli_callbacks table = rctest::recording_callbacks();
    EXPECT_EQ(rendercli_init(&table), -1);

    // The start ran with the library already running: the renderer it
    // announced was reported, and its record outlives the failure.
    EXPECT_EQ(take(), (std::vector<std::string>{"found uuid:early Early http://192.0.2.20/d.xml"}));
    ASSERT_NE(g_device_list, nullptr);
    EXPECT_STREQ(g_device_list->udn, "uuid:early");
    expect_stopped();

    // With the library stopped, the call answers 0 without reaching the stack, which the call
    // count of zero confirms.
    EXPECT_EQ(rendercli_set_additional_search_urls(kUrls), 0);
    EXPECT_EQ(sd_search_urls_calls(), 0u);

    // Completes the stop made before the failed start. The line "A 0 0" shows that the failure
    // left the stop callback registered.
    sd_finish_stop(0);
    EXPECT_EQ(g_stops, (std::vector<std::string>{"A 0 0"}));
}

TEST_F(LifecycleTest, StopReleasesPendingRequestsWithoutCallbacks) {
    start();
    announce("uuid:r1");
    renderer_device *record = nullptr;
    pending_request *node = nullptr;
    // Owners 1 and 2 wait on the same renderer and instance "0", owner 3 on instance "1", so the
    // stop has to release requests across both instances.
    ASSERT_EQ(rendercli_add_request(owner(1), "uuid:r1", "0", 1, &record, &node), 0);
    ASSERT_EQ(rendercli_add_request(owner(2), "uuid:r1", "0", 2, &record, &node), 0);
    ASSERT_EQ(rendercli_add_request(owner(3), "uuid:r1", "1", 3, &record, &node), 0);
    take();
    // Saved now because the stop clears the field; it is needed below to check that the stack was
    // stopped with this very handle.
    void *stack = rc_state().stack_handle;

    rendercli_deinit(nullptr);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(rc_state().requests, nullptr);
    // Each owner's request must be gone from the list, so deleting it by owner finds nothing and
    // gives -1.
    for (uintptr_t n = 1; n <= 3; ++n) EXPECT_EQ(rendercli_delete_request(owner(n)), -1);
    expect_stopped();
    ASSERT_EQ(sd_stop_calls(), 1u);
    EXPECT_EQ(sd_stop_stack_handle(), stack);
    // The renderer records stay.
    ASSERT_NE(g_device_list, nullptr);
    EXPECT_STREQ(g_device_list->udn, "uuid:r1");
}

TEST_F(LifecycleTest, StopCompletionGoesToTheLatestStopCallback) {
    // A later stop with null silences an earlier callback.
    start();
    rendercli_deinit(stop_a);
    rendercli_deinit(nullptr);
    // The argument picks a stop by its position, counted from 0. These two complete the stop made
    // with stop_a and the one made with null, and both stay silent because the null was registered
    // last.
    sd_finish_stop(0);
    sd_finish_stop(1);
    EXPECT_TRUE(g_stops.empty());

    // A completion that arrives after a restart and another stop goes to
    // the newer callback, with the stack's arguments unchanged.
    start();
    rendercli_deinit(stop_a);
    start();
    rendercli_deinit(stop_b);
    // Completes the third stop, which was made with stop_a. The relay looks up the callback when
    // the completion arrives, so stop_b, registered by the fourth stop, gets it.
    sd_finish_stop(2);
    EXPECT_EQ(g_stops, (std::vector<std::string>{"B 0 0"}));
    // Called directly to pass a cookie and status of the test's choosing: 0x55 is logged as 85,
    // and the 42 returned by stop_b comes back as the relay's own result.
    EXPECT_EQ(rendercli_deinit_done(reinterpret_cast<void *>(0x55), 9), 42);
    EXPECT_EQ(g_stops.back(), "B 85 9");
}

TEST_F(LifecycleTest, TableOfNullsStartsButRefusesRequests) {
    rendercli_callbacks none{};
    start(none);
    EXPECT_EQ(rendercli_running, 1);
    // There is no found callback to call here, yet the renderer must still be recorded, so that
    // the refusal below is not merely due to an unknown renderer.
    announce("uuid:r1");
    renderer_device *record = nullptr;
    pending_request *node = nullptr;
    EXPECT_EQ(rendercli_add_request(owner(1), "uuid:r1", "0", 1, &record, &node),
              RENDERCLI_E_FAILED);
    EXPECT_EQ(rc_state().requests, nullptr);
    EXPECT_EQ(rendercli_response(RENDERCLI_OP_PLAY, 0, "uuid:r1", "play", 1), -1);
}

TEST_F(LifecycleTest, DiscoveryControlsPassThrough) {
    // Renewal does not depend on the library running.
    sd_set_renew_result(7);
    EXPECT_EQ(rendercli_trigger_server_search("ssdp:all"), 7);
    EXPECT_EQ(sd_renew_calls(), 1u);
    EXPECT_STREQ(sd_renew_target(), "ssdp:all");

    start();
    // A result other than 0, so the two cases can be told apart: -1 is relayed from the stack
    // while running, and 0 is the library's own answer once stopped.
    sd_set_search_urls_result(-1);
    EXPECT_EQ(rendercli_set_additional_search_urls(kUrls), -1);
    ASSERT_EQ(sd_search_urls_calls(), 1u);
    ASSERT_EQ(sd_search_urls_count(), 2u);
    EXPECT_STREQ(sd_search_url(1), kUrls[1]);

    rendercli_deinit(nullptr);
    EXPECT_EQ(rendercli_set_additional_search_urls(kUrls), 0);
    // Still the one call made before the stop, so the 0 above was given without asking the stack.
    EXPECT_EQ(sd_search_urls_calls(), 1u);
}

}  // namespace
