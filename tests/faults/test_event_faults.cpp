/*
 * Faults in what renderers event: LastChange documents and protocol-info
 * lists that are megabytes long, lack every expected element, stop inside
 * an entity or a marker, carry bytes that are not UTF-8, or list thousands
 * of entries. For each, the application gets the callbacks that the text
 * allows (or none), a well-formed event afterwards is still understood, the
 * other renderer stays served, and the tracked allocator returns to its
 * level.
 */
#include <algorithm>
#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include "fault_harness.h"

namespace rcfault {
namespace {

using rcsim::Garble;
using rcsim::Service;

using Check = std::function<std::string(FaultTest &, const std::string &udn)>;

struct EventCase {
    const char *name;
    Service service;
    Garble garble;
    size_t size;
    Check check;  // expects the outcome; returns it in words for the table
};

void PrintTo(const EventCase &c, std::ostream *out) { *out << c.name; }

class EventFault : public FaultTest, public ::testing::WithParamInterface<EventCase> {
public:
    using FaultTest::calls;
    using FaultTest::wait_call;
};

std::string text(const Call &call, size_t i) { return call.text[i].value_or("(null)"); }

// The first call of a kind after the fault, within a few seconds.
std::optional<Call> first(FaultTest &t, const char *kind, const std::string &udn) {
    return static_cast<EventFault &>(t).wait_call(kind, udn, 4000);
}

// No call of this kind arrives within a second.
bool none(FaultTest &t, const char *kind, const std::string &udn) {
    return !static_cast<EventFault &>(t).wait_call(kind, udn, 1000);
}

const EventCase kCases[] = {
    {"AvtOversizedMetadata", Service::kAVTransport, Garble::kOversized, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto state = first(t, "state", udn);
         const auto duration = first(t, "duration", udn);
         const auto media = first(t, "media", udn);
         EXPECT_TRUE(state && text(*state, 0) == "PLAYING");
         EXPECT_TRUE(duration && text(*duration, 0) == "0:04:00");
         // The class is read; the title of megabytes is past its limit.
         EXPECT_TRUE(media && media->number == 0 && !media->text[0]);
         return std::string("state PLAYING, duration, media class 0 without title");
     }},
    {"AvtNoMarkers", Service::kAVTransport, Garble::kNoMarkers, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto event = first(t, "event", udn);
         EXPECT_TRUE(event && text(*event, 1) == "LastChange" &&
                     text(*event, 2).find("CurrentPlayMode") != std::string::npos);
         EXPECT_TRUE(none(t, "state", udn));
         return std::string("generic event with the whole value");
     }},
    {"AvtUnterminatedEntities", Service::kAVTransport, Garble::kUnterminatedEntity, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto media = first(t, "media", udn);
         const auto duration = first(t, "duration", udn);
         // Entities without their end stay as the renderer wrote them.
         EXPECT_TRUE(media && media->number == 0 && text(*media, 0) == "Cut &amp &#x4" &&
                     !media->text[2]);
         // The duration runs to the next quote, wherever it stands.
         EXPECT_TRUE(duration && text(*duration, 0).rfind("0:01:0", 0) == 0);
         return std::string("media with the title as written, duration up to the next quote");
     }},
    {"AvtInvalidUtf8", Service::kAVTransport, Garble::kInvalidUtf8, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto state = first(t, "state", udn);
         EXPECT_TRUE(state && text(*state, 0) == "PLAYING");
         return std::string(state ? "state PLAYING" : "dropped");
     }},
    {"AvtThousandsOfStates", Service::kAVTransport, Garble::kManyEntries, 2000,
     [](FaultTest &t, const std::string &udn) {
         const auto state = first(t, "state", udn);
         EXPECT_TRUE(state && text(*state, 0) == "TRANSITIONING");
         return std::string("the first state only");
     }},
    {"RcsOversizedVolume", Service::kRenderingControl, Garble::kOversized, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto value = first(t, "value", udn);
         EXPECT_TRUE(value && text(*value, 0) == "VOLUME" && value->number == INT_MAX);
         return std::string("VOLUME clamped to INT_MAX");
     }},
    {"RcsNoMarkers", Service::kRenderingControl, Garble::kNoMarkers, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto event = first(t, "event", udn);
         EXPECT_TRUE(event && text(*event, 2).find("Loudness") != std::string::npos);
         EXPECT_TRUE(none(t, "value", udn));
         return std::string("generic event");
     }},
    {"RcsUnterminatedValue", Service::kRenderingControl, Garble::kUnterminatedEntity, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto event = first(t, "event", udn);
         EXPECT_TRUE(event && text(*event, 1) == "LastChange");
         EXPECT_TRUE(none(t, "value", udn));
         return std::string("generic event, no value");
     }},
    {"RcsInvalidUtf8", Service::kRenderingControl, Garble::kInvalidUtf8, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto event = first(t, "event", udn);
         EXPECT_TRUE(event && text(*event, 1) == "LastChange");
         EXPECT_TRUE(none(t, "value", udn));
         return std::string("generic event, no value");
     }},
    {"RcsThousandsOfChannels", Service::kRenderingControl, Garble::kManyEntries, 2000,
     [](FaultTest &t, const std::string &udn) {
         const auto value = first(t, "value", udn);
         EXPECT_TRUE(value && text(*value, 0) == "VOLUME" && value->number == 42);
         return std::string("the Master volume");
     }},
    {"SinkThousandsOfTypes", Service::kConnectionManager, Garble::kManyEntries, 5000,
     [](FaultTest &t, const std::string &udn) {
         const auto sink = first(t, "sink", udn);
         EXPECT_TRUE(sink);
         if (!sink) return std::string("nothing");
         const std::string audio = text(*sink, 1);
         EXPECT_EQ(std::count(audio.begin(), audio.end(), ','), 4999);
         EXPECT_EQ(audio.rfind("audio/x-sim-4999"), audio.size() - 16);
         EXPECT_EQ(text(*sink, 2), "image/jpeg");
         EXPECT_EQ(text(*sink, 3), "video/mp4");
         return std::string("5000 audio types, one image, one video");
     }},
    {"SinkOversizedType", Service::kConnectionManager, Garble::kOversized, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto sink = first(t, "sink", udn);
         EXPECT_TRUE(sink && text(*sink, 1).size() == 6 + 2 * 1024 * 1024 && !sink->text[2] &&
                     !sink->text[3]);
         return std::string("one audio type of 2 MiB");
     }},
    {"SinkUnterminated", Service::kConnectionManager, Garble::kUnterminatedEntity, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto sink = first(t, "sink", udn);
         // A type runs to the next colon; the last ":audio" has none.
         EXPECT_TRUE(sink && text(*sink, 1) == "audio/mpeg&amp" &&
                     text(*sink, 2) == "image/jpeg&#x3a;*,http-get" && !sink->text[3]);
         return std::string("types up to the next colon, the cut-off last one dropped");
     }},
    {"SinkNoMarkers", Service::kConnectionManager, Garble::kNoMarkers, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto sink = first(t, "sink", udn);
         EXPECT_TRUE(sink && !sink->text[1] && !sink->text[2] && !sink->text[3]);
         return std::string("sink callback with three null lists");
     }},
    {"SinkInvalidUtf8", Service::kConnectionManager, Garble::kInvalidUtf8, 0,
     [](FaultTest &t, const std::string &udn) {
         const auto sink = first(t, "sink", udn);
         EXPECT_TRUE(sink && text(*sink, 3) == "video/mp4");
         return std::string(sink ? "sink callback, bytes passed through" : "dropped");
     }},
};

TEST_P(EventFault, DeliversWhatTheTextAllows) {
    const EventCase &c = GetParam();
    rcsim::Renderer &target = add_renderer("Target");
    rcsim::Renderer &bystander = add_renderer("Bystander");
    start_library();
    settle(300);
    const size_t before = live();
    const std::string udn = target.udn();
    const std::string outcome = [&] {
        // Forget what came before the fault, so first() sees its outcome.
        reset_calls();
        target.emit_garbled(c.service, c.garble, c.size);
        return c.check(*this, udn);
    }();

    // A well-formed event is still understood afterwards.
    reset_calls();
    target.emit_transport();
    const auto state = wait_call("state", udn, 4000);
    EXPECT_TRUE(state && state->text[0] == target.transport_state())
        << "later events not understood";
    expect_serves(bystander);
    expect_serves(target);
    const size_t after = live_back_to(before);
    EXPECT_EQ(after, before);
    report(std::string("event ") + c.name, outcome, before, after);
}

INSTANTIATE_TEST_SUITE_P(Faults, EventFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EventCase> &info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace rcfault
