/*
 * The adapter's own SUBSCRIBE, renewal and UNSUBSCRIBE against a server of
 * the test's own on loopback, which answers each request with the bytes
 * of an answer file (tests/data/subscribe/). Each answer gives the SID and
 * the renewal time the table names, or the loss path (the SID given up, a
 * resubscription scheduled); the requests carry what a renderer reads; a
 * renewal that is refused takes the loss path; a subscription cancelled
 * while its SUBSCRIBE is in flight reports nothing and sends nothing more.
 *
 * Runs in a network namespace of its own (loopback only).
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <glib.h>

#include "gupnp_adapter.h"
#include "interop_harness.h"
#include "reply_server.h"

using namespace interop;
namespace ga = gupnp_adapter;

namespace {

constexpr char kSid[] = "uuid:sub-1";
constexpr char kCallback[] = "http://127.0.0.1:9/rendercli-event/7";

std::string answer_file(const std::string &name) {
    std::ifstream in(std::string(RC_TEST_DATA_DIR) + "/subscribe/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool has_field(const std::string &request, const std::string &line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

class SubscriptionClient : public ::testing::Test {
protected:
    void SetUp() override {
        dev_.listed = true;
        dev_.refs = 1;
        slot_.owner = &dev_;
        slot_.id = "urn:upnp-org:serviceId:AVTransport";
        slot_.type = "urn:schemas-upnp-org:service:AVTransport:1";
        slot_.sub_url = server_.url();
        slot_.sub_callback = kCallback;
        slot_.sub_agent = "Agent/1.0";
        ga::stack().running = true;
    }
    void TearDown() override {
        ga::stack().running = false;
        if (slot_.resubscribe_source) ga::remove_source(slot_.resubscribe_source);
        slot_.resubscribe_source = 0;
        slot_.sub_sid.clear();  // nothing more to the server
        ga::subscription_cancel(&slot_);
        ga::subscription_ended(&slot_);
        server_.join();
    }
    // Subscribes and waits for the answer to be taken.
    void subscribe_with(const std::string &answer) {
        server_.serve(answer);
        ga::subscription_send(&slot_);
        ASSERT_TRUE(spin_until([&] { return slot_.sub_request == nullptr; }, 3000));
        server_.join();
    }
    // The loss path: no SID anywhere, a resubscription on its way.
    void expect_lost() {
        EXPECT_TRUE(slot_.sub_sid.empty());
        EXPECT_TRUE(slot_.event_sid.empty());
        EXPECT_EQ(ga::subscription_for(kSid), nullptr);
        EXPECT_NE(slot_.resubscribe_source, 0u);
        EXPECT_EQ(slot_.sub_due_us, 0);
    }
    double seconds_to_renewal() const {
        return double(slot_.sub_due_us - g_get_monotonic_time()) / G_USEC_PER_SEC;
    }

    reply_server server_;
    ga::device_record dev_;
    ga::service_slot slot_;
};

struct answer_case {
    const char *file;
    double renewal_s;  // 0: the subscription is lost
};

// Half the granted TIMEOUT, taken within 10 s and a day; what was asked
// (1800 s) when the answer grants nothing readable.
const answer_case kAnswers[] = {
    {"granted_300.http", 150},      {"lowercase_close_delimited.http", 150},
    {"timeout_absurd.http", 43200}, {"timeout_zero.http", 5},
    {"timeout_infinite.http", 900}, {"timeout_garbage.http", 900},
    {"without_timeout.http", 900},  {"without_sid.http", 0},
    {"sid_with_cr.http", 0},        {"refused_412.http", 0},
    {"error_with_sid.http", 0},     {"cut_short.http", 0},
};

class SubscriptionAnswer : public SubscriptionClient,
                           public ::testing::WithParamInterface<answer_case> {};

TEST_P(SubscriptionAnswer, GivesTheSidAndRenewalOrTheLoss) {
    const answer_case &c = GetParam();
    subscribe_with(answer_file(c.file));
    EXPECT_FALSE(ga::subscription_answers_pending());
    if (c.renewal_s == 0) return expect_lost();
    EXPECT_EQ(slot_.sub_sid, kSid);
    EXPECT_EQ(ga::subscription_for(kSid), &slot_);
    EXPECT_EQ(slot_.event_path, "/rendercli-event/7");
    EXPECT_NEAR(seconds_to_renewal(), c.renewal_s, 2.0);
    EXPECT_EQ(slot_.resubscribe_source, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, SubscriptionAnswer, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<answer_case> &i) {
                             std::string n = i.param.file;
                             n = n.substr(0, n.find('.'));
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST_F(SubscriptionClient, RequestsCarryWhatARendererReads) {
    subscribe_with(answer_file("granted_300.http"));
    const std::string first = server_.request();
    EXPECT_EQ(first.rfind("SUBSCRIBE /ctl?x=1 HTTP/1.1\r\n", 0), 0u) << first;
    EXPECT_TRUE(has_field(first, std::string("Callback: <") + kCallback + ">")) << first;
    EXPECT_TRUE(has_field(first, "NT: upnp:event")) << first;
    EXPECT_TRUE(has_field(first, "TIMEOUT: Second-1800")) << first;
    EXPECT_TRUE(has_field(first, "User-Agent: Agent/1.0")) << first;
    EXPECT_EQ(first.find("SID:"), std::string::npos) << first;

    // Cancelled with its SID: an UNSUBSCRIBE, and nothing is kept.
    server_.serve(answer_file("granted_300.http"));
    ga::subscription_cancel(&slot_);
    ASSERT_TRUE(spin_until([&] { return server_.received(); }, 3000));
    server_.join();
    const std::string last = server_.request();
    EXPECT_EQ(last.rfind("UNSUBSCRIBE /ctl?x=1 HTTP/1.1\r\n", 0), 0u) << last;
    EXPECT_TRUE(has_field(last, std::string("SID: ") + kSid)) << last;
    EXPECT_EQ(last.find("Callback:"), std::string::npos) << last;
    EXPECT_EQ(slot_.sub_due_us, 0);
}

TEST_F(SubscriptionClient, RefusedRenewalTakesTheLossPath) {
    subscribe_with(answer_file("granted_10.http"));
    ASSERT_EQ(ga::subscription_for(kSid), &slot_);
    // The renewal goes out 5 s later, with the SID it renews.
    server_.serve(answer_file("refused_412.http"), false, false, nullptr, 8000);
    ASSERT_TRUE(spin_until([&] { return server_.received(); }, 8000));
    const std::string renewal = server_.request();
    EXPECT_EQ(renewal.rfind("SUBSCRIBE /ctl?x=1 HTTP/1.1\r\n", 0), 0u) << renewal;
    EXPECT_TRUE(has_field(renewal, std::string("SID: ") + kSid)) << renewal;
    EXPECT_TRUE(has_field(renewal, "TIMEOUT: Second-1800")) << renewal;
    EXPECT_EQ(renewal.find("Callback:"), std::string::npos) << renewal;
    EXPECT_EQ(renewal.find("NT:"), std::string::npos) << renewal;
    ASSERT_TRUE(spin_until([&] { return slot_.sub_request == nullptr; }, 3000));
    server_.join();
    expect_lost();
}

TEST_F(SubscriptionClient, CancelledInFlightReportsNothingAndSendsNothingMore) {
    std::atomic<bool> go{false};
    auto *slot = new ga::service_slot;
    slot->owner = &dev_;
    slot->sub_url = server_.url();
    slot->sub_callback = kCallback;
    server_.serve(answer_file("granted_300.http"), false, false, &go);
    ga::subscription_send(slot);
    ASSERT_TRUE(spin_until([&] { return server_.received(); }, 3000));
    EXPECT_TRUE(ga::subscription_answers_pending());
    ga::subscription_cancel(slot);
    ga::subscription_ended(slot);
    EXPECT_FALSE(ga::subscription_answers_pending());
    EXPECT_EQ(slot->sub_request, nullptr);
    delete slot;  // any late use of it shows under ASan
    go = true;
    spin_for(300);
    server_.join();
    EXPECT_EQ(ga::subscription_for(kSid), nullptr);
    // No UNSUBSCRIBE: it never had a SID.
    server_.serve(answer_file("granted_300.http"));
    spin_for(500);
    EXPECT_FALSE(server_.received());
}

}  // namespace
