// Layout of the records the core reads from the UPnP stack. A stack writes
// them word by word at fixed offsets that are given in bytes for 32-bit
// words; on a 64-bit build every offset is the same number of words, twice
// the bytes. The header checks this at compile time on 32-bit builds; these
// tests check it at run time on every build (armhf and arm64 under qemu
// included) and feed the core a record assembled from raw words, as a stack
// compiled elsewhere would hand it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core_fixture.h"

namespace {

constexpr size_t kWord = sizeof(void *);

struct Member {
    const char *name;
    size_t offset;   // offsetof in this build
    size_t bytes32;  // the contract's offset, in bytes of 32-bit words
};

constexpr Member kMembers[] = {
    {"ServiceInfo.service_id", offsetof(UpnpapiCliServiceInfo, service_id), 4},
    {"ServiceInfo.service_type", offsetof(UpnpapiCliServiceInfo, service_type), 8},
    {"ServiceEntry.next", offsetof(UpnpapiCliServiceEntry, next), 0},
    {"ServiceEntry.info", offsetof(UpnpapiCliServiceEntry, info), 4},
    {"Device.services", offsetof(UpnpapiCliDevice, services), 128},
    {"DeviceDesc.passthrough", offsetof(UpnpapiCliDeviceDesc, passthrough), 44},
    {"DeviceDesc.udn", offsetof(UpnpapiCliDeviceDesc, udn), 48},
    {"DeviceDesc.friendly_name", offsetof(UpnpapiCliDeviceDesc, friendly_name), 52},
    {"DeviceDesc.location", offsetof(UpnpapiCliDeviceDesc, location), 60},
    {"DeviceDesc.accepted", offsetof(UpnpapiCliDeviceDesc, accepted), 64},
};

TEST(RecordLayout, MembersSitAtTheirWordOffsets) {
    for (const Member &m : kMembers) {
        SCOPED_TRACE(m.name);
        // Exactly the contract's bytes on 32-bit, the same words on 64-bit.
        EXPECT_EQ(m.offset, m.bytes32 / 4 * kWord);
    }
    // `accepted` is a full word, so a stack may store any non-zero word.
    EXPECT_EQ(sizeof(UpnpapiCliDeviceDesc::accepted), kWord);
}

template <typename Record, size_t N>
Record from_words(const uintptr_t (&words)[N]) {
    static_assert(sizeof(Record) == N * kWord, "record is exactly N words");
    Record r;
    std::memcpy(&r, words, sizeof r);
    return r;
}

class RecordLayoutCore : public rctest::CoreTest {};

TEST_F(RecordLayoutCore, DescriptionAssembledFromWordsIsReadAtTheContractOffsets) {
    start();
    static const char udn[] = "uuid:words";
    static const char name[] = "Hall &amp; Kitchen";
    static const char location[] = "http://192.0.2.30/d.xml";
    uintptr_t words[17] = {};
    for (uintptr_t &w : words) w = 0xA5A5A5A5u;  // reserved words hold junk
    words[11] = 0x1234;                          // pass-through word
    words[12] = reinterpret_cast<uintptr_t>(udn);
    words[13] = reinterpret_cast<uintptr_t>(name);
    words[15] = reinterpret_cast<uintptr_t>(location);
    words[16] = 1;
    const auto desc = from_words<UpnpapiCliDeviceDesc>(words);
    EXPECT_EQ(desc.passthrough, reinterpret_cast<void *>(0x1234));

    void *device = sd_device_new();
    sd_announce_desc(device, &desc);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "found uuid:words Hall & Kitchen http://192.0.2.30/d.xml"}));
    ASSERT_NE(renderer_device_find_by_udn(udn), nullptr);
    EXPECT_EQ(renderer_device_find_by_udn(udn)->handle, device);
}

TEST_F(RecordLayoutCore, DeviceServiceListIsFoundAtWord32) {
    // Walk a double-built device by raw words, as the contract states it:
    // head at word 32, entry = {next, info}, info = {reserved, id, type}.
    void *device = sd_device_new_bare();
    sd_device_add_service(device, "urn:upnp-org:serviceId:AVTransport",
                          "urn:schemas-upnp-org:service:AVTransport:1");
    auto word = [](const void *base, size_t index) {
        uintptr_t w;
        std::memcpy(&w, static_cast<const char *>(base) + index * kWord, sizeof w);
        return w;
    };
    const auto *entry = reinterpret_cast<const void *>(word(device, 32));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(word(entry, 0), 0u);  // single entry
    const auto *info = reinterpret_cast<const void *>(word(entry, 1));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(word(info, 1)),
                 "urn:upnp-org:serviceId:AVTransport");
    EXPECT_STREQ(reinterpret_cast<const char *>(word(info, 2)),
                 "urn:schemas-upnp-org:service:AVTransport:1");
}

}  // namespace
