/*
 * The renderer actions as the stack sees them (action names, argument
 * lists in order) and what their completion handlers make of each outcome:
 * reports through response, values handed to the query reporters, and the
 * retry of Play, Stop and SetAVTransportURI.
 */
#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"

// Defined ahead of rendercli_private.h so that the macro is visible while that header is read;
// moved below the include it would come too late.
#define RC_MODULE "test_actions"
#include "rendercli_private.h"

namespace {

using rctest::owner;

// The one UDN this file announces. It links the handle given to the request functions, the record
// the library keeps, and the UDN expected in the report lines.
constexpr const char *kUdn = "uuid:renderer-1";

// "Name=Value" for every argument of recorded action `index`.
std::vector<std::string> args_of(size_t index) {
    // An index with no recorded action gives an empty list, so a comparison fails instead of
    // reading through null. A null value shows as "(null)" and stays distinct from an empty one,
    // which shows as "InstanceID=".
    std::vector<std::string> out;
    const sd_action *a = sd_action_at(index);
    if (!a) return out;
    for (size_t i = 0; i < a->argc; ++i)
        out.push_back(std::string(a->names[i] ? a->names[i] : "(null)") + "=" +
                      (a->values[i] ? a->values[i] : "(null)"));
    return out;
}

// Starts each test with the library running and one renderer announced. Tests either call the
// *_request functions with the stack's handle, or the rendercli_* commands with the UDN when a
// request must exist for the outcome to be reported to.
class ActionsTest : public rctest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        start();
        device_ = announce(kUdn);
        // Empties the log of whatever start and discovery wrote, so that later take() calls hold
        // just the lines the test itself caused.
        take();
    }
    // Looked up afresh on every call, because the tests read the retry fields right after library
    // calls that fill, replace or empty them.
    renderer_device *record() { return renderer_device_find_by_udn(kUdn); }
    // The stack's handle for the renderer, as opposed to its UDN; the recorded actions are
    // compared with it.
    void *device_ = nullptr;
};

using request_call = std::function<int(void *device, const char *instance_id)>;

// One row of the sending test: a call, the action name it must produce and the complete argument
// list in "Name=Value" form.
struct action_case {
    const char *label;
    request_call call;
    const char *action;
    std::vector<std::string> args;
};

// Each row must add exactly one action. The rows also fix how odd input is sent: a null seek
// target or volume drops that argument instead of sending it empty, and a mute value of 5 goes out
// as DesiredMute=1.
TEST_F(ActionsTest, SendsEachActionWithItsArgumentsInOrder) {
    const action_case cases[] = {
        {"play", play_request, "Play", {"InstanceID=0", "Speed=1"}},
        {"stop", stop_request, "Stop", {"InstanceID=0"}},
        {"pause", pause_request, "Pause", {"InstanceID=0"}},
        {"seek",
         [](void *d, const char *i) { return seek_request(d, i, "0:01:30"); },
         "Seek",
         {"InstanceID=0", "Unit=REL_TIME", "Target=0:01:30"}},
        {"seek without target",
         [](void *d, const char *i) { return seek_request(d, i, nullptr); },
         "Seek",
         {"InstanceID=0", "Unit=REL_TIME"}},
        {"set volume",
         [](void *d, const char *i) { return set_volume_request(d, i, "35"); },
         "SetVolume",
         {"InstanceID=0", "Channel=Master", "DesiredVolume=35"}},
        {"set volume without volume",
         [](void *d, const char *i) { return set_volume_request(d, i, nullptr); },
         "SetVolume",
         {"InstanceID=0", "Channel=Master"}},
        {"get volume", get_volume_request, "GetVolume", {"InstanceID=0", "Channel=Master"}},
        {"mute 5",
         [](void *d, const char *i) { return set_mute_request(d, i, 5); },
         "SetMute",
         {"InstanceID=0", "Channel=Master", "DesiredMute=1"}},
        {"mute 0",
         [](void *d, const char *i) { return set_mute_request(d, i, 0); },
         "SetMute",
         {"InstanceID=0", "Channel=Master", "DesiredMute=0"}},
        {"get mute", get_mute_request, "GetMute", {"InstanceID=0", "Channel=Master"}},
        {"transport info", get_transport_state_request, "GetTransportInfo", {"InstanceID=0"}},
        {"media info", get_media_info_request, "GetMediaInfo", {"InstanceID=0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The count before the call is also the index the new action will get, which is why
        // args_of(before) below reads this row's action.
        const size_t before = sd_action_count();
        ASSERT_EQ(c.call(device_, "0"), 0);
        // Fatal on purpose: without a new action, the checks below would read the previous row's
        // action or none.
        ASSERT_EQ(sd_action_count(), before + 1);
        EXPECT_STREQ(sd_last_action()->action, c.action);
        EXPECT_EQ(sd_last_action()->device, device_);
        // Whole lists are compared, so a wrong order, an extra argument or one that should have
        // been left out fails as well.
        EXPECT_EQ(args_of(before), c.args);
    }
    // Nothing was completed in the loop, so submitting alone must not have produced a report.
    EXPECT_TRUE(take().empty());
}

// An empty instance id is passed on as given; a null one is refused before anything is sent, as
// NullHandleOrInstanceIdSendsNothing checks.
TEST_F(ActionsTest, EmptyInstanceIdIsSentAsAnEmptyValue) {
    ASSERT_EQ(play_request(device_, ""), 0);
    EXPECT_EQ(args_of(0), (std::vector<std::string>{"InstanceID=", "Speed=1"}));
}

TEST_F(ActionsTest, SetAVTransportUriSendsUriThenMetadata) {
    ASSERT_EQ(set_url_request(device_, "0", "http://192.0.2.10/a.mp3?x=1&y=2", nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0),
              0);
    const sd_action *a = sd_last_action();
    EXPECT_STREQ(a->action, "SetAVTransportURI");
    // Stops the test here if an argument is missing, since names and values are read by fixed
    // index up to 2 below.
    ASSERT_EQ(a->argc, 3u);
    EXPECT_STREQ(a->names[0], "InstanceID");
    EXPECT_STREQ(a->names[1], "CurrentURI");
    // CurrentURI is escaped once: the & between x=1 and y=2 becomes &amp;.
    EXPECT_STREQ(a->values[1], "http://192.0.2.10/a.mp3?x=1&amp;y=2");
    EXPECT_STREQ(a->names[2], "CurrentURIMetaData");
    // The URI is escaped twice here, first as text inside the metadata document and then with that
    // whole document as an argument value. So & becomes &amp; and then &amp;amp;, while the
    // document's own tags are escaped once, giving &lt;/res&gt;.
    EXPECT_NE(
        std::string(a->values[2]).find("&gt;http://192.0.2.10/a.mp3?x=1&amp;amp;y=2&lt;/res&gt;"),
        std::string::npos)
        << a->values[2];

    // A missing URI is sent empty and leaves the res element empty.
    ASSERT_EQ(set_url_request(device_, "0", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
    // Index 1 is the second submission of this test; index 0 is the one checked above.
    EXPECT_STREQ(sd_action_arg(1, "CurrentURI"), "");
    EXPECT_NE(std::string(sd_action_arg(1, "CurrentURIMetaData")).find("&lt;res&gt;&lt;/res&gt;"),
              std::string::npos);
}

// Every request function is called once with a null instance id and once with a null handle. Both
// must fail before the stack is reached.
TEST_F(ActionsTest, NullHandleOrInstanceIdSendsNothing) {
    const request_call calls[] = {
        play_request,
        stop_request,
        pause_request,
        [](void *d, const char *i) { return seek_request(d, i, "0:00:10"); },
        [](void *d, const char *i) { return set_volume_request(d, i, "10"); },
        get_volume_request,
        [](void *d, const char *i) { return set_mute_request(d, i, 1); },
        get_mute_request,
        get_transport_state_request,
        get_media_info_request,
        [](void *d, const char *i) {
            return set_url_request(d, i, "http://192.0.2.10/a.mp3", "1", "0", "T", "A", "B",
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   0);
        },
    };
    for (const auto &call : calls) {
        EXPECT_EQ(call(device_, nullptr), RENDERCLI_E_FAILED);
        EXPECT_EQ(call(nullptr, "0"), RENDERCLI_E_FAILED);
    }
    // Checked once after the loop, so it covers all 22 refused calls together.
    EXPECT_EQ(sd_action_count(), 0u);
    // Play, Stop and SetAVTransportURI fill the retry record when they submit; a refused call must
    // not leave an entry there for an action that never went out.
    EXPECT_EQ(record()->restart.action, nullptr);
}

// Follows the ownership of the argument list. On submission of a retried action the list passes to
// the renderer's restart record, which the next retried action replaces.
TEST_F(ActionsTest, RetriedActionsLeaveTheirListWithTheRetryRecord) {
    ASSERT_EQ(play_request(device_, "0"), 0);
    ASSERT_NE(record()->restart.action, nullptr);
    EXPECT_STREQ(record()->restart.action, "Play");
    ASSERT_NE(record()->restart.args, nullptr);
    // The list keeps the order of sending: the head is InstanceID and the node after it is Speed,
    // whose value is "1".
    EXPECT_STREQ(record()->restart.args->next->value, "1");

    // A refused submission keeps its list there too, and reports failure.
    sd_refuse_actions(1);
    EXPECT_EQ(stop_request(device_, "0"), RENDERCLI_E_FAILED);
    // The record now names Stop, so the earlier Play entry was replaced even though the stack
    // refused this submission.
    EXPECT_STREQ(record()->restart.action, "Stop");

    // Without a renderer record the action still goes out; its list is
    // released (the leak check at teardown would see it otherwise).
    void *stranger = sd_device_new();
    // This handle was never announced, so no renderer record belongs to it.
    ASSERT_EQ(play_request(stranger, "0"), 0);
    EXPECT_STREQ(sd_last_action()->action, "Play");
    // The announced renderer's entry must still be Stop; a Play here would mean that the unknown
    // handle's action had been stored under the wrong renderer.
    EXPECT_STREQ(record()->restart.action, "Stop");

    // Actions without retry never touch the record.
    ASSERT_EQ(pause_request(device_, "0"), 0);
    EXPECT_STREQ(record()->restart.action, "Stop");
}

// Runs Play again and again, failing a later allocation each time. Either the call fails with
// nothing sent and nothing kept, or the action goes out complete; a partly built argument list
// must never reach the stack.
TEST_F(ActionsTest, FailedAllocationsSendAllOrNothing) {
    // Fail each allocation in turn until a run needs no failure at all.
    bool handover_failed_but_sent = false;
    for (unsigned long n = 1;; ++n) {
        // Bounds the loop in case no round ever completes without meeting the planned failure.
        ASSERT_LT(n, 100u);
        // Releases what an earlier round may have left in the record. This must come before the
        // live count is taken, or those blocks would be part of the baseline.
        rendercli_free_restart_members(&record()->restart);
        const size_t live = slab_live_blocks(nullptr);
        const size_t sent = sd_action_count();
        const unsigned long before = slab_allocation_count();
        slab_fail_nth_allocation(n);
        const int result = play_request(device_, "0");
        // Tells whether the planned failure was reached. If Play makes 7 allocations, round 7
        // reaches it (7 >= 7) and round 8 does not (7 < 8), which makes round 8 the undisturbed
        // run that ends the loop.
        const bool failure_hit = slab_allocation_count() - before >= n;
        // Switches the failure off again before the checks, so that it cannot strike outside the
        // call under test.
        slab_fail_nth_allocation(0);
        SCOPED_TRACE(n);
        // A failed call must leave the action count and the live blocks as they were, so a list
        // built halfway has been released.
        if (result != 0) {
            EXPECT_EQ(result, RENDERCLI_E_FAILED);
            EXPECT_EQ(sd_action_count(), sent);
            EXPECT_EQ(slab_live_blocks(nullptr), live);
            continue;
        }
        ASSERT_EQ(sd_action_count(), sent + 1);
        EXPECT_EQ(args_of(sent), (std::vector<std::string>{"InstanceID=0", "Speed=1"}));
        // The undisturbed round: the action is out and the record holds it, which is the normal
        // result.
        if (!failure_hit) {
            EXPECT_STREQ(record()->restart.action, "Play");
            break;
        }
        // Only the retry record's copy of the name may fail without
        // stopping the action; the list then goes back to the caller.
        EXPECT_EQ(record()->restart.action, nullptr);
        EXPECT_EQ(slab_live_blocks(nullptr), live);
        handover_failed_but_sent = true;
    }
    // Without this the test could pass even if no round had reached the case of a sent action
    // whose record could not be filled.
    EXPECT_TRUE(handover_failed_but_sent);
}

// One command without retry, with the request code that its report has to carry.
struct plain_case {
    const char *label;
    std::function<int(void *owner, const char *udn)> command;
    int code;
};

// A success reports the command's code and a failure its negation, next to the error. For pause
// with code 4 the two lines are "response 4 0 1 uuid:renderer-1 4" and "response -4 402 1
// uuid:renderer-1 4".
TEST_F(ActionsTest, PlainCompletionsReportTheirCodeOrItsNegation) {
    const plain_case cases[] = {
        {"pause", [](void *o, const char *u) { return rendercli_pause(o, u, "0", 4); }, 4},
        {"set volume",
         [](void *o, const char *u) { return rendercli_set_volume(o, u, "0", "20", 5); }, 5},
        {"seek", [](void *o, const char *u) { return rendercli_seek(o, u, "0", "0:00:05", 7); }, 7},
        {"set mute", [](void *o, const char *u) { return rendercli_set_mute(o, u, "0", 1, 9); }, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string tail = " 1 " + std::string(kUdn) + " " + std::to_string(c.code);
        ASSERT_EQ(c.command(owner(1), kUdn), 0);
        sd_complete_last(0, nullptr);
        // Sent a second time because the first completion used up its request; each outcome needs
        // a request of its own.
        ASSERT_EQ(c.command(owner(1), kUdn), 0);
        sd_complete_last(402, nullptr);
        EXPECT_EQ(take(), (std::vector<std::string>{
                              "response " + std::to_string(c.code) + " 0" + tail,
                              "response " + std::to_string(-c.code) + " 402" + tail}));
    }
}

// Completions for a handle without a renderer record are dropped, whether they bring success or
// failure. The state prepared for the known renderer shows whether one was credited to it by
// mistake.
TEST_F(ActionsTest, CompletionForAnUnknownHandleReportsNothing) {
    ASSERT_EQ(rendercli_pause(owner(1), kUdn, "0", 1), 0);  // would catch a stray report
    ASSERT_EQ(play_request(device_, "0"), 0);               // fills the retry record
    void *stranger = sd_device_new();
    const request_call calls[] = {
        play_request,
        stop_request,
        pause_request,
        get_volume_request,
        get_mute_request,
        get_transport_state_request,
        get_media_info_request,
        [](void *d, const char *i) {
            return set_url_request(d, i, "http://192.0.2.10/a.mp3", nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, 0);
        },
    };
    for (const auto &call : calls) {
        ASSERT_EQ(call(stranger, "0"), 0);
        sd_complete_last(0, nullptr);
        ASSERT_EQ(call(stranger, "0"), 0);
        sd_complete_last(500, nullptr);
    }
    EXPECT_TRUE(take().empty()) << joined();
    // A success of Play empties the record of its renderer, so a Play entry still in place shows
    // that the stranger's successes did not reach this one.
    EXPECT_STREQ(record()->restart.action, "Play");
    EXPECT_EQ(record()->restart.started, 0);
    // The stranger's failures must not start a retry series either, and such a series would have
    // armed a timer.
    EXPECT_EQ(vclock_armed(), 0u);
}

// One query reply and the single log line it must lead to, either a value or a failure report.
struct query_case {
    const char *label;
    std::function<int(void *owner, const char *udn)> command;
    int error;
    std::vector<const char *> results;  // name, value pairs
    std::string expected;
};

// The handlers search differently. Volume and mute are taken from the first output argument alone,
// so the same argument in second place counts as missing; the transport state is found after other
// outputs. Volume text is read up to the first character that is not part of the number, "  -7dB"
// giving -7, and 99999999999999 is limited to 2147483647.
TEST_F(ActionsTest, QueryCompletionsPickTheirOutputArgument) {
    auto volume = [](void *o, const char *u) { return rendercli_get_volume(o, u, "0", 6); };
    auto mute = [](void *o, const char *u) { return rendercli_get_mute(o, u, "0", 10); };
    auto state = [](void *o, const char *u) {
        return rendercli_get_transport_state(o, u, "0", 11);
    };
    auto media = [](void *o, const char *u) { return rendercli_get_media_info(o, u, "0", 8); };
    const std::string u = kUdn;
    const query_case cases[] = {
        {"volume", volume, 0, {"CurrentVolume", "35"}, "value " + u + " VOLUME 35"},
        {"volume read like atoi",
         volume,
         0,
         {"CurrentVolume", "  -7dB"},
         "value " + u + " VOLUME -7"},
        {"volume clamped",
         volume,
         0,
         {"CurrentVolume", "99999999999999"},
         "value " + u + " VOLUME 2147483647"},
        {"volume not first",
         volume,
         0,
         {"Other", "1", "CurrentVolume", "35"},
         "response -6 -53 1 " + u + " 6"},
        {"volume name differs in case",
         volume,
         0,
         {"currentvolume", "35"},
         "response -6 -53 1 " + u + " 6"},
        {"volume empty reply", volume, 0, {}, "response -6 -53 1 " + u + " 6"},
        {"volume null value",
         volume,
         0,
         {"CurrentVolume", SD_NULL},
         "response -6 -53 1 " + u + " 6"},
        {"volume failed", volume, 501, {}, "response -6 501 1 " + u + " 6"},
        {"mute", mute, 0, {"CurrentMute", "1"}, "value " + u + " MUTE 1"},
        {"mute null value", mute, 0, {"CurrentMute", SD_NULL}, "response -10 -1 1 " + u + " 10"},
        {"mute not first",
         mute,
         0,
         {"X", "0", "CurrentMute", "1"},
         "response -10 -1 1 " + u + " 10"},
        {"mute failed", mute, 402, {"CurrentMute", "1"}, "response -10 402 1 " + u + " 10"},
        {"state after other outputs",
         state,
         0,
         {"CurrentTransportStatus", "OK", "Junk", SD_NULL, "CurrentTransportState", "STOPPED",
          "CurrentSpeed", "1"},
         "state " + u + " STOPPED"},
        {"state missing",
         state,
         0,
         {"CurrentTransportStatus", "OK"},
         "response -11 -1 1 " + u + " 11"},
        {"state failed",
         state,
         501,
         {"CurrentTransportState", "STOPPED"},
         "response -11 501 1 " + u + " 11"},
        {"media info missing",
         media,
         0,
         {"NrTracks", "1", "CurrentURI", "http://192.0.2.10/a"},
         "response -8 -1 1 " + u + " 8"},
        {"media info failed", media, 501, {}, "response -8 501 1 " + u + " 8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.command(owner(1), kUdn), 0);
        std::vector<const char *> results = c.results;
        // The stack double reads results up to a null pointer. That is why a row that wants a null
        // value writes SD_NULL: a plain null would end the list there.
        results.push_back(nullptr);
        sd_complete_last(c.error, results.data());
        EXPECT_EQ(take(), std::vector<std::string>{c.expected});
        // A result of -1 shows that no request was left to delete, so a delivered value ends the
        // request just as a failure report does.
        EXPECT_EQ(rendercli_delete_request(owner(1)), -1) << "request left pending";
    }
}

// Sends the library's own composed metadata back as a renderer's reply. The &, <, > and quotes in
// title and album must come out as they went in, and fields never set come out as null.
TEST_F(ActionsTest, MediaInfoReplyReachesMediaInfoAsComposed) {
    set_url_input input{};
    input.uri = "http://192.0.2.10/a.mp3";
    input.title = "Simon & Garfunkel";
    input.album = "Live <1982> \"Central Park\"";
    input.media_class = RENDERCLI_CLASS_VIDEO;
    set_url_texts texts;
    ASSERT_EQ(set_url_compose(&input, &texts), 0);
    // Copied before the release on the next line, since the reply below still needs the text.
    const std::string metadata = texts.metadata;
    set_url_texts_release(&texts);

    ASSERT_EQ(rendercli_get_media_info(owner(1), kUdn, "0", 8), 0);
    const char *results[] = {"CurrentURI", "http://192.0.2.10/a.mp3", "CurrentURIMetaData",
                             metadata.c_str(), nullptr};
    sd_complete_last(0, results);
    EXPECT_EQ(take(),
              std::vector<std::string>{
                  "media " + std::string(kUdn) +
                  " 2 Simon & Garfunkel|(null)|Live <1982> \"Central Park\"|(null)|(null)"});
    // The media class from the reply is also stored in the renderer's record, besides being
    // reported.
    EXPECT_EQ(record()->media_class, RENDERCLI_CLASS_VIDEO);
}

// One first failure of a retried action. at_once is true where the failure must be reported
// directly and false where a retry series must begin.
struct restart_case {
    const char *label;
    request_call call;
    int code;
    int error;
    bool at_once;
};

// Whether an error is final depends on the action: 701 is reported at once by all three, 714 by
// SetAVTransportURI but not by Play or Stop, and 500 is retried in each row that has it.
TEST_F(ActionsTest, FirstFailuresAreRetriedExceptTheFinalErrors) {
    auto set_url = [](void *d, const char *i) {
        return set_url_request(d, i, "http://192.0.2.10/a.mp3", nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, 0);
    };
    const restart_case cases[] = {
        {"play 701", play_request, 2, 701, true},  {"play 714", play_request, 2, 714, false},
        {"play 500", play_request, 2, 500, false}, {"stop 701", stop_request, 3, 701, true},
        {"stop 714", stop_request, 3, 714, false}, {"set_url 701", set_url, 1, 701, true},
        {"set_url 714", set_url, 1, 714, true},    {"set_url 500", set_url, 1, 500, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The request functions create no request themselves, so Pause supplies one with code 0.
        // That is the 0 at the end of the expected lines, while the code at their start comes from
        // the completed action.
        ASSERT_EQ(rendercli_pause(owner(1), kUdn, "0", 0), 0);  // a request to report to
        ASSERT_EQ(c.call(device_, "0"), 0);
        sd_complete_last(c.error, nullptr);
        const std::string failure = "response " + std::to_string(-c.code) + " " +
                                    std::to_string(c.error) + " 1 " + kUdn + " 0";
        if (c.at_once) {
            EXPECT_EQ(take(), std::vector<std::string>{failure});
            EXPECT_EQ(record()->restart.action, nullptr);
            EXPECT_EQ(vclock_armed(), 0u);
            continue;
        }
        EXPECT_TRUE(take().empty());
        // Nothing is reported while the series runs; its start time is set and the first
        // resubmission is due at 2 on the virtual clock.
        EXPECT_NE(record()->restart.started, 0);
        EXPECT_EQ(vclock_next_due(), 2);
        // The series resubmits the same action; its success is reported.
        const size_t sent = sd_action_count();
        vclock_advance(2);
        ASSERT_EQ(sd_action_count(), sent + 1);
        // Index sent - 1 is the submission that failed, so this compares the retry with its own
        // original.
        EXPECT_STREQ(sd_last_action()->action, sd_action_at(sent - 1)->action);
        sd_complete_last(0, nullptr);
        EXPECT_EQ(take(), std::vector<std::string>{"response " + std::to_string(c.code) + " 0 1 " +
                                                   kUdn + " 0"});
        // The success ends the series: the record is emptied and the timer disarmed, so nothing is
        // sent again later.
        EXPECT_EQ(record()->restart.action, nullptr);
        EXPECT_EQ(vclock_armed(), 0u);
    }
}

// The same error is treated in two ways: the first 500 starts a series and stays silent, while one
// that comes with the series already started is reported and ends it.
TEST_F(ActionsTest, CompletionAfterTheSeriesBeganIsFinal) {
    ASSERT_EQ(rendercli_start_playing(owner(1), kUdn, "0", 2), 0);
    sd_complete_last(500, nullptr);
    ASSERT_TRUE(take().empty());
    ASSERT_NE(record()->restart.started, 0);
    // The handler reached again while the series runs, as the retry engine
    // reaches it with a final outcome, reports and ends the series.
    play_request_done(device_, nullptr, 500, nullptr);
    EXPECT_EQ(take(), std::vector<std::string>{"response -2 500 1 " + std::string(kUdn) + " 2"});
    EXPECT_EQ(record()->restart.action, nullptr);
    EXPECT_EQ(record()->restart.started, 0);
    EXPECT_EQ(vclock_armed(), 0u);
}

TEST_F(ActionsTest, FirstFailureWithAnEmptyRetryRecordIsReportedAtOnce) {
    // Another action's success may have emptied the record by the time
    // Play's first failure arrives: there is nothing to retry then.
    ASSERT_EQ(rendercli_start_playing(owner(1), kUdn, "0", 2), 0);
    // Emptied between submission and completion, which leaves the handler without the name and
    // arguments a retry would need.
    rendercli_free_restart_members(&record()->restart);
    sd_complete_last(500, nullptr);
    EXPECT_EQ(take(), std::vector<std::string>{"response -2 500 1 " + std::string(kUdn) + " 2"});
    EXPECT_EQ(vclock_armed(), 0u);
}

}  // namespace
