/*
 * The index behind the renderer lookups: with enough renderers that hash
 * chains hold several records, every lookup by handle and by UDN must give
 * what a walk of g_device_list from its head gives, through additions,
 * losses from the middle, and UDNs or handles listed twice.
 */
#define RC_MODULE "test_registry_index"
#include "rendercli_private.h"

#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using rctest::CoreTest;

// What the lookups must answer: the first listed record with that key.
renderer_device *walk_by_handle(void *device) {
    for (renderer_device *r = g_device_list; r; r = r->next)
        if (r->handle == device) return r;
    return nullptr;
}
renderer_device *walk_by_udn(const char *udn) {
    for (renderer_device *r = g_device_list; r; r = r->next)
        if (std::string(r->udn) == udn) return r;
    return nullptr;
}

class RegistryIndexTest : public CoreTest {
protected:
    std::vector<void *> devices;
    std::vector<std::string> udns;

    // Far more renderers than the index has buckets.
    void announce_many(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            udns.push_back("uuid:" + std::to_string(i * 7919) + "-renderer");
            devices.push_back(
                announce(udns.back().c_str(),
                         ("http://192.0.2.10:" + std::to_string(1000 + i) + "/d.xml").c_str()));
        }
    }

    void expect_lookups_agree_with_the_list() {
        for (size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE(udns[i]);
            EXPECT_EQ(renderer_device_find_by_handle(devices[i]), walk_by_handle(devices[i]));
            EXPECT_EQ(renderer_device_find_by_udn(udns[i].c_str()), walk_by_udn(udns[i].c_str()));
        }
    }
};

TEST_F(RegistryIndexTest, LookupsMatchTheListThroughAdditionsAndLosses) {
    start();
    announce_many(700);
    expect_lookups_agree_with_the_list();
    for (size_t i = 0; i < devices.size(); ++i)
        ASSERT_NE(renderer_device_find_by_handle(devices[i]), nullptr) << i;

    // Losses from the head, the middle and the tail of chains and list.
    for (size_t i = 0; i < devices.size(); i += 3) sd_lose(devices[i]);
    expect_lookups_agree_with_the_list();
    EXPECT_EQ(renderer_device_find_by_udn(udns[0].c_str()), nullptr);
    EXPECT_EQ(renderer_device_find_by_handle(devices[699]), nullptr);
    ASSERT_NE(renderer_device_find_by_udn(udns[1].c_str()), nullptr);
    EXPECT_EQ(renderer_device_find_by_udn(udns[1].c_str())->handle, devices[1]);

    // A UDN that is not listed, and one that differs only in its last
    // character, find nothing.
    EXPECT_EQ(renderer_device_find_by_udn("uuid:7919-renderex"), nullptr);
    EXPECT_EQ(renderer_device_find_by_udn(""), nullptr);
    EXPECT_EQ(renderer_device_find_by_handle(nullptr), nullptr);
}

TEST_F(RegistryIndexTest, KeysListedTwiceFindTheEarlierRecordUntilItIsLost) {
    start();
    announce_many(300);
    // Moved while stopped: the loss of the old record is ignored, so the
    // UDN is listed twice. The same handle with a second UDN likewise.
    rendercli_deinit(nullptr);
    void *moved = sd_device_new();
    sd_announce(moved, udns[5].c_str(), nullptr, "http://192.0.2.99/elsewhere.xml", nullptr);
    sd_announce(devices[9], "uuid:second-name", nullptr, "http://192.0.2.98/d.xml", nullptr);
    start();

    renderer_device *first = renderer_device_find_by_udn(udns[5].c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->handle, devices[5]);
    EXPECT_EQ(first, walk_by_udn(udns[5].c_str()));
    renderer_device *by_handle = renderer_device_find_by_handle(devices[9]);
    ASSERT_NE(by_handle, nullptr);
    EXPECT_EQ(by_handle->udn, udns[9]);

    sd_lose(devices[5]);
    renderer_device *second = renderer_device_find_by_udn(udns[5].c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->handle, moved);
    sd_lose(devices[9]);
    by_handle = renderer_device_find_by_handle(devices[9]);
    ASSERT_NE(by_handle, nullptr);
    EXPECT_STREQ(by_handle->udn, "uuid:second-name");

    devices.push_back(moved);
    udns.push_back(udns[5]);
    expect_lookups_agree_with_the_list();
}

}  // namespace
