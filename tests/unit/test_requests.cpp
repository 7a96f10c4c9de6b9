/*
 * The pending-request registry: registration and its refusals, completion
 * of a renderer's InstanceID "0" requests in registration order, withdrawal,
 * unlinking and dropping, a response callback that re-enters the library,
 * and allocation failures.
 */
#define RC_MODULE "test_requests"
#include "rendercli_private.h"

#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using rctest::CoreTest;
using rctest::owner;
using rctest::recorder;

// Addresses of no object, compared but not dereferenced. Placed in an output argument before a
// call, they tell an argument left alone from one the call set to null.
auto *const kUntouchedRecord = reinterpret_cast<renderer_device *>(0x10);
auto *const kUntouchedNode = reinterpret_cast<pending_request *>(0x20);

class RequestsTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        start();
        announce("uuid:r1", "http://192.0.2.11/d.xml");
        announce("uuid:r2", "http://192.0.2.12/d.xml");
        take();
    }

    // Registers a request that must succeed. The node returned belongs to the library's list, so
    // it must not be used once the request is completed, withdrawn or dropped.
    static pending_request *add(uintptr_t who, const char *udn, const char *instance, int tag) {
        renderer_device *record = nullptr;
        pending_request *node = nullptr;
        EXPECT_EQ(rendercli_add_request(owner(who), udn, instance, tag, &record, &node), 0);
        return node;
    }

    // The list as "owner instance udn tag", head first.
    static std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (pending_request *n = rc_state().requests; n; n = n->next)
            out.push_back(std::to_string(reinterpret_cast<uintptr_t>(n->owner)) + " " +
                          n->instance_id + " " + n->udn + " " + std::to_string(n->tag));
        return out;
    }
};

// The rows build on each other: a request accepted by one row is still pending for the next.
// Owner, renderer and InstanceID together make a duplicate; the tag does not count, since the
// first row is refused with tag 5 against the pending tag 1.
TEST_F(RequestsTest, RegistrationRefusals) {
    add(1, "uuid:r1", "0", 1);
    struct Row {
        uintptr_t who;
        const char *udn, *instance;
        int want;
        const char *want_record;  // UDN of the record written out, or null
    };
    static const Row rows[] = {
        {1, "uuid:r1", "0", RENDERCLI_E_REQUEST, "uuid:r1"},  // duplicate
        {1, "uuid:r2", "0", 0, "uuid:r2"},                    // other renderer
        {1, "uuid:r1", "1", 0, "uuid:r1"},                    // other InstanceID
        {2, "uuid:r1", "0", 0, "uuid:r1"},                    // other owner
        {3, "uuid:none", "0", RENDERCLI_E_NORENDERER, nullptr},
        {3, "UUID:R1", "0", RENDERCLI_E_NORENDERER, nullptr},  // exact comparison
        {3, nullptr, "0", RENDERCLI_E_NORENDERER, nullptr},
        {3, "uuid:r1", nullptr, RENDERCLI_E_REQUEST, "uuid:r1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.who) + " " + (row.udn ? row.udn : "(null)") + " " +
                     (row.instance ? row.instance : "(null)"));
        // Set afresh for each row, so the null expected for an unknown renderer must have been
        // written by the call.
        renderer_device *record = kUntouchedRecord;
        pending_request *node = kUntouchedNode;
        size_t before = listed().size();
        EXPECT_EQ(rendercli_add_request(owner(row.who), row.udn, row.instance, 5, &record, &node),
                  row.want);
        // The renderer is looked up before the request is judged: a duplicate or a null InstanceID
        // is refused, yet the record is still written out.
        if (row.want_record) {
            ASSERT_NE(record, nullptr);
            EXPECT_STREQ(record->udn, row.want_record);
        } else {
            EXPECT_EQ(record, nullptr);
        }
        if (row.want == 0) {
            ASSERT_NE(node, kUntouchedNode);
            EXPECT_EQ(listed().size(), before + 1);
        } else {
            EXPECT_EQ(node, kUntouchedNode);
            EXPECT_EQ(listed().size(), before);
        }
    }
    EXPECT_EQ(listed(), (std::vector<std::string>{"1 0 uuid:r1 1", "1 0 uuid:r2 5", "1 1 uuid:r1 5",
                                                  "2 0 uuid:r1 5"}));
}

// With no running library the refusal comes before either output is written, unlike the unknown
// renderer above, where the record is set to null.
TEST_F(RequestsTest, RefusedWithoutRunningLibraryOrResponseCallback) {
    rendercli_deinit(nullptr);
    renderer_device *record = kUntouchedRecord;
    pending_request *node = kUntouchedNode;
    EXPECT_EQ(rendercli_add_request(owner(1), "uuid:r1", "0", 1, &record, &node),
              RENDERCLI_E_FAILED);
    EXPECT_EQ(record, kUntouchedRecord);
    EXPECT_EQ(node, kUntouchedNode);

    rendercli_callbacks table = rctest::recording_callbacks();
    table.response = nullptr;
    start(table);
    EXPECT_EQ(rendercli_add_request(owner(1), "uuid:r1", "0", 1, &record, &node),
              RENDERCLI_E_FAILED);
    EXPECT_EQ(record, kUntouchedRecord);
    EXPECT_EQ(rc_state().requests, nullptr);
}

// Matching is by renderer and InstanceID, not by command: one outcome completes owners 1, 2 and 5,
// while owner 3 (InstanceID "1") and owner 4 (other renderer) stay pending.
TEST_F(RequestsTest, OneOutcomeCompletesEveryInstanceZeroRequestInOrder) {
    add(1, "uuid:r1", "0", 10);  // say, for SetAVTransportURI
    add(2, "uuid:r1", "0", 20);  // and for Play
    add(3, "uuid:r1", "1", 30);
    add(4, "uuid:r2", "0", 40);
    add(5, "uuid:r1", "0", 50);
    static const char udn[] = "uuid:r1";
    // The addresses are kept for comparison; the texts are copied inside the callback because the
    // library's copy lasts no longer than the call.
    std::vector<const char *> seen;
    std::vector<std::string> texts;
    recorder().on_response = [&](int, int, void *, const char *u, int) {
        seen.push_back(u);
        texts.push_back(u);
    };

    // A success passes the operation's positive number, a failure its negative, as further down.
    // In the log, "response 2 0 1 uuid:r1 10" is code 2, error 0, owner 1, renderer and tag 10.
    EXPECT_EQ(rendercli_response(RENDERCLI_OP_PLAY, 0, udn, "play", 1), 0);
    EXPECT_EQ(take(),
              (std::vector<std::string>{"response 2 0 1 uuid:r1 10", "response 2 0 2 uuid:r1 20",
                                        "response 2 0 5 uuid:r1 50"}));
    // Every report gets the caller's text, in one copy that the call holds
    // to its end: a report may release the caller's (a renderer record's).
    EXPECT_EQ(texts, (std::vector<std::string>{udn, udn, udn}));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0], udn);
    EXPECT_EQ(seen, (std::vector<const char *>{seen[0], seen[0], seen[0]}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"3 1 uuid:r1 30", "4 0 uuid:r2 40"}));

    // The later outcome finds nothing to complete.
    EXPECT_EQ(rendercli_response(-RENDERCLI_OP_SET_URL, 716, udn, "set_url", 1), 0);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(listed().size(), 2u);
}

TEST_F(RequestsTest, SilentAndRefusedOutcomes) {
    add(1, "uuid:r1", "0", 10);
    add(2, "uuid:r2", "0", 20);
    EXPECT_EQ(rendercli_response(RENDERCLI_OP_PLAY, 0, nullptr, "play", 1), -1);
    EXPECT_EQ(listed().size(), 2u);

    // The final 0 suppresses the report: the request is removed all the same, but the callback is
    // not called, as the empty log at the end shows.
    EXPECT_EQ(rendercli_response(RENDERCLI_OP_GET_VOLUME, 0, "uuid:r1", "get_volume", 0), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"2 0 uuid:r2 20"}));
    EXPECT_EQ(rendercli_response(RENDERCLI_OP_PLAY, 0, "uuid:none", "play", 1), 0);
    EXPECT_TRUE(take().empty());
}

// Withdrawal looks at the owner alone. Owner 7 has two requests, so the first call takes the one
// nearer the head (tag 1), the second takes tag 3 and the third finds nothing.
TEST_F(RequestsTest, DeleteRemovesTheOwnersFirstRequest) {
    add(7, "uuid:r1", "1", 1);
    add(8, "uuid:r1", "0", 2);
    add(7, "uuid:r2", "0", 3);
    EXPECT_EQ(rendercli_delete_request(owner(7)), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"8 0 uuid:r1 2", "7 0 uuid:r2 3"}));
    EXPECT_EQ(rendercli_delete_request(owner(7)), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"8 0 uuid:r1 2"}));
    EXPECT_EQ(rendercli_delete_request(owner(7)), -1);
    EXPECT_TRUE(take().empty());
}

TEST_F(RequestsTest, RemoveMatchesOnlyListedNodes) {
    pending_request *a = add(1, "uuid:r1", "0", 1);
    pending_request *b = add(2, "uuid:r1", "0", 2);
    pending_request *c = add(3, "uuid:r1", "0", 3);
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(a->serial, b->serial);
    EXPECT_LT(b->serial, c->serial);
    const uint64_t serial_b = b->serial;

    // Carries the same texts and serial as b but is not in the list. Its refusal shows that equal
    // contents are not enough: the node itself must be listed.
    pending_request stranger{};
    stranger.instance_id = const_cast<char *>("0");
    stranger.udn = const_cast<char *>("uuid:r1");
    stranger.serial = serial_b;
    EXPECT_EQ(rendercli_remove_request(&stranger), -1);
    EXPECT_EQ(rendercli_remove_request(nullptr), -1);
    EXPECT_EQ(listed().size(), 3u);

    EXPECT_EQ(rc_remove_request_serial(serial_b), 0);
    EXPECT_EQ(rc_remove_request_serial(serial_b), -1);
    EXPECT_EQ(rc_remove_request_serial(0), -1);
    EXPECT_EQ(rendercli_remove_request(c), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"1 0 uuid:r1 1"}));
    EXPECT_TRUE(take().empty());
}

// The order puts requests of uuid:r1 at the head, next to each other, between two others and at
// the tail, so each kind of unlinking is met. InstanceID plays no part here, unlike in
// rendercli_response.
TEST_F(RequestsTest, DropRemovesEveryRequestOfOneRenderer) {
    add(1, "uuid:r1", "0", 1);
    add(2, "uuid:r1", "1", 2);
    add(3, "uuid:r2", "0", 3);
    add(4, "uuid:r1", "0", 4);
    add(5, "uuid:r2", "1", 5);
    add(6, "uuid:r1", "2", 6);
    rendercli_drop_requests(nullptr);
    EXPECT_EQ(listed().size(), 6u);
    rendercli_drop_requests("uuid:r1");
    EXPECT_EQ(listed(), (std::vector<std::string>{"3 0 uuid:r2 3", "5 1 uuid:r2 5"}));
    EXPECT_TRUE(take().empty());
}

TEST_F(RequestsTest, ResponseCallbackRegistersForTheSameRenderer) {
    add(1, "uuid:r1", "0", 1);
    add(2, "uuid:r1", "0", 2);
    // Limits the callback to one registration; without it the report for owner 2 would try to
    // register owner 9 again while that request is pending, a duplicate that add() does not
    // accept.
    bool once = false;
    recorder().on_response = [&](int, int, void *, const char *, int) {
        if (!once) add(9, "uuid:r1", "0", 9);
        once = true;
    };
    EXPECT_EQ(rendercli_response(-RENDERCLI_OP_STOP, 501, "uuid:r1", "stop", 1), 0);
    // The request added during the report for owner 1 goes to the tail and is reached by the same
    // pass, so it receives an outcome produced before it was registered.
    EXPECT_EQ(take(), (std::vector<std::string>{"response -3 501 1 uuid:r1 1",
                                                "response -3 501 2 uuid:r1 2",
                                                "response -3 501 9 uuid:r1 9"}));
    EXPECT_TRUE(listed().empty());
}

TEST_F(RequestsTest, ResponseCallbackWithdrawsARequest) {
    add(1, "uuid:r1", "0", 1);
    add(2, "uuid:r1", "0", 2);
    add(3, "uuid:r1", "0", 3);
    recorder().on_response = [&](int, int, void *who, const char *, int) {
        if (who == owner(1)) {
            // Owner 2 is next in line and still listed while owner 1 is told, so the pass must
            // look for its next request after the callback returns; a node picked beforehand would
            // be gone.
            EXPECT_EQ(rendercli_delete_request(owner(2)), 0);
        }
    };
    rendercli_response(RENDERCLI_OP_PLAY, 0, "uuid:r1", "play", 1);
    EXPECT_EQ(take(),
              (std::vector<std::string>{"response 2 0 1 uuid:r1 1", "response 2 0 3 uuid:r1 3"}));
}

TEST_F(RequestsTest, ResponseCallbackStopsTheLibrary) {
    add(1, "uuid:r1", "0", 1);
    add(2, "uuid:r1", "0", 2);
    add(3, "uuid:r2", "0", 3);
    recorder().on_response = [&](int, int, void *, const char *, int) {
        // Stopping empties the list, so after this report the pass finds no more work: owner 2
        // hears nothing, and the call still returns 0.
        rendercli_deinit(nullptr);
    };
    EXPECT_EQ(rendercli_response(RENDERCLI_OP_PLAY, 0, "uuid:r1", "play", 1), 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"response 2 0 1 uuid:r1 1"}));
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(rendercli_running, 0);
}

TEST_F(RequestsTest, AllocationFailuresLeaveNothingBehind) {
    add(1, "uuid:r1", "0", 1);
    const std::vector<std::string> before = listed();
    const size_t live = slab_live_blocks(nullptr);
    // Fails the first allocation, then the second and so on, until a registration gets through; by
    // then each allocation it makes has failed once. If none succeeded before the limit of 20, the
    // last comparison would fail.
    unsigned long n = 1;
    for (; n < 20; ++n) {
        SCOPED_TRACE(n);
        renderer_device *record = nullptr;
        pending_request *node = kUntouchedNode;
        slab_fail_nth_allocation(n);
        int rc = rendercli_add_request(owner(2), "uuid:r1", "0", 2, &record, &node);
        slab_fail_nth_allocation(0);
        if (rc == 0) break;
        EXPECT_EQ(rc, RENDERCLI_E_REQUEST);
        EXPECT_EQ(node, kUntouchedNode);
        EXPECT_EQ(listed(), before);
        // An equal count of live blocks shows that parts allocated before the failing one were
        // released.
        EXPECT_EQ(slab_live_blocks(nullptr), live);
    }
    EXPECT_GT(n, 1u);  // some attempt did fail
    EXPECT_EQ(listed(), (std::vector<std::string>{"1 0 uuid:r1 1", "2 0 uuid:r1 2"}));
}

}  // namespace
