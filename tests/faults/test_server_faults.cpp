/*
 * Hostile media servers against the library as librendercli.so.1 is made,
 * through the media-server interface (rendercli_servers.h): a server that
 * claims a billion children and sends far more than asked, a container
 * that never ends, a result of megabytes, one nested a hundred thousand
 * deep, and one that never answers. Each costs what the interface's bounds
 * allow and no more (requests made, objects read, time), and a truthful
 * server beside it is served as before.
 */
#include <string>
#include <vector>

#include "fault_harness.h"
#include "rendercli_app.h"
#include "rendercli_servers.h"
#include "sim_server.h"
#include "upnpapi_gupnp.h"

namespace rcfault {
namespace {

constexpr unsigned kActionTimeoutMs = 1500;

struct PageOutcome {
    bool done = false;
    int status = 1;
    size_t count = 0;
    unsigned long total = 0;
    bool cut = false;
    std::string first_title;
    int64_t at_ms = 0;
};

struct PlayOutcome {
    bool done = false;
    int status = 1;
    size_t queue_length = 0;
    bool cut = false;
};

class ServerFaultTest : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        static const char *const interfaces[] = {"lo", nullptr};
        ASSERT_EQ(upnpapi_gupnp_set_interfaces(interfaces), 0);
        upnpapi_gupnp_set_action_timeout(kActionTimeoutMs);
        ASSERT_EQ(rendercli_app_init(nullptr, nullptr), 0);
        running_ = true;
        rendercli_server_callbacks callbacks{};
        ASSERT_EQ(rendercli_servers_watch(&callbacks, nullptr), 0);
    }
    void TearDown() override {
        if (running_) {
            stopped_ = false;
            ASSERT_EQ(rendercli_app_shutdown(on_stopped, &stopped_), 0);
            EXPECT_TRUE(run_until([this] { return stopped_; }, 5000)) << "no stop completion";
        }
        servers_.clear();
        FaultTest::TearDown();
    }
    static void on_stopped(void *user, int) { *static_cast<bool *>(user) = true; }

    rcsim::MediaServer &add_server(const std::string &name, rcsim::Hostile hostile) {
        rcsim::ServerOptions options;
        options.friendly_name = name;
        options.hostile = hostile;
        std::string error;
        auto server = rcsim::MediaServer::start(options, &error);
        if (!server) {
            ADD_FAILURE() << error;
            std::abort();
        }
        servers_.push_back(std::move(server));
        return *servers_.back();
    }
    rendercli_server *await_server(const rcsim::MediaServer &server) {
        rendercli_server *found = nullptr;
        run_until(
            [&] {
                found = rendercli_server_find(server.udn().c_str());
                return found != nullptr;
            },
            10000);
        return found;
    }

    static void on_page(void *user, int status, const rendercli_server_page *page) {
        auto *out = static_cast<PageOutcome *>(user);
        out->done = true;
        out->status = status;
        if (status != 0) return;
        out->count = page->count;
        out->total = page->total_matches;
        out->cut = page->cut;
        if (page->count > 0 && page->objects[0].title) out->first_title = page->objects[0].title;
    }
    PageOutcome browse(rendercli_server *server, const char *id, unsigned timeout_ms) {
        PageOutcome out;
        const int64_t asked = now_ms();
        EXPECT_EQ(rendercli_server_browse(server, id, RENDERCLI_BROWSE_CHILDREN, nullptr, 0, 0,
                                          nullptr, on_page, &out),
                  0);
        EXPECT_TRUE(run_until([&] { return out.done; }, timeout_ms)) << "no outcome for " << id;
        out.at_ms = now_ms() - asked;
        return out;
    }

    static void on_play(void *user, int status, const rendercli_server_play_report *report) {
        auto *out = static_cast<PlayOutcome *>(user);
        out->done = true;
        out->status = status;
        if (report == nullptr) return;
        out->queue_length = report->queue_length;
        out->cut = report->queue_cut;
    }

    std::vector<std::unique_ptr<rcsim::MediaServer>> servers_;
    bool running_ = false;
    bool stopped_ = false;
};

// Browse of a hostile container: the page it gives (or the failure), in
// bounded time, while a truthful server beside it answers as ever.
TEST_F(ServerFaultTest, HostileContainersCostOnlyTheirBounds) {
    struct Row {
        const char *what;
        rcsim::Hostile hostile;
        bool fails;
        size_t count;
        bool cut;
    };
    const Row rows[] = {
        {"a billion matches, a thousand a page", rcsim::Hostile::kBillionMatches, false,
         RENDERCLI_SERVER_PAGE_MAX, true},
        {"nested a hundred thousand deep", rcsim::Hostile::kDeepResult, false, 1, true},
        {"a result of eight megabytes", rcsim::Hostile::kHugeResult, true, 0, false},
        {"no answer at all", rcsim::Hostile::kSilent, true, 0, false},
    };
    rcsim::MediaServer &truthful = add_server("Truthful", rcsim::Hostile::kNone);
    rendercli_server *good = await_server(truthful);
    ASSERT_NE(good, nullptr);
    for (const Row &row : rows) {
        rcsim::MediaServer &sim = add_server(row.what, row.hostile);
        rendercli_server *hostile = await_server(sim);
        ASSERT_NE(hostile, nullptr) << row.what;
        // The truthful server's browse goes out beside the hostile one.
        PageOutcome bystander;
        PageOutcome out;
        ASSERT_EQ(rendercli_server_browse(hostile, "c", RENDERCLI_BROWSE_CHILDREN, nullptr, 0, 0,
                                          nullptr, on_page, &out),
                  0);
        ASSERT_EQ(rendercli_server_browse(good, "c", RENDERCLI_BROWSE_CHILDREN, nullptr, 0, 0,
                                          nullptr, on_page, &bystander),
                  0);
        const int64_t asked = now_ms();
        ASSERT_TRUE(run_until([&] { return out.done && bystander.done; },
                              RENDERCLI_SERVER_TIMEOUT_SECONDS * 1000))
            << row.what;
        const int64_t took = now_ms() - asked;
        EXPECT_EQ(out.status != 0, row.fails) << row.what << ": " << out.status;
        EXPECT_EQ(out.count, row.count) << row.what;
        EXPECT_EQ(out.cut, row.cut) << row.what;
        // A failure comes from the stack's own bounds, well before ours.
        EXPECT_LT(took, int64_t(kActionTimeoutMs) * 4) << row.what;
        EXPECT_EQ(bystander.status, 0) << row.what;
        EXPECT_EQ(bystander.count, 3u) << row.what;
        EXPECT_EQ(bystander.first_title, "Track 0 & <Zürich>") << row.what;
        EXPECT_LE(sim.largest_request(), unsigned(RENDERCLI_SERVER_PAGE_MAX)) << row.what;
        if (row.hostile == rcsim::Hostile::kBillionMatches) {
            EXPECT_EQ(out.total, 1000000000ul);
        }
    }
}

// A container walked to play as a queue: a billion claimed children stop
// the walk at the queue's bound, an endless one at the page bound; both
// play what was found, with the cut said.
TEST_F(ServerFaultTest, ContainerWalksStopAtTheirBounds) {
    rcsim::Renderer &renderer_sim = add_renderer("Player");
    ASSERT_TRUE(run_until([&] { return rendercli_app_find(renderer_sim.udn().c_str()) != nullptr; },
                          10000));
    rendercli_app_renderer *renderer = rendercli_app_find(renderer_sim.udn().c_str());
    struct Row {
        const char *what;
        rcsim::Hostile hostile;
        size_t queue_length;
        unsigned child_browses;
    };
    constexpr unsigned kPagesToFill = RENDERCLI_SERVER_QUEUE_MAX / RENDERCLI_SERVER_PAGE_MAX;
    const Row rows[] = {
        // Pages of a thousand read two hundred each; the page that finds
        // the queue full ends the walk.
        {"a billion children", rcsim::Hostile::kBillionMatches, RENDERCLI_SERVER_QUEUE_MAX,
         kPagesToFill + 1},
        {"a container without an end", rcsim::Hostile::kEndless, RENDERCLI_SERVER_WALK_PAGES_MAX,
         RENDERCLI_SERVER_WALK_PAGES_MAX},
    };
    for (const Row &row : rows) {
        rcsim::MediaServer &sim = add_server(row.what, row.hostile);
        rendercli_server *server = await_server(sim);
        ASSERT_NE(server, nullptr) << row.what;
        PlayOutcome out;
        ASSERT_EQ(rendercli_server_play(renderer, server, "c", 0, on_play, nullptr, &out), 0);
        ASSERT_TRUE(run_until([&] { return out.done; }, RENDERCLI_SERVER_WALK_SECONDS * 1000))
            << row.what;
        EXPECT_EQ(out.status, 0) << row.what;
        EXPECT_EQ(out.queue_length, row.queue_length) << row.what;
        EXPECT_TRUE(out.cut) << row.what;
        EXPECT_EQ(sim.browses("c"), 1 + row.child_browses) << row.what;  // and its metadata
        EXPECT_EQ(rendercli_server_queue_stop(renderer), 0) << row.what;
    }
}

}  // namespace
}  // namespace rcfault
