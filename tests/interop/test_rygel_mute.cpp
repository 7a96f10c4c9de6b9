/*
 * librendercli against Rygel's playbin renderer, on its own: Rygel events a
 * mute change as one LastChange holding Mute and Volume (the volume 0 while
 * muted), and the application must hear both, the volume first, then the
 * mute state, from the event alone (no GetMute is sent). The test brings up
 * its own Rygel in the namespace ctest runs it in.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "interop_harness.h"
#include "renderer_launch.h"
#include "rendercli.h"

using namespace interop;

namespace {

struct seen {
    std::string udn;
    std::vector<std::pair<std::string, int>> values;
    std::vector<int> responses;
    bool stopped = false;
} g_seen;

void on_found(const char *udn, void *, const char *, const char *) {
    if (udn && g_seen.udn.empty()) g_seen.udn = udn;
}
void on_value(const char *, const char *what, int value) {
    g_seen.values.emplace_back(what ? what : "(null)", value);
}
void on_response(int op, int, void *, const char *, int) { g_seen.responses.push_back(op); }
int on_stopped(void *, int) {
    g_seen.stopped = true;
    return 0;
}

const rendercli_callbacks kCallbacks = {on_found, nullptr, nullptr,  nullptr, nullptr,
                                        nullptr,  nullptr, on_value, nullptr, on_response};

class RygelMute : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("rendercli-rygel-mute");
        ASSERT_FALSE(dir_.empty());
        udn_ = start_rygel(rygel_, dir_, "Mute Rygel");
        ASSERT_FALSE(udn_.empty()) << "Rygel did not start; log in " << dir_;
        ASSERT_EQ(rendercli_init(&kCallbacks), 0);
        ASSERT_TRUE(spin_until([] { return !g_seen.udn.empty(); }, 10000)) << "Rygel not found";
        ASSERT_EQ(g_seen.udn, udn_);
        // The first RenderingControl event (volume and mute state) is in.
        ASSERT_TRUE(spin_until([] { return !g_seen.values.empty(); }, 10000));
    }
    void TearDown() override {
        if (rendercli_running) {
            rendercli_deinit(on_stopped);
            spin_until([] { return g_seen.stopped; }, 10000);
        }
        spin_for(200);
        rygel_.stop(SIGTERM, 5000);
        if (!getenv("RENDERCLI_INTEROP_KEEP")) remove_tree(dir_);
    }

    // The values that arrive after `from` until `what` `value` is among them.
    std::vector<std::pair<std::string, int>> values_until(size_t from, const char *what,
                                                          int value) {
        spin_until(
            [&] {
                for (size_t i = from; i < g_seen.values.size(); ++i)
                    if (g_seen.values[i] == std::make_pair(std::string(what), value)) return true;
                return false;
            },
            5000);
        return {g_seen.values.begin() + long(from), g_seen.values.end()};
    }

    std::string dir_, udn_;
    child_process rygel_;
};

TEST_F(RygelMute, MutedRendererReportsMuteFromItsEvent) {
    using values = std::vector<std::pair<std::string, int>>;
    size_t from = g_seen.values.size();
    ASSERT_EQ(rendercli_set_mute(reinterpret_cast<void *>(1), udn_.c_str(), "0", 1, 1), 0);
    EXPECT_EQ(values_until(from, "MUTE", 1), (values{{"VOLUME", 0}, {"MUTE", 1}}));

    from = g_seen.values.size();
    ASSERT_EQ(rendercli_set_mute(reinterpret_cast<void *>(2), udn_.c_str(), "0", 0, 2), 0);
    const values unmuted = values_until(from, "MUTE", 0);
    ASSERT_EQ(unmuted.size(), 2u);
    EXPECT_EQ(unmuted[0].first, "VOLUME");
    EXPECT_EQ(unmuted[1], (std::pair<std::string, int>{"MUTE", 0}));
    EXPECT_EQ(g_seen.responses, (std::vector<int>{RENDERCLI_OP_SET_MUTE, RENDERCLI_OP_SET_MUTE}));
}

}  // namespace
