/*
 * Callbacks that release a renderer, or use one that is being released:
 * a response callback during which the renderer is lost or moves (the
 * outcome's UDN is the record's own text), a lost callback that loses the
 * same renderer again, and commands sent from inside the lost callback.
 * Each case has a second renderer with requests pending, so the library
 * keeps looking at the request list after the release.
 */
#define RC_MODULE "test_renderer_release_reentrancy"
#include "rendercli_private.h"

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using rctest::owner;
using rctest::recorder;

constexpr char kR1[] = "uuid:r1";
constexpr char kR2[] = "uuid:r2";
constexpr char kL1[] = "http://192.0.2.11:49152/d.xml";
constexpr char kL1Moved[] = "http://192.0.2.11:49153/d.xml";
constexpr char kL2[] = "http://192.0.2.12:49152/d.xml";

class RendererReleaseTest : public rctest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        start();
        r1_ = announce(kR1, kL1);
        r2_ = announce(kR2, kL2);
        take();
    }
    // The pending requests as "owner instance udn", head first.
    static std::vector<std::string> pending() {
        std::vector<std::string> out;
        for (pending_request *n = rc_state().requests; n; n = n->next)
            out.push_back(std::to_string(reinterpret_cast<uintptr_t>(n->owner)) + " " +
                          n->instance_id + " " + n->udn);
        return out;
    }
    static std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (renderer_device *r = g_device_list; r; r = r->next)
            out.push_back(std::string(r->udn) + "@" + r->location);
        return out;
    }
    void *r1_ = nullptr;
    void *r2_ = nullptr;
};

struct outcome_case {
    const char *label;
    std::function<int()> command;  // sent to kR1 by owner 1
    int error;                     // of the action's completion
    const char *report;            // the response line owner 1 receives
};

struct release_case {
    const char *label;
    std::function<void(void *device)> release;
    std::vector<std::string> after_report;  // log lines the release adds
};

TEST_F(RendererReleaseTest, ResponseCallbackThatReleasesTheRenderer) {
    const outcome_case outcomes[] = {
        {"play completes", [] { return rendercli_start_playing(owner(1), kR1, "0", 11); }, 0,
         "response 2 0 1 uuid:r1 11"},
        {"play fails at once", [] { return rendercli_start_playing(owner(1), kR1, "0", 11); },
         RENDERCLI_UPNP_TRANSITION_NOT_AVAILABLE, "response -2 701 1 uuid:r1 11"},
        {"pause fails", [] { return rendercli_pause(owner(1), kR1, "0", 11); }, 501,
         "response -4 501 1 uuid:r1 11"},
        {"get_volume fails", [] { return rendercli_get_volume(owner(1), kR1, "0", 11); }, 501,
         "response -6 501 1 uuid:r1 11"},
    };
    const release_case releases[] = {
        {"lost by the stack", [](void *device) { sd_lose(device); }, {"lost uuid:r1"}},
        {"moved",
         [this](void *) { announce(kR1, kL1Moved); },
         {"lost uuid:r1", std::string("found uuid:r1 Living Room ") + kL1Moved}},
    };
    for (const auto &release : releases) {
        for (const auto &outcome : outcomes) {
            SCOPED_TRACE(std::string(outcome.label) + ", " + release.label);
            TearDown();
            SetUp();
            ASSERT_EQ(outcome.command(), 0);
            const size_t action = sd_action_count() - 1;
            ASSERT_EQ(rendercli_start_playing(owner(2), kR2, "0", 22), 0);
            std::string udn_after_release;
            bool released = false;
            recorder().on_response = [&](int, int, void *, const char *udn, int) {
                if (released) return;
                released = true;
                release.release(r1_);
                // The text handed to the callback stays valid for the call.
                udn_after_release = udn;
            };
            sd_complete(action, outcome.error, nullptr);

            std::vector<std::string> expected{outcome.report};
            expected.insert(expected.end(), release.after_report.begin(),
                            release.after_report.end());
            EXPECT_EQ(take(), expected);
            EXPECT_EQ(udn_after_release, kR1);
            // The other renderer's request is untouched, and still completes.
            EXPECT_EQ(pending(), (std::vector<std::string>{"2 0 uuid:r2"}));
            sd_complete_last(0, nullptr);
            EXPECT_EQ(take(), (std::vector<std::string>{"response 2 0 2 uuid:r2 22"}));
            EXPECT_EQ(sd_misuse_count(), 0u) << sd_last_misuse();
        }
    }
}

TEST_F(RendererReleaseTest, LostCallbackThatLosesTheSameRendererAgain) {
    ASSERT_EQ(rendercli_start_playing(owner(2), kR2, "0", 22), 0);
    int nested = 0;
    recorder().on_lost = [&](const char *) {
        if (nested++ != 0) return;
        renderer_device_lost(r1_, nullptr);
        sd_lose(r1_);
    };
    sd_lose(r1_);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(take(), (std::vector<std::string>{"lost uuid:r1"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{std::string(kR2) + "@" + kL2}));
    EXPECT_EQ(pending(), (std::vector<std::string>{"2 0 uuid:r2"}));

    // Losing another renderer from inside the callback is a loss of its own.
    void *r3 = announce("uuid:r3", "http://192.0.2.13/d.xml");
    take();
    nested = 0;
    recorder().on_lost = [&](const char *udn) {
        if (std::string(udn) == "uuid:r3") sd_lose(r2_);
    };
    sd_lose(r3);
    EXPECT_EQ(take(), (std::vector<std::string>{"lost uuid:r3", "lost uuid:r2"}));
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(pending().empty());
}

TEST_F(RendererReleaseTest, CommandsFromTheLostCallbackToThatRendererAreRefused) {
    // Each from an owner of its own, so that none is a duplicate.
    using command = std::function<int(const char *udn, int tag)>;
    const std::vector<command> commands = {
        [](const char *udn, int tag) { return rendercli_start_playing(owner(1), udn, "0", tag); },
        [](const char *udn, int tag) { return rendercli_stop_playing(owner(2), udn, "1", tag); },
        [](const char *udn, int tag) { return rendercli_get_volume(owner(3), udn, "0", tag); },
        [](const char *udn, int tag) {
            return rendercli_set_url(owner(4), udn, "0", "http://192.0.2.10/a.mp3", nullptr,
                                     nullptr, "Title", nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, 0, tag);
        },
    };
    // Both ways a renderer goes: lost, or moved to another location (then
    // a new record follows the lost callback, and commands reach it).
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "lost");
        TearDown();
        SetUp();
        std::vector<int> to_lost, to_other;
        size_t sent_to_lost = 0;
        recorder().on_lost = [&](const char *udn) {
            const size_t before = sd_action_count();
            for (size_t i = 0; i < commands.size(); ++i) to_lost.push_back(commands[i](udn, 1));
            sent_to_lost = sd_action_count() - before;
            for (size_t i = 0; i < commands.size(); ++i) to_other.push_back(commands[i](kR2, 2));
        };
        if (moved)
            announce(kR1, kL1Moved);
        else
            sd_lose(r1_);
        EXPECT_EQ(to_lost, std::vector<int>(commands.size(), RENDERCLI_E_NORENDERER));
        EXPECT_EQ(sent_to_lost, 0u);
        EXPECT_EQ(to_other, std::vector<int>(commands.size(), 0));
        std::vector<std::string> left;
        for (const auto &n : pending())
            if (n.find(kR1) != std::string::npos) left.push_back(n);
        EXPECT_TRUE(left.empty());
        if (moved) {
            recorder().on_lost = nullptr;
            EXPECT_EQ(rendercli_start_playing(owner(5), kR1, "0", 3), 0);
            EXPECT_EQ(sd_last_action()->device, renderer_device_find_by_udn(kR1)->handle);
        }
        EXPECT_EQ(sd_misuse_count(), 0u) << sd_last_misuse();
    }
}

}  // namespace
