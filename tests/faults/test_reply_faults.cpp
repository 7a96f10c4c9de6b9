/*
 * Replies whose values are garbled: megabytes where a number belongs,
 * metadata without any expected element, entities and markers that never
 * end, bytes that are not UTF-8, thousands of items, a reply that is not
 * XML at all. The application gets what the value allows, through the
 * data callback or a response, exactly once; nothing leaks.
 */
#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include "fault_commands.h"
#include "fault_harness.h"
#include "upnpapi_gupnp.h"

namespace rcfault {
namespace {

using rcsim::Fault;
using rcsim::Garble;
using rcsim::Reply;

// What came of the query: the data callback or the response, whichever
// arrived first, in words, e.g. "value VOLUME 7" or "response -6/-1002".
struct Outcome {
    std::optional<Call> data;
    std::optional<Call> response;
};

using Check = std::function<void(const Outcome &)>;

struct ReplyCase {
    const char *name;
    const char *action;
    Fault fault;
    const char *data_kind;  // the data callback a success comes through
    Check check;
};

void PrintTo(const ReplyCase &c, std::ostream *out) { *out << c.name; }

Fault garble(Garble g, size_t size = 0) {
    Fault f{Reply::kGarble};
    f.garble = g;
    f.size = size;
    return f;
}

std::string text(const Call &call, size_t i) { return call.text[i].value_or("(null)"); }

std::string describe(const Outcome &o) {
    std::string out;
    if (o.data) {
        out = o.data->kind;
        for (const auto &t : o.data->text)
            out += " " + (t ? t->substr(0, 40) : std::string("(null)"));
        if (o.data->kind == "value" || o.data->kind == "media")
            out += " " + std::to_string(o.data->number);
    }
    if (o.response) {
        if (!out.empty()) out += "; ";
        out +=
            "response " + std::to_string(o.response->op) + "/" + std::to_string(o.response->error);
    }
    return out.empty() ? "nothing" : out;
}

void expect_value(const Outcome &o, const char *what, int value) {
    ASSERT_TRUE(o.data) << describe(o);
    EXPECT_EQ(text(*o.data, 0), what);
    EXPECT_EQ(o.data->number, value);
    EXPECT_FALSE(o.response) << describe(o);
}

void expect_failure(const Outcome &o, int op, int error) {
    ASSERT_TRUE(o.response) << describe(o);
    EXPECT_EQ(o.response->op, op);
    EXPECT_EQ(o.response->error, error);
    EXPECT_FALSE(o.data) << describe(o);
}

const ReplyCase kCases[] = {
    {"GetVolumeOversized", "GetVolume", garble(Garble::kOversized), "value",
     [](const Outcome &o) { expect_value(o, "VOLUME", INT_MAX); }},
    {"GetVolumeNotANumber", "GetVolume", garble(Garble::kNoMarkers), "value",
     [](const Outcome &o) { expect_value(o, "VOLUME", 0); }},
    {"GetVolumeInvalidUtf8", "GetVolume", garble(Garble::kInvalidUtf8), "value",
     [](const Outcome &o) { expect_value(o, "VOLUME", 0); }},
    // A mute state is read as a decimal number: no digits give 0.
    {"GetMuteUnterminatedEntity", "GetMute", garble(Garble::kUnterminatedEntity), "value",
     [](const Outcome &o) { expect_value(o, "MUTE", 0); }},
    {"GetMediaInfoOversizedTitle", "GetMediaInfo", garble(Garble::kOversized), "media",
     [](const Outcome &o) {
         ASSERT_TRUE(o.data) << describe(o);
         EXPECT_EQ(o.data->number, RENDERCLI_CLASS_AUDIO);
         EXPECT_FALSE(o.data->text[0]) << "a title past its limit is not taken";
     }},
    {"GetMediaInfoNoMarkers", "GetMediaInfo", garble(Garble::kNoMarkers), "media",
     [](const Outcome &o) { expect_failure(o, RENDERCLI_OP_GET_MEDIA_INFO, 0); }},
    {"GetMediaInfoUnterminated", "GetMediaInfo", garble(Garble::kUnterminatedEntity), "media",
     [](const Outcome &o) {
         ASSERT_TRUE(o.data) << describe(o);
         EXPECT_EQ(text(*o.data, 0), "Cut &amp &#x41 &#99999999999; &lt");
         EXPECT_FALSE(o.data->text[2]) << "album without its closing marker";
         EXPECT_FALSE(o.data->text[4]) << "genre cut off at the end";
     }},
    {"GetMediaInfoInvalidUtf8", "GetMediaInfo", garble(Garble::kInvalidUtf8), "media",
     [](const Outcome &o) {
         ASSERT_TRUE(o.data) << describe(o);
         EXPECT_EQ(o.data->number, RENDERCLI_CLASS_AUDIO);
     }},
    {"GetMediaInfoThousandsOfItems", "GetMediaInfo", garble(Garble::kManyEntries, 2000), "media",
     [](const Outcome &o) {
         ASSERT_TRUE(o.data) << describe(o);
         EXPECT_EQ(text(*o.data, 0), "Item 0");
         EXPECT_EQ(text(*o.data, 4), "Genre");
     }},
    {"GetTransportInfoOversized", "GetTransportInfo", garble(Garble::kOversized), "state",
     [](const Outcome &o) {
         ASSERT_TRUE(o.data) << describe(o);
         EXPECT_EQ(text(*o.data, 0), "PLAYING");
         EXPECT_FALSE(o.response);
     }},
    // An empty state is none of the seven: the request is completed with
    // no callback at all, neither trans_state nor response.
    {"GetTransportInfoEmpty", "GetTransportInfo", garble(Garble::kNoMarkers), "state",
     [](const Outcome &o) { EXPECT_FALSE(o.data || o.response) << describe(o); }},
    // A body that is not well-formed XML is no reply: the action fails as
    // unreadable, and nothing of the broken body reaches a callback.
    {"GetTransportInfoNotXml", "GetTransportInfo", Fault{Reply::kMalformed}, "state",
     [](const Outcome &o) {
         expect_failure(o, -RENDERCLI_OP_GET_TRANSPORT_STATE, UPNPAPI_GUPNP_E_TRANSPORT);
     }},
};

class ReplyFault : public FaultTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyFault, ReportsWhatTheValueAllows) {
    const ReplyCase &c = GetParam();
    rcsim::Renderer &target = add_renderer("Target");
    rcsim::Renderer &bystander = add_renderer("Bystander");
    start_library();
    settle(300);
    const size_t before = live();

    reset_calls();
    target.inject(c.action, 1, c.fault);
    ASSERT_EQ(issue(c.action, next_owner(), target.udn(), 1), 0);
    Outcome outcome;
    run_until(
        [&] {
            const auto data = calls(c.data_kind, target.udn());
            if (!data.empty()) outcome.data = data.front();
            const auto responses = calls("response", target.udn());
            if (!responses.empty()) outcome.response = responses.front();
            return outcome.data || outcome.response;
        },
        5000);
    settle(500);  // anything further would be a second report
    const auto data = calls(c.data_kind, target.udn());
    const auto responses = calls("response", target.udn());
    EXPECT_LE(data.size() + responses.size(), 1u) << "reported more than once";
    c.check(outcome);

    expect_serves(bystander);
    expect_serves(target);
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    report(std::string("reply ") + c.name, describe(outcome), before, after);
}

// The position poll's reply: a RelTime of megabytes reaches the
// application cut to the 19 characters a position may have.
TEST_F(FaultTest, OversizedPositionIsCut) {
    rcsim::Renderer &target = add_renderer("Target");
    start_library();
    ASSERT_EQ(issue("SetAVTransportURI", next_owner(), target.udn(), 1), 0);
    ASSERT_TRUE(wait_response(1, 3000));
    ASSERT_EQ(issue("Play", next_owner(), target.udn(), 2), 0);
    ASSERT_TRUE(wait_response(2, 3000));
    ASSERT_TRUE(wait_call("position", target.udn(), 5000)) << "no position poll";
    settle(200);
    const size_t before = live();
    reset_calls();
    Fault f{Reply::kGarble};
    f.garble = Garble::kOversized;
    target.inject("GetPositionInfo", 1, f);
    const auto position = wait_call("position", target.udn(), 5000);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->text[0].value_or(""), "0:00:01999999999999");
    // The next poll reads the real position again.
    const auto next = wait_call("position", target.udn(), 5000, 1);
    ASSERT_TRUE(next);
    EXPECT_LE(next->text[0].value_or("").size(), 8u);
    ASSERT_EQ(issue("Stop", next_owner(), target.udn(), 3), 0);
    ASSERT_TRUE(wait_response(3, 3000));
    settle(300);
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    report("reply GetPositionInfo oversized RelTime", "position " + position->text[0].value_or(""),
           before, after);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReplyFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReplyCase> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace rcfault
