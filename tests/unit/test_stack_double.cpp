/*
 * The stack double itself: what it records, what it answers, how it plays
 * the network, and the misuse it catches. The core's suites lean on all of
 * this, so a fault here would hide faults there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stack_double.h"

namespace {

// What the handlers below were given, for the tests to check afterwards. They all append to the
// one log, so the order of calls across different handlers can be checked as well.
struct Seen {
    std::vector<std::string> log;
    void *device = nullptr;
    void *cookie = nullptr;
    // A value no test completes with, so it shows when the completion handler never ran.
    int error = -99;
    std::vector<std::pair<std::string, std::string>> results;
    // What the completion handler does to the first result value.
    enum { kLeave, kWriteAndRestore, kWriteAndKeep, kReset } action = kLeave;
    const UpnpapiCliDeviceDesc *desc_copy = nullptr;
    // A copy of the struct alone: its pointers still refer to the caller's strings. The texts are
    // therefore copied separately into the strings below, and tests compare those.
    UpnpapiCliDeviceDesc desc{};
    std::string udn, name, location;
};
// The handlers are plain functions with no access to the fixture, so they share this global. SetUp
// replaces it before each test.
Seen g_seen;

// Lets a null pointer be logged and compared; building a std::string from null is undefined.
std::string str(const char *text) { return text ? text : "(null)"; }

void on_found(void *device, const UpnpapiCliDeviceDesc *desc) {
    g_seen.log.push_back("found");
    g_seen.device = device;
    g_seen.desc = *desc;
    g_seen.udn = str(desc->udn);
    g_seen.name = str(desc->friendly_name);
    g_seen.location = str(desc->location);
}
void on_lost(void *device, void *) {
    g_seen.log.push_back("lost");
    g_seen.device = device;
}
// Logs all three texts in one line, such as "event sid Volume 10", so a single comparison checks
// the order of calls and their contents.
void on_event(void *device, const char *sid, const char *var, const char *value) {
    g_seen.device = device;
    g_seen.log.push_back("event " + str(sid) + " " + str(var) + " " + str(value));
}
// Copies the results first and only then carries out the scripted action, because that action may
// change them or, with kReset, discard the double's state while the call is still running.
int on_done(void *device, void *cookie, int error, varstruct *results) {
    g_seen.device = device;
    g_seen.cookie = cookie;
    g_seen.error = error;
    g_seen.results.clear();
    for (varstruct *v = results; v; v = v->next)
        g_seen.results.emplace_back(str(v->name), str(v->value));
    // With no results, or a first value that is null or empty, there is no character to overwrite
    // and the action is skipped.
    if (results && results->value && results->value[0]) {
        char saved = results->value[0];
        switch (g_seen.action) {
        case Seen::kLeave: break;
        case Seen::kWriteAndRestore:
            // Cuts the value short and then puts the character back, as a handler that parses in
            // place might do. The double has to accept this.
            results->value[0] = '\0';
            results->value[0] = saved;
            break;
        case Seen::kWriteAndKeep: results->value[0] = '#'; break;
        // After the reset the results must not be touched again, and nothing below reads them.
        case Seen::kReset: sd_reset(); break;
        }
    }
    // Logged last, so "done" also shows that the handler got through its action. A reset of the
    // double doesn't clear this log.
    g_seen.log.push_back("done");
    return 0;
}
// Writes the cookie as a number, so cookie(2) finished with status 0 is logged as "stop 2 0" and a
// test can tell which stop was completed.
int on_stop(void *cookie, int status) {
    g_seen.log.push_back("stop " + std::to_string(reinterpret_cast<uintptr_t>(cookie)) + " " +
                         std::to_string(status));
    return 0;
}

// Starts the double with the usual handlers. The status begins as -1 so that a start which fails
// to write it isn't mistaken for success; callers that don't care pass nothing.
void *start(int *status_out = nullptr) {
    int status = -1;
    void *handle = UpnpapiCliInitializeEx2("urn:schemas-upnp-org:device:MediaRenderer:1", "IPv4",
                                           276, on_found, on_lost, on_event, nullptr, &status);
    if (status_out) *status_out = status;
    return handle;
}

class StackDouble : public ::testing::Test {
protected:
    // Both sides have to be cleared: the double's records and what the handlers saw. A test may
    // therefore count misuse and calls from zero.
    void SetUp() override {
        sd_reset();
        g_seen = Seen();
    }
    // Keeps scripted results and open stops from reaching whatever test runs next in the same
    // program.
    void TearDown() override { sd_reset(); }
    // Makes a recognisable pointer out of a number. It is only compared or printed, never
    // followed.
    void *cookie(uintptr_t n) { return reinterpret_cast<void *>(n); }
};

TEST_F(StackDouble, RecordsStartAndScriptsItsStatus) {
    int status = -1;
    void *handle = start(&status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(handle, nullptr);
    // The double remembers the handle of the running stack, so tests can reach it without keeping
    // it themselves.
    EXPECT_EQ(sd_stack_handle(), handle);
    EXPECT_EQ(sd_start_calls(), 1u);
    EXPECT_STREQ(sd_start_device_type(), "urn:schemas-upnp-org:device:MediaRenderer:1");
    EXPECT_STREQ(sd_start_family(), "IPv4");
    EXPECT_EQ(sd_start_flags(), 276);
    EXPECT_EQ(sd_start_reserved_was_null(), 1);

    // Starting again after a stop is fine, and gets a new handle.
    EXPECT_EQ(UpnpapiCliDeinitializeAsync(handle, on_stop, nullptr), 0);
    void *second = start();
    EXPECT_NE(second, handle);
    EXPECT_EQ(sd_misuse_count(), 0u);

    // A failed start reports its status and returns no handle.
    UpnpapiCliDeinitializeAsync(second, on_stop, nullptr);
    // From here a start fails with this status. The checks below want all three signs of it: a
    // null handle, the status passed on, and no stack handle left from the earlier start.
    sd_set_start_status(-7);
    EXPECT_EQ(start(&status), nullptr);
    EXPECT_EQ(status, -7);
    EXPECT_EQ(sd_stack_handle(), nullptr);
    EXPECT_EQ(sd_misuse_count(), 0u);
}

TEST_F(StackDouble, SecondStartWithoutStopIsMisuse) {
    start();
    start();
    EXPECT_EQ(sd_misuse_count(), 1u);
    // Matches just a part of the message, so the wording around it can change.
    EXPECT_NE(std::string(str(sd_last_misuse())).find("started again"), std::string::npos);
}

// Plays a device that answers before the start has returned. A null name and passthrough are
// passed on purpose; on_found logs such a name as "(null)".
void announce_during_start(void *device) {
    sd_announce(device, "uuid:early", nullptr, "http://l", nullptr);
}

TEST_F(StackDouble, StartHookRunsInsideTheStartOnce) {
    void *device = sd_device_new();
    sd_on_next_start(announce_during_start, device);
    // Nothing here announces a device after the start, so the "found" below can only come from the
    // hook, called while the start was running.
    start();
    EXPECT_EQ(g_seen.log, (std::vector<std::string>{"found"}));
    EXPECT_EQ(g_seen.udn, "uuid:early");
    UpnpapiCliDeinitializeAsync(sd_stack_handle(), on_stop, nullptr);
    // The log stays at one entry, so the hook was used up by the first start. The stop adds none
    // either, because it is never finished here.
    start();
    EXPECT_EQ(g_seen.log.size(), 1u);
}

TEST_F(StackDouble, RecordsActionsWithCopiesOfTheirArguments) {
    start();
    void *device = sd_device_new();
    char value[] = "0";
    // The list is built from its tail: InstanceID points to Unset, which points to Speed. The
    // recorded arguments must follow that order, not the order of declaration. "Unset" has a null
    // value, which has to stay null and not become empty.
    varstruct speed{nullptr, const_cast<char *>("Speed"), const_cast<char *>("1")};
    varstruct empty{&speed, const_cast<char *>("Unset"), nullptr};
    varstruct instance{&empty, const_cast<char *>("InstanceID"), value};
    EXPECT_EQ(UpnpapiCliActionAsync(device, "Play", &instance, on_done, cookie(5)), 0);
    value[0] = '9';  // the double keeps no reference to the caller's list
    EXPECT_EQ(UpnpapiCliActionAsync(device, "Stop", nullptr, on_done, cookie(6)), 0);

    ASSERT_EQ(sd_action_count(), 2u);
    const sd_action *play = sd_action_at(0);
    EXPECT_EQ(play->device, device);
    EXPECT_STREQ(play->action, "Play");
    ASSERT_EQ(play->argc, 3u);
    EXPECT_STREQ(play->names[0], "InstanceID");
    EXPECT_STREQ(play->values[0], "0");
    EXPECT_STREQ(play->names[1], "Unset");
    EXPECT_EQ(play->values[1], nullptr);
    EXPECT_STREQ(play->names[2], "Speed");
    EXPECT_EQ(play->done, on_done);
    EXPECT_EQ(play->cookie, cookie(5));
    EXPECT_EQ(play->accepted, 1);
    EXPECT_EQ(play->completed, 0);
    EXPECT_STREQ(sd_action_arg(0, "Speed"), "1");
    // Both a name that isn't there and an index past the last action give null. An argument
    // recorded with a null value can't be told from these here, so its case is checked through the
    // values array above.
    EXPECT_EQ(sd_action_arg(0, "Missing"), nullptr);
    EXPECT_EQ(sd_action_arg(7, "Speed"), nullptr);
    EXPECT_EQ(sd_last_action()->argc, 0u);
    EXPECT_EQ(sd_action_at(2), nullptr);
    EXPECT_EQ(sd_misuse_count(), 0u);
}

TEST_F(StackDouble, RefusesTheScriptedNumberOfSubmissions) {
    void *device = sd_device_new();
    // Only the next two submissions are refused; the third goes through again without any further
    // call. No start is needed for submitting an action.
    sd_refuse_actions(2);
    EXPECT_EQ(UpnpapiCliActionAsync(device, "A", nullptr, on_done, nullptr), -1);
    EXPECT_EQ(UpnpapiCliActionAsync(device, "B", nullptr, on_done, nullptr), -1);
    EXPECT_EQ(UpnpapiCliActionAsync(device, "C", nullptr, on_done, nullptr), 0);
    // Refused submissions are recorded as well, so the indexes count attempts, and the accepted
    // flag tells them apart.
    ASSERT_EQ(sd_action_count(), 3u);
    EXPECT_EQ(sd_action_at(0)->accepted, 0);
    EXPECT_EQ(sd_action_at(2)->accepted, 1);

    sd_complete(0, 0, nullptr);  // a refused action has no completion
    EXPECT_EQ(sd_misuse_count(), 1u);
    EXPECT_TRUE(g_seen.log.empty());
}

TEST_F(StackDouble, CompletesOnceWithWritableResults) {
    void *device = sd_device_new();
    UpnpapiCliActionAsync(device, "GetVolume", nullptr, on_done, cookie(11));
    // Names and values alternate and a null pointer ends the list. A value that should itself be
    // null is written as SD_NULL, since a plain null would end the list early.
    const char *results[] = {"CurrentVolume", "37", "Extra", SD_NULL, nullptr};
    g_seen.action = Seen::kWriteAndRestore;
    sd_complete_last(0, results);
    EXPECT_EQ(g_seen.device, device);
    EXPECT_EQ(g_seen.cookie, cookie(11));
    EXPECT_EQ(g_seen.error, 0);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(g_seen.results, (Pairs{{"CurrentVolume", "37"}, {"Extra", "(null)"}}));
    EXPECT_EQ(sd_action_at(0)->completed, 1);
    // The handler did write into the value, but it had put it back by the time it returned, which
    // is allowed.
    EXPECT_EQ(sd_misuse_count(), 0u) << str(sd_last_misuse());

    // The second completion is counted as misuse and doesn't reach the handler, so the log still
    // holds one "done".
    sd_complete(0, 0, results);
    EXPECT_EQ(sd_misuse_count(), 1u);
    EXPECT_EQ(g_seen.log, (std::vector<std::string>{"done"}));

    UpnpapiCliActionAsync(device, "GetMute", nullptr, on_done, nullptr);
    // An error comes without results. The handler empties its own list on each call, so what is
    // seen isn't left over from GetVolume.
    sd_complete_last(501, nullptr);
    EXPECT_EQ(g_seen.error, 501);
    EXPECT_TRUE(g_seen.results.empty());
}

TEST_F(StackDouble, AResultLeftChangedByTheHandlerIsMisuse) {
    void *device = sd_device_new();
    UpnpapiCliActionAsync(device, "GetMediaInfo", nullptr, on_done, nullptr);
    const char *results[] = {"CurrentURIMetaData", "&lt;DIDL-Lite&gt;", nullptr};
    // The handler leaves "#lt;DIDL-Lite&gt;" behind. The double compares the value after the
    // handler returns and reports the difference.
    g_seen.action = Seen::kWriteAndKeep;
    sd_complete_last(0, results);
    EXPECT_EQ(sd_misuse_count(), 1u);
    EXPECT_NE(std::string(str(sd_last_misuse())).find("changed"), std::string::npos);
}

TEST_F(StackDouble, ActionsOnForeignOrFreedDevicesAreMisuse) {
    int not_a_device = 0;
    // The address of a local variable: a valid pointer that the double never handed out as a
    // device.
    EXPECT_EQ(UpnpapiCliActionAsync(&not_a_device, "Play", nullptr, on_done, nullptr), -1);
    EXPECT_EQ(sd_misuse_count(), 1u);
    void *device = sd_device_new();
    // A null action name is refused even on a good device.
    EXPECT_EQ(UpnpapiCliActionAsync(device, nullptr, nullptr, on_done, nullptr), -1);
    EXPECT_EQ(sd_misuse_count(), 2u);
    sd_complete_last(0, nullptr);  // refused: no completion
    EXPECT_EQ(sd_misuse_count(), 3u);
    EXPECT_TRUE(g_seen.log.empty());

    // The reset clears the records and also ends the life of all devices. The old pointer is then
    // treated like a foreign one, which gives the first misuse of the new count.
    sd_reset();
    EXPECT_EQ(sd_misuse_count(), 0u);
    EXPECT_EQ(sd_action_count(), 0u);
    EXPECT_EQ(UpnpapiCliActionAsync(device, "Play", nullptr, on_done, nullptr), -1);
    EXPECT_EQ(sd_misuse_count(), 1u);
}

TEST_F(StackDouble, ResetFromInsideACompletionIsSafe) {
    void *device = sd_device_new();
    UpnpapiCliActionAsync(device, "GetVolume", nullptr, on_done, nullptr);
    const char *results[] = {"CurrentVolume", "5", nullptr};
    // The handler throws away the very action that is being completed. The double must not go back
    // to its record afterwards, whether to mark it completed or to compare the results, and must
    // not report the missing record as misuse.
    g_seen.action = Seen::kReset;
    sd_complete_last(0, results);
    EXPECT_EQ(g_seen.log, (std::vector<std::string>{"done"}));
    EXPECT_EQ(sd_action_count(), 0u);
    EXPECT_EQ(sd_misuse_count(), 0u);
}

TEST_F(StackDouble, DeviceHandlesCarryTheServiceList) {
    auto *device = static_cast<UpnpapiCliDevice *>(sd_device_new());
    sd_device_add_service(device, "urn:x:serviceId:Extra", "urn:x:service:Extra:2");
    // The two kinds of incomplete entry: 0 adds one without any info, 1 adds one whose info has a
    // type but no service id. They let the core's handling of such entries be tested.
    sd_device_add_empty_entry(device, 0);
    sd_device_add_empty_entry(device, 1);
    std::vector<std::string> seen;
    for (const UpnpapiCliServiceEntry *e = device->services; e; e = e->next)
        seen.push_back(e->info ? str(e->info->service_id) + " " + str(e->info->service_type)
                               : "(no info)");
    // Three standard services come with the device, and additions are appended in the order they
    // were made.
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "urn:upnp-org:serviceId:AVTransport urn:schemas-upnp-org:service:AVTransport:1",
                  "urn:upnp-org:serviceId:RenderingControl "
                  "urn:schemas-upnp-org:service:RenderingControl:1",
                  "urn:upnp-org:serviceId:ConnectionManager "
                  "urn:schemas-upnp-org:service:ConnectionManager:1",
                  "urn:x:serviceId:Extra urn:x:service:Extra:2",
                  "(no info)",
                  "(null) urn:schemas-upnp-org:service:AVTransport:1",
              }));
    // A bare device starts with no list at all, not with an empty entry.
    EXPECT_EQ(static_cast<UpnpapiCliDevice *>(sd_device_new_bare())->services, nullptr);
    int foreign = 0;
    sd_device_add_service(&foreign, "a", "b");
    EXPECT_EQ(sd_misuse_count(), 1u);
}

TEST_F(StackDouble, PlaysDiscoveryAndEventsThroughTheStartHandlers) {
    void *device = sd_device_new();
    sd_announce(device, "uuid:1", "A &amp; B", "http://192.0.2.1/d.xml", cookie(3));
    EXPECT_EQ(sd_misuse_count(), 1u);  // no start yet: no handlers
    EXPECT_TRUE(g_seen.log.empty());

    start();
    sd_announce(device, "uuid:1", "A &amp; B", "http://192.0.2.1/d.xml", cookie(3));
    EXPECT_EQ(g_seen.device, device);
    EXPECT_EQ(g_seen.udn, "uuid:1");
    // The name arrives still escaped, just as it was given; the double doesn't decode it.
    EXPECT_EQ(g_seen.name, "A &amp; B");
    EXPECT_EQ(g_seen.location, "http://192.0.2.1/d.xml");
    EXPECT_EQ(g_seen.desc.passthrough, cookie(3));
    EXPECT_NE(g_seen.desc.accepted, 0);

    sd_event(device, "urn:upnp-org:serviceId:AVTransport", "LastChange", "&lt;Event/&gt;");
    sd_lose(device);
    EXPECT_EQ(g_seen.log,
              (std::vector<std::string>{
                  "found", "event urn:upnp-org:serviceId:AVTransport LastChange &lt;Event/&gt;",
                  "lost"}));
    // Still the one misuse from announcing before the start; the calls after it added none.
    EXPECT_EQ(sd_misuse_count(), 1u);
}

// Breaks the const promise on purpose to see whether the double notices. Null and empty values are
// left alone, as there is no character to overwrite.
void write_into_event(void *, const char *, const char *, const char *value) {
    if (value && value[0]) const_cast<char *>(value)[0] = '#';
}

TEST_F(StackDouble, AnEventHandlerWritingIntoItsValueIsMisuse) {
    int status = 0;
    // Called directly instead of through start(), which would install on_event as the handler.
    UpnpapiCliInitializeEx2("t", "IPv4", 276, on_found, on_lost, write_into_event, nullptr,
                            &status);
    sd_event(sd_device_new(), "sid", "Volume", "10");
    EXPECT_EQ(sd_misuse_count(), 1u);
}

TEST_F(StackDouble, StopsAreRecordedAndFinishedOnce) {
    void *handle = start();
    EXPECT_EQ(UpnpapiCliDeinitializeAsync(handle, on_stop, cookie(1)), 0);
    EXPECT_EQ(sd_stop_calls(), 1u);
    EXPECT_EQ(sd_stop_stack_handle(), handle);
    // A new start is accepted once the stop was requested; it needn't have finished. This makes it
    // possible to have two stops open at the same time.
    start();
    // A null handle is accepted for a stop and recorded like the first.
    EXPECT_EQ(UpnpapiCliDeinitializeAsync(nullptr, on_stop, cookie(2)), 0);
    EXPECT_EQ(sd_pending_stops(), 2u);
    EXPECT_TRUE(g_seen.log.empty());  // nothing until the test says so

    // Stops are numbered from 0 in the order they were requested and may finish in a different
    // one. Number 1 carries cookie 2, so "stop 2 0" is logged first.
    sd_finish_stop(1);
    sd_finish_stop(0);
    EXPECT_EQ(g_seen.log, (std::vector<std::string>{"stop 2 0", "stop 1 0"}));
    EXPECT_EQ(sd_pending_stops(), 0u);
    EXPECT_EQ(sd_stop_pending(0), 0);
    EXPECT_EQ(sd_misuse_count(), 0u);

    // Number 0 has finished already and number 9 was never made; each counts as misuse.
    sd_finish_stop(0);
    sd_finish_stop(9);
    EXPECT_EQ(sd_misuse_count(), 2u);

    // A refused stop still takes the next number, 2, but isn't pending. Finishing it is misuse and
    // calls no handler, so the log keeps its two entries.
    sd_set_stop_result(-1);
    EXPECT_EQ(UpnpapiCliDeinitializeAsync(handle, on_stop, cookie(3)), -1);
    EXPECT_EQ(sd_stop_pending(2), 0);
    sd_finish_stop(2);  // a refused stop has no completion
    EXPECT_EQ(sd_misuse_count(), 3u);
    EXPECT_EQ(g_seen.log.size(), 2u);
}

TEST_F(StackDouble, RecordsRenewAndSearchUrls) {
    sd_set_renew_result(-1);
    EXPECT_EQ(UpnpapiCliRenewDevices(nullptr), -1);
    EXPECT_EQ(sd_renew_target(), nullptr);
    sd_set_renew_result(0);
    EXPECT_EQ(UpnpapiCliRenewDevices("ssdp:all"), 0);
    // The call that failed is counted too. A null target is recorded as null, and the later call
    // replaces it.
    EXPECT_EQ(sd_renew_calls(), 2u);
    EXPECT_STREQ(sd_renew_target(), "ssdp:all");

    // The list ends at the null pointer, which isn't counted, and asking for an index past the
    // last URL gives null.
    const char *urls[] = {"http://192.0.2.5/a.xml", "http://192.0.2.6/b.xml", nullptr};
    EXPECT_EQ(UpnpapiCliSetAdditionalSearchURLs(nullptr, urls), 0);
    EXPECT_EQ(sd_search_urls_count(), 2u);
    EXPECT_STREQ(sd_search_url(1), "http://192.0.2.6/b.xml");
    EXPECT_EQ(sd_search_url(2), nullptr);
    sd_set_search_urls_result(-1);
    EXPECT_EQ(UpnpapiCliSetAdditionalSearchURLs(nullptr, nullptr), -1);
    EXPECT_EQ(sd_search_urls_calls(), 2u);
    // A refused call with a null list still counts as a call and replaces the two URLs recorded
    // before with none.
    EXPECT_EQ(sd_search_urls_count(), 0u);
}

}  // namespace
