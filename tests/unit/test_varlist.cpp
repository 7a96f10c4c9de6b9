/*
 * Argument lists (varstruct), the retry record's release and the two timer
 * calls: appending and copying rules, allocation failures, and the exact
 * arguments handed to the timer service. Lists mix nodes of one block
 * (name and value inside, or a value taken over) with nodes of three, as
 * the library's own submissions and the exported append make them.
 */
#include <cstring>
#include <string>

#include "core_fixture.h"

#define RC_MODULE "test_varlist"
#include "rendercli_private.h"

namespace {

using rctest::CoreTest;

std::string text(const char *s) { return s ? s : "(null)"; }

class VarlistTest : public CoreTest {};

void expect_idle(const restart_state &state) {
    EXPECT_EQ(state.handle, nullptr);
    EXPECT_EQ(state.timer, nullptr);
    EXPECT_EQ(state.attempts, 0u);
    EXPECT_EQ(state.args, nullptr);
    EXPECT_EQ(state.action, nullptr);
    EXPECT_EQ(state.last_error, 0);
    EXPECT_EQ(state.started, 0);
    EXPECT_EQ(state.done_cb, nullptr);
}

TEST_F(VarlistTest, AppendReturnsTheNewTailNode) {
    varstruct *head = nullptr;
    varstruct *first = rendercli_alloc_varstruct(&head, "InstanceID", "0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(head, first);
    varstruct *second = rendercli_alloc_varstruct(&head, "Speed", "1");
    varstruct *third = rendercli_alloc_varstruct(&head, "Unit", "REL_TIME");
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, head);
    EXPECT_EQ(head, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->next, third);
    EXPECT_EQ(third->next, nullptr);
    EXPECT_STREQ(third->name, "Unit");
    rendercli_free_varlist(head);
}

TEST_F(VarlistTest, NameAndValueCopyRules) {
    struct Row {
        const char *name, *value, *want_name, *want_value;
    };
    static const Row rows[] = {
        {"Target", "0:01:00", "Target", "0:01:00"},
        {"Target", nullptr, "Target", ""},
        {"Target", "", "Target", ""},
        {nullptr, "ignored", nullptr, nullptr},
        {"", "ignored", nullptr, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(text(row.name) + "=" + text(row.value));
        varstruct *head = nullptr;
        char name_buf[16] = {}, value_buf[16] = {};
        if (row.name) std::strcpy(name_buf, row.name);
        if (row.value) std::strcpy(value_buf, row.value);
        varstruct *node = rendercli_alloc_varstruct(&head, row.name ? name_buf : nullptr,
                                                    row.value ? value_buf : nullptr);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(text(node->name), text(row.want_name));
        EXPECT_EQ(text(node->value), text(row.want_value));
        // Copies, not the caller's buffers; "" is an allocated string too.
        EXPECT_NE(node->name, name_buf);
        EXPECT_NE(node->value, value_buf);
        rendercli_free_varlist(head);
    }
}

TEST_F(VarlistTest, NullHeadAllocatesNothing) {
    unsigned long before = slab_allocation_count();
    EXPECT_EQ(rendercli_alloc_varstruct(nullptr, "InstanceID", "0"), nullptr);
    EXPECT_EQ(slab_allocation_count(), before);
    rendercli_free_varstruct(nullptr);
    rendercli_free_varlist(nullptr);
}

TEST_F(VarlistTest, OneBlockNodesFollowTheCopyRulesAndReleaseWhole) {
    varstruct *head = nullptr;
    char *taken = slab_dstrdup("&lt;DIDL-Lite/&gt;", "test_varlist", __LINE__);
    ASSERT_NE(rc_append_argument(&head, "InstanceID", "0"), nullptr);
    ASSERT_NE(rendercli_alloc_varstruct(&head, "Speed", "1"), nullptr);
    ASSERT_NE(rc_append_argument(&head, "Target", nullptr), nullptr);
    varstruct *last = rc_append_argument_taking(&head, "CurrentURIMetaData", taken);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->value, taken);  // not a copy
    // A value written into the node's own room, then linked.
    varstruct *roomy = rc_argument_with_room("Unit", sizeof "REL_TIME");
    ASSERT_NE(roomy, nullptr);
    std::memcpy(roomy->value, "REL_TIME", sizeof "REL_TIME");
    rc_append_node(&head, roomy);

    // Neither form appends a nameless node or takes a missing value.
    EXPECT_EQ(rc_append_argument(&head, "", "x"), nullptr);
    EXPECT_EQ(rc_append_argument(&head, nullptr, "x"), nullptr);
    EXPECT_EQ(rc_append_argument_taking(&head, "Unit", nullptr), nullptr);
    EXPECT_EQ(rc_append_argument(nullptr, "Unit", "x"), nullptr);
    EXPECT_EQ(rc_argument_with_room("", 2), nullptr);
    EXPECT_EQ(rc_argument_with_room(nullptr, 2), nullptr);
    EXPECT_EQ(rc_argument_with_room("Unit", 0), nullptr);

    std::string seen;
    for (const varstruct *v = head; v; v = v->next)
        seen += text(v->name) + "=" + text(v->value) + ";";
    EXPECT_EQ(seen,
              "InstanceID=0;Speed=1;Target=;CurrentURIMetaData=&lt;DIDL-Lite/&gt;;Unit=REL_TIME;");
    EXPECT_EQ(slab_live_blocks(nullptr), 8u);  // four one-block nodes, one of three, the text

    // Releasing frees each block once: a member inside its node freed on
    // its own would stop the test, one left behind would stay live.
    rendercli_free_varlist(head);
    EXPECT_EQ(slab_live_blocks(nullptr), 0u);
}

TEST_F(VarlistTest, OneBlockNodeFailuresLeaveTheListAndTheTextAlone) {
    varstruct *head = nullptr;
    ASSERT_NE(rc_append_argument(&head, "InstanceID", "0"), nullptr);
    char *taken = slab_dstrdup("x", "test_varlist", __LINE__);
    const size_t base = slab_live_blocks(nullptr);

    slab_fail_nth_allocation(1);
    EXPECT_EQ(rc_append_argument(&head, "Speed", "1"), nullptr);
    slab_fail_nth_allocation(1);
    EXPECT_EQ(rc_append_argument_taking(&head, "CurrentURI", taken), nullptr);
    slab_fail_nth_allocation(0);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(slab_live_blocks(nullptr), base);
    EXPECT_STREQ(taken, "x");  // still the caller's

    slab_cbcontext_free(taken, "test_varlist", __LINE__);
    rendercli_free_varlist(head);
}

TEST_F(VarlistTest, AllocationFailures) {
    // n = 1 the node, 2 the name copy, 3 the value copy.
    varstruct *head = nullptr;
    ASSERT_NE(rendercli_alloc_varstruct(&head, "InstanceID", "0"), nullptr);
    const size_t base = slab_live_blocks(nullptr);

    slab_fail_nth_allocation(1);
    EXPECT_EQ(rendercli_alloc_varstruct(&head, "Speed", "1"), nullptr);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(slab_live_blocks(nullptr), base);

    slab_fail_nth_allocation(2);
    varstruct *nameless = rendercli_alloc_varstruct(&head, "Speed", "1");
    ASSERT_NE(nameless, nullptr);
    EXPECT_EQ(head->next, nameless);
    EXPECT_EQ(nameless->name, nullptr);
    EXPECT_STREQ(nameless->value, "1");

    slab_fail_nth_allocation(3);
    varstruct *valueless = rendercli_alloc_varstruct(&head, "Speed", "1");
    ASSERT_NE(valueless, nullptr);
    EXPECT_EQ(nameless->next, valueless);
    EXPECT_STREQ(valueless->name, "Speed");
    EXPECT_EQ(valueless->value, nullptr);

    slab_fail_nth_allocation(0);
    rendercli_free_varlist(head);
    EXPECT_EQ(slab_live_blocks(nullptr), 0u);
}

TEST_F(VarlistTest, FreeRestartMembersReturnsRecordToIdle) {
    restart_state idle{};
    rendercli_free_restart_members(&idle);
    expect_idle(idle);
    rendercli_free_restart_members(nullptr);

    // A prepared record with a waiting retry timer: everything goes.
    restart_state state{};
    varstruct *args = nullptr;
    rendercli_alloc_varstruct(&args, "InstanceID", "0");
    int device = 0;
    ASSERT_EQ(rendercli_prepare_restart(&state, &device, "Play", args, nullptr), 0);
    ASSERT_EQ(rendercli_restart_request(&state), 0);
    ASSERT_NE(state.timer, nullptr);
    rendercli_free_restart_members(&state);
    expect_idle(state);
    EXPECT_EQ(vclock_armed(), 0u);
    EXPECT_EQ(slab_live_blocks(nullptr), 0u);
}

void noop_handler(void *, void *) {}

TEST_F(VarlistTest, TimerCallsUseTheFixedArguments) {
    void *slot = nullptr;
    int context = 0;
    rendercli_setup_timeout(&slot, 7, noop_handler, &context);
    int args[6];
    void *slot_seen = nullptr, *handler_seen = nullptr, *context_seen = nullptr;
    vclock_last_setup_args(args, &slot_seen, &handler_seen, &context_seen);
    // group, kind, flags, one-shot and the two spares; then the period.
    EXPECT_EQ(args[0], 0);
    EXPECT_EQ(args[1], 2);
    EXPECT_EQ(args[2], 0);
    EXPECT_EQ(args[3], 1);
    EXPECT_EQ(args[4], 0);
    EXPECT_EQ(args[5], 0);
    EXPECT_EQ(slot_seen, &slot);
    EXPECT_EQ(handler_seen, reinterpret_cast<void *>(noop_handler));
    EXPECT_EQ(context_seen, &context);
    EXPECT_EQ(vclock_slot_period(&slot), 7);

    rendercli_remove_timeout(&slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(vclock_armed(), 0u);
    rendercli_remove_timeout(&slot);  // an empty slot is harmless
    EXPECT_EQ(vclock_advance(10), 0u);
}

}  // namespace
