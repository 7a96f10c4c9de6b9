/*
 * Debug channel handles: a small table mapping channel names to stable
 * non-negative integers, numbered from 1 in order of first request. When
 * the table is full every further name gets 0, which is still a valid
 * handle (the shared catch-all channel).
 */
#include "runtime_services.h"

#include <cstring>
#include <mutex>

namespace {

constexpr size_t kMaxChannels = 64;
constexpr size_t kMaxChannelName = 63;

struct ChannelTable {
    std::mutex lock;
    char names[kMaxChannels][kMaxChannelName + 1] = {};
    size_t count = 0;
};

ChannelTable &channels() {
    static ChannelTable table;
    return table;
}

}  // namespace

extern "C" int debug_gethandle(const char *channel) {
    if (!channel) channel = "";
    ChannelTable &t = channels();
    std::lock_guard<std::mutex> guard(t.lock);
    for (size_t i = 0; i < t.count; ++i)
        if (std::strncmp(t.names[i], channel, kMaxChannelName) == 0) return static_cast<int>(i + 1);
    if (t.count == kMaxChannels) return 0;
    std::strncpy(t.names[t.count], channel, kMaxChannelName);
    return static_cast<int>(++t.count);
}
