/*
 * The renderer registry: announcements (repeat, move to another location,
 * while stopped, after a restart), description checks, the display name,
 * loss and what it releases, lookups, and allocation failures on the way
 * to a new record.
 */
#define RC_MODULE "test_registry"
#include "rendercli_private.h"
#include "rendercli_rediscovery/rediscovery.h"

#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using rctest::CoreTest;
using rctest::owner;
using rctest::recorder;

// The two locations differ in the port alone, which is enough for the registry to treat a renderer
// as moved.
constexpr char kL1[] = "http://192.0.2.11:49152/d.xml";
constexpr char kL2[] = "http://192.0.2.11:49153/d.xml";

// Tests read g_device_list directly as well as through the lookups, so they see both which records
// exist and their order. New records join at the tail, so list order is the order in which the
// records were made.
class RegistryTest : public CoreTest {
protected:
    // "udn@location" of every listed record, head first.
    static std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (renderer_device *r = g_device_list; r; r = r->next)
            out.push_back(std::string(r->udn) + "@" + r->location);
        return out;
    }
    // Counts by UDN and ignores the InstanceID, so "0" and "1" requests for one renderer give 2.
    static size_t requests_of(const char *udn) {
        size_t n = 0;
        for (pending_request *p = rc_state().requests; p; p = p->next)
            n += std::string(p->udn) == udn;
        return n;
    }
    // A failed ASSERT here leaves this helper but not the calling test, which goes on with the
    // failure recorded.
    static void add(uintptr_t who, const char *udn, const char *instance) {
        renderer_device *record = nullptr;
        pending_request *node = nullptr;
        ASSERT_EQ(rendercli_add_request(owner(who), udn, instance, 0, &record, &node), 0);
    }
};

TEST_F(RegistryTest, RepeatIsIgnoredEvenWithAnotherHandle) {
    start();
    void *first = announce("uuid:r1", kL1);
    // announce() makes a new device handle on each call, so this repeat has the same UDN and
    // location but another handle and another name.
    void *second = announce("uuid:r1", kL1, "Other Name");
    EXPECT_EQ(take().size(), 1u);
    ASSERT_EQ(listed(), (std::vector<std::string>{std::string("uuid:r1@") + kL1}));
    EXPECT_EQ(g_device_list->handle, first);
    // The second handle is not remembered anywhere, so it can't be used to look up the record.
    EXPECT_EQ(renderer_device_find_by_handle(second), nullptr);
}

TEST_F(RegistryTest, MovedRendererIsLostThenFoundAtTheTail) {
    start();
    void *old_device = announce("uuid:r1", kL1);
    announce("uuid:r2", "http://192.0.2.12/d.xml");
    renderer_device *old_record = renderer_device_find_by_udn("uuid:r1");
    // Gives the old record state worth losing: a playing flag, an armed poll and, below, two
    // requests and a retry. The checks on the new record would prove nothing if these were still
    // at their defaults.
    old_record->playing = 1;
    renderer_set_posinfo_timer(old_record);
    add(1, "uuid:r1", "0");
    // A request for the other renderer, to show that the loss removes requests by UDN and does not
    // empty the whole list.
    add(2, "uuid:r2", "0");
    add(3, "uuid:r1", "1");
    // A retry series waiting on the old record goes with it.
    varstruct *args = nullptr;
    rendercli_alloc_varstruct(&args, "InstanceID", "0");
    ASSERT_EQ(rendercli_prepare_restart(&old_record->restart, old_device, "Play", args, nullptr),
              0);
    ASSERT_EQ(rendercli_restart_request(&old_record->restart), 0);
    // One timer is the position poll, the other the retry just started.
    ASSERT_EQ(vclock_armed(), 2u);
    take();

    // When the lost callback runs, the poll is cancelled and the requests
    // are gone, but the record is still listed.
    std::string at_loss;
    // Reads old_record while the lost callback runs, when it is still listed. After the
    // announcement returns the record has been replaced, so the pointer must not be followed any
    // more.
    recorder().on_lost = [&](const char *) {
        at_loss = "timer=" + std::to_string(old_record->posinfo_timer != nullptr) +
                  " requests=" + std::to_string(requests_of("uuid:r1")) +
                  " listed=" + std::to_string(renderer_device_find_by_udn("uuid:r1") == old_record);
    };
    // A single announcement with a known UDN and a new location does both halves: it drops the old
    // record and reports the loss, then makes and reports a new one.
    void *new_device = announce("uuid:r1", kL2);
    EXPECT_EQ(at_loss, "timer=0 requests=0 listed=1");
    EXPECT_EQ(take(), (std::vector<std::string>{"lost uuid:r1",
                                                std::string("found uuid:r1 Living Room ") + kL2}));
    // The renderer was first in the list and is now last, because it comes back as a new record
    // instead of being updated in place.
    EXPECT_EQ(listed(), (std::vector<std::string>{"uuid:r2@http://192.0.2.12/d.xml",
                                                  std::string("uuid:r1@") + kL2}));
    renderer_device *fresh = renderer_device_find_by_udn("uuid:r1");
    EXPECT_EQ(fresh->handle, new_device);
    EXPECT_EQ(fresh->media_class, RENDERCLI_CLASS_NONE);
    EXPECT_EQ(fresh->playing, 0);
    EXPECT_STREQ(fresh->track_duration, "");
    EXPECT_EQ(fresh->restart.action, nullptr);
    EXPECT_EQ(fresh->posinfo_timer, nullptr);
    EXPECT_EQ(requests_of("uuid:r2"), 1u);
    // Neither the poll nor the retry timer survives, nor the retry ticket.
    EXPECT_EQ(vclock_armed(), 0u);
    EXPECT_EQ(slab_live_blocks("rendercli_util"), 0u);
}

TEST_F(RegistryTest, WhileStoppedAMovedRendererGetsASecondRecord) {
    start();
    void *first = announce("uuid:r1", kL1);
    rendercli_deinit(nullptr);
    take();
    // While stopped, the registry still adds records but makes no callbacks, and it does not drop
    // the old record of a moved renderer. Hence two entries with one UDN.
    void *second = announce("uuid:r1", kL2);
    sd_lose(first);  // ignored while stopped
    EXPECT_TRUE(take().empty());
    ASSERT_EQ(listed(), (std::vector<std::string>{std::string("uuid:r1@") + kL1,
                                                  std::string("uuid:r1@") + kL2}));
    // With a UDN listed twice the lookup gives the earlier record; the handles still tell the two
    // apart.
    EXPECT_EQ(renderer_device_find_by_udn("uuid:r1"), g_device_list);
    EXPECT_EQ(renderer_device_find_by_handle(first), g_device_list);
    EXPECT_EQ(renderer_device_find_by_handle(second), g_device_list->next);
}

TEST_F(RegistryTest, RecordsOutliveAStopAndRepeatsStaySilentAfterRestart) {
    start();
    announce("uuid:r1", kL1);
    rendercli_deinit(nullptr);
    start();
    take();
    ASSERT_EQ(listed().size(), 1u);
    // This comes with a new handle, yet UDN and location match the kept record, so a restart does
    // not make the renderer count as newly found.
    announce("uuid:r1", kL1);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(listed().size(), 1u);
}

std::vector<std::string> g_rediscovered;
// A plain function with a global result, as it is registered by address. The name may be null and
// is printed as "(null)"; the location is used unchecked.
void on_rediscovered(const char *udn, void *, const char *name, const char *location) {
    g_rediscovered.push_back(std::string(udn) + " " + (name ? name : "(null)") + " " + location);
}

// The observer of repeats hears a kept record announced again with its own
// handle while the library runs: not while stopped, not with another
// handle (the record keeps its first one), not a new or moved renderer.
// The found callback stays silent for every repeat.
TEST_F(RegistryTest, RepeatWithTheRecordsHandleReachesTheRediscoveryObserver) {
    g_rediscovered.clear();
    // The observer is global and stays set across the stop and start below, so the test has to
    // take it away again at its end.
    rc_set_rediscovery_observer(on_rediscovered);
    start();
    void *device = announce("uuid:r1", kL1);
    take();
    EXPECT_EQ(g_rediscovered, std::vector<std::string>{});
    rendercli_deinit(nullptr);
    // The same handle, UDN and location as the record, so being stopped is the one reason for
    // silence here.
    sd_announce(device, "uuid:r1", "Tom &amp; Jerry", kL1, nullptr);
    EXPECT_EQ(g_rediscovered, std::vector<std::string>{});
    start();
    announce("uuid:r1", kL1);  // another handle
    EXPECT_EQ(g_rediscovered, std::vector<std::string>{});
    sd_announce(device, "uuid:r1", "Tom &amp; Jerry", kL1, nullptr);
    // The record was made under the default name, so this text shows that the observer gets the
    // repeat's own name, unescaped.
    EXPECT_EQ(g_rediscovered, std::vector<std::string>{std::string("uuid:r1 Tom & Jerry ") + kL1});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(listed().size(), 1u);
    rc_set_rediscovery_observer(nullptr);
}

void *g_passthrough_seen;
void found_passthrough(const char *, void *passthrough, const char *, const char *) {
    g_passthrough_seen = passthrough;
}

TEST_F(RegistryTest, DescriptionChecks) {
    rendercli_callbacks table = rctest::recording_callbacks();
    table.found = found_passthrough;
    start(table);
    void *device = sd_device_new();
    struct Row {
        const char *what;
        void *device;
        const char *udn, *location;
        intptr_t accepted;
    };
    // Each row spoils one condition and keeps the other three valid, so a missing check can't hide
    // behind another.
    const Row rows[] = {
        {"not accepted", device, "uuid:r1", kL1, 0},
        {"no handle", nullptr, "uuid:r1", kL1, 1},
        {"no UDN", device, nullptr, kL1, 1},
        {"no location", device, "uuid:r1", nullptr, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Zeroes the remaining members, so the display name is null here; that alone is no ground
        // for refusal, as the announcement below shows.
        UpnpapiCliDeviceDesc desc{};
        desc.udn = row.udn;
        desc.location = row.location;
        desc.accepted = row.accepted;
        renderer_device_found(row.device, &desc);
        EXPECT_EQ(g_device_list, nullptr);
    }
    renderer_device_found(device, nullptr);
    EXPECT_EQ(g_device_list, nullptr);

    // Its address serves as a unique pass-through value: the callback must hand back this very
    // pointer.
    int marker = 0;
    // Uses the device and UDN of the refused rows, which also shows that a refusal leaves nothing
    // behind to block a later valid announcement.
    sd_announce(device, "uuid:r1", nullptr, kL1, &marker);
    EXPECT_EQ(g_passthrough_seen, &marker);
    ASSERT_NE(g_device_list, nullptr);
}

TEST_F(RegistryTest, DisplayNameIsUnescapedOrNull) {
    start();
    announce("uuid:r1", kL1, "Kitchen &amp; Bath &lt;2&gt;");
    // A missing name does not stop the listing; the found callback gets null for it.
    sd_announce(sd_device_new(), "uuid:r2", nullptr, kL2, nullptr);
    EXPECT_EQ(take(),
              (std::vector<std::string>{std::string("found uuid:r1 Kitchen & Bath <2> ") + kL1,
                                        std::string("found uuid:r2 (null) ") + kL2}));
}

TEST_F(RegistryTest, MissingCallbacksChangeNothingButTheReports) {
    rendercli_callbacks table = rctest::recording_callbacks();
    table.found = nullptr;
    table.lost = nullptr;
    start(table);
    // The record is made and later removed just as with callbacks set; with both entries null, the
    // log stays empty.
    void *device = announce("uuid:r1", kL1);
    EXPECT_EQ(listed().size(), 1u);
    sd_lose(device);
    EXPECT_EQ(g_device_list, nullptr);
    EXPECT_TRUE(take().empty());
}

TEST_F(RegistryTest, LossOfAnUnknownHandleIsIgnored) {
    start();
    announce("uuid:r1", kL1);
    take();
    sd_lose(sd_device_new());
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(listed().size(), 1u);
}

TEST_F(RegistryTest, Lookups) {
    start();
    void *d1 = announce("uuid:r1", kL1);
    void *d2 = announce("uuid:r2", kL2);
    EXPECT_EQ(renderer_device_find_by_udn(nullptr), nullptr);
    // A prefix of both listed UDNs, which must not match either: the comparison covers the whole
    // string.
    EXPECT_EQ(renderer_device_find_by_udn("uuid:r"), nullptr);
    EXPECT_EQ(renderer_device_find_by_handle(d2), g_device_list->next);
    // The record's own copy, not the announcement's string.
    EXPECT_EQ(renderer_device_get_udn_by_handle(d1), g_device_list->udn);
    EXPECT_EQ(renderer_device_get_udn_by_handle(sd_device_new()), nullptr);
}

TEST_F(RegistryTest, AllocationFailuresLoseOnlyTheAnnouncement) {
    start();
    bool named = false;
    // Fails the first allocation, then the second, and so on, until an announcement gets through
    // with its name intact. The limit of 19 passes stops the loop if that never happens.
    for (unsigned long n = 1; n < 20 && !named; ++n) {
        SCOPED_TRACE(n);
        void *device = sd_device_new();
        // Taken after the device is made, so the device's own blocks belong to the baseline and
        // only those of the announcement are measured.
        const size_t live = slab_live_blocks(nullptr);
        slab_fail_nth_allocation(n);
        sd_announce(device, "uuid:r1", "A &amp; B", kL1, nullptr);
        // Zero switches the failure off again, so that it can't hit the checks or the loss below.
        slab_fail_nth_allocation(0);
        std::vector<std::string> lines = take();
        // A failure before the record is listed must undo everything: no callback and no block
        // left over.
        if (g_device_list == nullptr) {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(slab_live_blocks(nullptr), live);
            continue;
        }
        // Listed: reported, with the name if its copy could be made.
        ASSERT_EQ(lines.size(), 1u);
        // Failing to copy the display name is not fatal. The renderer is listed and reported with
        // a null name, and the loop goes on to the next allocation.
        named = lines[0] == std::string("found uuid:r1 A & B ") + kL1;
        if (!named) {
            EXPECT_EQ(lines[0], std::string("found uuid:r1 (null) ") + kL1);
        }
        // Removes the record so that the next pass announces a new renderer and not a repeat,
        // which would be ignored. The block count then has to be back at the baseline.
        sd_lose(device);
        take();
        EXPECT_EQ(slab_live_blocks(nullptr), live);
    }
    // Without this the test could pass with all 19 announcements failing or unnamed.
    EXPECT_TRUE(named);
}

}  // namespace
