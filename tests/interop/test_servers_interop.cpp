/*
 * The media-server interface (rendercli_servers.h) against a real media
 * server and a real renderer: minidlna over a small library of tones (one
 * named with & < >), found, browsed, and its items played on the renderer
 * that RENDERCLI_INTEROP_RENDERER names ("gmediarender" or "rygel"): one
 * item with the server's own metadata, which the renderer's event hands
 * back, and the whole "All Music" container as a queue that the renderer's
 * events move on to its end. ctest runs each case in its own network
 * namespace; the cases share the two processes, and each starts the
 * library afresh (app_case.h).
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app_case.h"
#include "interop_harness.h"
#include "renderer_launch.h"
#include "rendercli_servers.h"
#include "server_launch.h"

using namespace interop;

namespace {

constexpr const char kServerUdn[] = "uuid:7d3c2b1a-0e9f-4a8b-8c7d-6e5f4a3b2c1d";
// minidlna's container of every audio item.
constexpr const char kAllMusic[] = "1$4";

chosen_renderer *g_r = nullptr;
child_process *g_server = nullptr;
std::string g_server_dir;
long long g_start_ms = 0;

std::vector<std::string> &events() {
    static std::vector<std::string> e;
    return e;
}
void note(const std::string &event) {
    events().push_back(event);
    printf("%6lld ms %s\n", now_ms() - g_start_ms, event.c_str());
}
bool saw(const std::string &event) {
    for (const auto &e : events())
        if (e == event) return true;
    return false;
}

// minidlna as server_launch.h starts it, on the interface the renderer is
// reached on (gmediarender is on the veth end vA).
bool start_server(const std::string &dir, const char *interface) {
    if (!write_media_library(dir)) return false;
    g_mkdir_with_parents((dir + "/db").c_str(), 0700);
    const std::string conf =
        "media_dir=A," + dir + "/media\ndb_dir=" + dir + "/db\nlog_dir=" + dir +
        "/db\nport=8200\nnetwork_interface=" + interface +
        "\nfriendly_name=Töne Library\nuuid=" + std::string(kServerUdn).substr(5) +
        "\ninotify=no\nnotify_interval=30\n";
    if (!g_file_set_contents((dir + "/minidlna.conf").c_str(), conf.c_str(), -1, nullptr))
        return false;
    if (!g_server->start({"/usr/sbin/minidlnad", "-S", "-f", dir + "/minidlna.conf", "-P",
                          dir + "/db/minidlna.pid"},
                         {}, {}, dir + "/minidlna.log"))
        return false;
    // The library is scanned at start; its items are there once it says so.
    return spin_until(
        [&] {
            gchar *log = nullptr;
            g_file_get_contents((dir + "/db/minidlna.log").c_str(), &log, nullptr, nullptr);
            const bool done =
                log != nullptr && std::string(log).find(" finished (") != std::string::npos;
            g_free(log);
            return done;
        },
        15000);
}

struct page_seen {
    bool done = false;
    int status = 1;
    std::vector<std::string> titles, ids, didl;
};
void on_page(void *user, int status, const rendercli_server_page *page) {
    auto *seen = static_cast<page_seen *>(user);
    seen->done = true;
    seen->status = status;
    for (size_t i = 0; status == 0 && i < page->count; ++i) {
        seen->titles.push_back(page->objects[i].title ? page->objects[i].title : "");
        seen->ids.push_back(page->objects[i].id);
        seen->didl.push_back(page->objects[i].didl ? page->objects[i].didl : "");
    }
}

struct play_seen {
    bool done = false;
    int status = 1;
    std::string uri, reason;
    size_t length = 0;
    bool gapless = false;
};
void on_play(void *user, int status, const rendercli_server_play_report *r) {
    auto *seen = static_cast<play_seen *>(user);
    seen->done = true;
    seen->status = status;
    if (r == nullptr) return;
    seen->uri = r->uri;
    seen->reason = r->reason;
    seen->length = r->queue_length;
    seen->gapless = r->gapless;
    note("play " + std::string(r->title ? r->title : "") + " at " + std::to_string(r->position));
}
void on_progress(void *, const rendercli_server_play_report *r) {
    note(r == nullptr ? std::string("queue end")
                      : "progress " + std::string(r->title ? r->title : "") + " at " +
                            std::to_string(r->position));
}
void ev_state(void *, rendercli_app_renderer *, rendercli_app_transport_state state) {
    note(std::string("state ") + rendercli_app_state_name(state));
}
void ev_media(void *, rendercli_app_renderer *, const rendercli_app_media_info *info) {
    if (info->title != nullptr) note(std::string("media ") + info->title);
}

void ev_next(void *, rendercli_app_renderer *, const rendercli_app_media_info *info,
             const char *uri) {
    note(std::string("next ") + (info != nullptr && info->title != nullptr ? info->title : "none") +
         " " + (uri != nullptr ? uri : "(no uri)"));
}

class ServersInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_r = new chosen_renderer;
        ASSERT_TRUE(g_r->start("rendercli-servers-interop", "Servers Renderer",
                               "uuid:3a9e1c7b-5d2f-4e8a-b6c4-1f0d9e8c7b6a"))
            << "the renderer did not start; log in " << g_r->dir;
        g_server = new child_process;
        g_server_dir = make_temp_dir("rendercli-servers-minidlna");
        ASSERT_TRUE(start_server(g_server_dir, g_r->rygel ? "lo" : "vA"))
            << "minidlna did not start; its files in " << g_server_dir;
    }
    static void TearDownTestSuite() {
        if (g_server) g_server->stop(SIGTERM, 5000);
        delete g_server;
        g_server = nullptr;
        if (g_r) g_r->stop();
        delete g_r;
        g_r = nullptr;
    }
    void SetUp() override {
        events().clear();
        g_start_ms = now_ms();
        std::string why;
        ASSERT_TRUE(app_.start(g_r->udn, why)) << why << "; renderer log in " << g_r->dir;
        renderer_ = app_.renderer();
        rendercli_app_events ev{};
        ev.transport_state = ev_state;
        ev.media_info = ev_media;
        ev.next_track = ev_next;
        ASSERT_EQ(rendercli_app_watch(renderer_, &ev, nullptr), 0);
        rendercli_server_callbacks callbacks{};
        ASSERT_EQ(rendercli_servers_watch(&callbacks, nullptr), 0);
        ASSERT_TRUE(
            spin_until([this] { return (server_ = rendercli_server_find(kServerUdn)); }, 15000))
            << "minidlna was not found";
        EXPECT_STREQ(rendercli_server_info_of(server_)->name, "Töne Library");
    }
    void TearDown() override { app_.stop(); }

    page_seen browse_all_music() {
        page_seen seen;
        EXPECT_EQ(rendercli_server_browse(server_, kAllMusic, RENDERCLI_BROWSE_CHILDREN, nullptr, 0,
                                          0, "+dc:title", on_page, &seen),
                  0);
        EXPECT_TRUE(spin_until([&] { return seen.done; }, 10000));
        return seen;
    }

    app_case app_;
    rendercli_app_renderer *renderer_ = nullptr;
    rendercli_server *server_ = nullptr;
};

// The library's tracks, names intact; one of them played with the server's
// own metadata, which the renderer then reports as what it plays.
TEST_F(ServersInterop, AnItemPlaysWithTheServersOwnMetadata) {
    const page_seen all = browse_all_music();
    ASSERT_EQ(all.status, 0);
    ASSERT_EQ(all.titles, (std::vector<std::string>{"Tone & <B>", "Tone A"}));
    EXPECT_NE(all.didl[0].find("<dc:title>Tone &amp; &lt;B&gt;</dc:title>"), std::string::npos)
        << all.didl[0];
    play_seen played;
    ASSERT_EQ(rendercli_server_play(renderer_, server_, all.ids[0].c_str(), 0, on_play, on_progress,
                                    &played),
              0);
    ASSERT_TRUE(spin_until([&] { return played.done; }, 20000));
    ASSERT_EQ(played.status, 0) << rendercli_strerror(played.status);
    printf("res %s: %s\n", played.uri.c_str(), played.reason.c_str());
    EXPECT_EQ(played.length, 1u);
    EXPECT_EQ(played.reason, "the renderer accepts its type");
    EXPECT_TRUE(spin_until([] { return saw("state PLAYING") && saw("media Tone & <B>"); }, 10000));
    EXPECT_FALSE(saw("queue end"));  // one item has no queue
}

struct text_seen {
    bool done = false;
    int status = 1;
    std::string text;
};
void on_text(void *user, int status, const char *text) {
    auto *seen = static_cast<text_seen *>(user);
    seen->done = true;
    seen->status = status;
    seen->text = text != nullptr ? text : "";
}

// Search as minidlna offers it: its capabilities, then every audio item
// of the library sorted by title, in pages of one.
TEST_F(ServersInterop, SearchFindsTheTracksPageByPage) {
    text_seen search_caps, sort_caps;
    ASSERT_EQ(rendercli_server_search_capabilities(server_, on_text, &search_caps), 0);
    ASSERT_EQ(rendercli_server_sort_capabilities(server_, on_text, &sort_caps), 0);
    ASSERT_TRUE(spin_until([&] { return search_caps.done && sort_caps.done; }, 10000));
    printf("search: %s\nsort: %s\n", search_caps.text.c_str(), sort_caps.text.c_str());
    EXPECT_EQ(search_caps.status, 0);
    EXPECT_NE(search_caps.text.find("upnp:class"), std::string::npos);
    EXPECT_NE(sort_caps.text.find("dc:title"), std::string::npos);
    const char *criteria = "upnp:class derivedfrom \"object.item.audioItem\"";
    // minidlna 1.3 refuses the first Search after it starts (708, whatever
    // the criteria) and takes every later one: the first is spent.
    page_seen spent;
    ASSERT_EQ(
        rendercli_server_search(server_, "0", criteria, nullptr, 0, 1, nullptr, on_page, &spent),
        0);
    ASSERT_TRUE(spin_until([&] { return spent.done; }, 10000));
    printf("first search: %d\n", spent.status);
    std::vector<std::string> titles;
    for (unsigned long start = 0; start < 2; ++start) {
        page_seen page;
        ASSERT_EQ(rendercli_server_search(server_, "0", criteria, nullptr, start, 1, "+dc:title",
                                          on_page, &page),
                  0);
        ASSERT_TRUE(spin_until([&] { return page.done; }, 10000));
        ASSERT_EQ(page.status, 0) << rendercli_strerror(page.status);
        ASSERT_EQ(page.titles.size(), 1u);
        titles.push_back(page.titles[0]);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Tone & <B>", "Tone A"}));
}

// The container as a queue: the first track plays, the second is handed
// over ahead (both renderers offer SetNextAVTransportURI), and the
// renderer's own events move the queue on and then end it.
TEST_F(ServersInterop, AContainerPlaysAsAQueueToItsEnd) {
    play_seen played;
    ASSERT_EQ(
        rendercli_server_play(renderer_, server_, kAllMusic, 0, on_play, on_progress, &played), 0);
    ASSERT_TRUE(spin_until([&] { return played.done; }, 20000));
    ASSERT_EQ(played.status, 0) << rendercli_strerror(played.status);
    EXPECT_EQ(played.length, 2u);
    EXPECT_TRUE(played.gapless);
    // Two tones of two seconds each.
    EXPECT_TRUE(spin_until([] { return saw("queue end"); }, 20000));
    size_t progress = 0;
    for (const auto &e : events()) progress += e.rfind("progress ", 0) == 0;
    EXPECT_EQ(progress, 1u);
    EXPECT_TRUE(saw("progress Tone A at 1") || saw("progress Tone & <B> at 1"));
}

}  // namespace
