/*
 * Media servers through the application interface (rendercli_servers.h)
 * on the stack double and the virtual clock: servers found, lost and
 * evented; Browse and Search with their arguments and their own outcomes;
 * the real captures of tests/data/media_servers read into the public
 * records; an item and a container played on a renderer, the res chosen
 * against real renderers' sink lists; and hostile servers held to the
 * header's bounds.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "rendercli_app.h"
#include "rendercli_content/didl_objects.h"
#include "rendercli_servers.h"

// The platform's deferral, played by the test (as in the application
// suite): kept, and run by settle().
static void (*g_deferred)(void) = nullptr;
extern "C" void rc_app_defer_platform(void (*run)(void)) { g_deferred = run; }

namespace {

constexpr const char *kRendererUdn = "uuid:renderer-1";
constexpr const char *kServerUdn = "uuid:server-1";
constexpr const char kAvt[] = "urn:upnp-org:serviceId:AVTransport";
const std::string kTexts = std::string(RC_TEST_DATA_DIR) + "/media_servers";

std::string s(const char *t) { return t ? t : "(null)"; }

void drain() {
    while (g_deferred != nullptr) {
        void (*run)(void) = g_deferred;
        g_deferred = nullptr;
        run();
    }
}

struct Log {
    std::vector<std::string> lines;
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};
Log &seen_log() {
    static Log l;
    return l;
}
using Lines = std::vector<std::string>;

void on_found(void *, rendercli_server *server, const rendercli_server_info *info) {
    seen_log().lines.push_back(
        "found " + s(info->udn) + " " + s(info->name) + " " + s(info->model_name) + " " +
        s(info->icon_url) + (rendercli_server_find(info->udn) == server ? " listed" : " unlisted"));
}
void on_lost(void *, rendercli_server *server) {
    seen_log().lines.push_back("lost " + s(rendercli_server_info_of(server)->udn));
}
void on_update(void *, rendercli_server *, const rendercli_server_update *u) {
    seen_log().lines.push_back("update " + std::to_string(u->system_update_id) + " " +
                               s(u->container_update_ids));
}

void line(std::string *out, const char *indent, const char *key, const char *value) {
    if (value != nullptr) *out += std::string(indent) + key + ": " + value + "\n";
}
void number(std::string *out, const char *indent, const char *key, long long value) {
    if (value != -1) *out += std::string(indent) + key + ": " + std::to_string(value) + "\n";
}

// The objects in the form of the .expect files beside the captures.
std::string render(const rendercli_server_page &page) {
    std::string out;
    for (size_t i = 0; i < page.count; ++i) {
        const rendercli_object &o = page.objects[i];
        out += std::string("object: ") + (o.is_container ? "container" : "item") + "\n";
        line(&out, "  ", "id", *o.id ? o.id : nullptr);
        line(&out, "  ", "parent", o.parent_id);
        line(&out, "  ", "ref", o.ref_id);
        if (o.is_container) number(&out, "  ", "children", o.child_count);
        line(&out, "  ", "title", o.title);
        line(&out, "  ", "creator", o.creator);
        line(&out, "  ", "artist", o.artist);
        line(&out, "  ", "album", o.album);
        line(&out, "  ", "genre", o.genre);
        number(&out, "  ", "track", o.track_number);
        line(&out, "  ", "date", o.date);
        line(&out, "  ", "album_art", o.album_art_uri);
        line(&out, "  ", "class", o.upnp_class);
        for (size_t k = 0; k < o.res_count; ++k) {
            const rendercli_res &r = o.res[k];
            out += std::string("  res: ") + r.uri + "\n";
            line(&out, "    ", "protocol_info", r.protocol_info);
            number(&out, "    ", "size", r.size);
            line(&out, "    ", "duration", r.duration);
            number(&out, "    ", "bitrate", r.bitrate);
            number(&out, "    ", "sample_frequency", r.sample_frequency);
            number(&out, "    ", "channels", r.nr_audio_channels);
            line(&out, "    ", "resolution", r.resolution);
        }
    }
    return out;
}

// What a page callback saw, kept past the call.
struct PageSeen {
    int calls = 0;
    int status = 1;
    std::string rendered;
    std::vector<std::string> didl;  // each object's own document
    std::vector<std::string> restricted;
    unsigned long returned = 0, total = 0, update = 0;
    size_t count = 0;
    bool cut = false;
};
void on_page(void *user, int status, const rendercli_server_page *page) {
    auto *seen = static_cast<PageSeen *>(user);
    ++seen->calls;
    seen->status = status;
    if (status != 0) {
        EXPECT_EQ(page, nullptr);
        return;
    }
    seen->rendered = render(*page);
    seen->count = page->count;
    seen->returned = page->number_returned;
    seen->total = page->total_matches;
    seen->update = page->update_id;
    seen->cut = page->cut;
    for (size_t i = 0; i < page->count; ++i) {
        seen->didl.push_back(s(page->objects[i].didl));
        seen->restricted.push_back(page->objects[i].restricted ? "1" : "0");
    }
}

struct TextSeen {
    int calls = 0;
    int status = 1;
    std::string text;
};
void on_text(void *user, int status, const char *text) {
    auto *seen = static_cast<TextSeen *>(user);
    ++seen->calls;
    seen->status = status;
    seen->text = s(text);
}

void on_play(void *, int status, const rendercli_server_play_report *r) {
    if (r == nullptr) {
        seen_log().lines.push_back("play " + std::to_string(status));
        return;
    }
    seen_log().lines.push_back(
        "play " + std::to_string(status) + " " + s(r->object_id) + " " + s(r->title) + " " +
        s(r->uri) + " res " + std::to_string(r->res_index) + " match " + std::to_string(r->match) +
        " at " + std::to_string(r->position) + "/" + std::to_string(r->queue_length) +
        (r->gapless ? " gapless" : "") + (r->queue_cut ? " cut" : ""));
}
void on_progress(void *, const rendercli_server_play_report *r) {
    seen_log().lines.push_back(r == nullptr ? std::string("progress end")
                                            : "progress " + s(r->object_id) + " at " +
                                                  std::to_string(r->position) + "/" +
                                                  std::to_string(r->queue_length));
}

// The escaped-once form in which the stack hands values over.
std::string escaped(const std::string &text) { return rctest::escaped(text); }

// An AVTransport LastChange of one instance, as the stack hands it over.
std::string lastchange(const std::string &inner) {
    return escaped(
        "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">" + inner +
        "</InstanceID></Event>");
}

const char kOpen[] = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                     "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";

std::string track(const std::string &id, const std::string &title, const std::string &res) {
    return "<item id=\"" + id + "\" parentID=\"c\" restricted=\"1\"><dc:title>" + title +
           "</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>" + res + "</item>";
}
std::string mp3_res(const std::string &uri) {
    return "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3\">" + uri + "</res>";
}

class ServersTest : public rctest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        seen_log().take();
        rendercli_app_callbacks cb{};
        ASSERT_EQ(rendercli_app_init(&cb, nullptr), 0);
        device_ = sd_device_new();
        sd_announce(device_, kRendererUdn, "Living Room", "http://192.0.2.10:49152/d.xml", nullptr);
        renderer_ = rendercli_app_find(kRendererUdn);
        ASSERT_NE(renderer_, nullptr);
        rendercli_server_callbacks callbacks{on_found, on_lost, on_update};
        ASSERT_EQ(rendercli_servers_watch(&callbacks, nullptr), 0);
        stack_server_ = sd_server_new();
        ASSERT_EQ(sd_server_announce_named(stack_server_, kServerUdn, "Music & <Films>"), 1);
        server_ = rendercli_server_find(kServerUdn);
        ASSERT_NE(server_, nullptr);
        seen_log().take();
    }
    void TearDown() override {
        rendercli_app_deinit(nullptr);
        seen_log().take();
        g_deferred = nullptr;
        CoreTest::TearDown();
    }

    // Completes the scripted server actions and the deferred sends, until
    // nothing more moves.
    void settle() {
        for (int round = 0; round < 100; ++round) {
            drain();
            if (sd_server_answer() == 0) break;
        }
        drain();
    }
    // The index of the latest action of this name, or -1.
    long last_action(const char *name) const {
        for (size_t i = sd_action_count(); i-- > 0;)
            if (std::string(sd_action_name(i)) == name) return static_cast<long>(i);
        return -1;
    }
    size_t count_actions(const char *name) const {
        size_t n = 0;
        for (size_t i = 0; i < sd_action_count(); ++i)
            if (std::string(sd_action_name(i)) == name) ++n;
        return n;
    }
    void complete_action(const char *name, int error, const char *const *results = nullptr) {
        const long index = last_action(name);
        ASSERT_GE(index, 0) << name;
        ASSERT_FALSE(sd_action_at(static_cast<size_t>(index))->completed) << name;
        sd_complete(static_cast<size_t>(index), error, results);
        drain();
    }
    std::vector<std::string> renderer_actions() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < sd_action_count(); ++i)
            if (!sd_action_at(i)->on_server) out.push_back(sd_action_name(i));
        return out;
    }
    // A Browse answer of a DIDL-Lite body (after kOpen) for this object.
    void script_browse(const char *object_id, const char *flag, const std::string &body,
                       const char *returned, const char *total, const char *start = nullptr) {
        const std::string result = escaped(std::string(kOpen) + body + "</DIDL-Lite>");
        std::vector<const char *> match = {"ObjectID", object_id, "BrowseFlag", flag};
        if (start != nullptr) {
            match.push_back("StartingIndex");
            match.push_back(start);
        }
        match.push_back(nullptr);
        const char *results[] = {"Result",       result.c_str(), "NumberReturned", returned,
                                 "TotalMatches", total,          "UpdateID",       "7",
                                 nullptr};
        sd_server_script(stack_server_, "Browse", match.data(), 0, results);
    }
    void answer_sink(const std::string &sink) {
        const std::string value = escaped(sink);
        const char *results[] = {"Source", "", "Sink", value.c_str(), nullptr};
        complete_action("GetProtocolInfo", 0, results);
    }
    void renderer_offers_next() {
        const char *actions[] = {"SetAVTransportURI",
                                 "SetNextAVTransportURI",
                                 "Play",
                                 "Stop",
                                 "GetProtocolInfo",
                                 nullptr};
        sd_device_set_actions(device_, actions);
    }

    void *device_ = nullptr;
    rendercli_app_renderer *renderer_ = nullptr;
    void *stack_server_ = nullptr;
    rendercli_server *server_ = nullptr;
};

TEST_F(ServersTest, ServersAreFoundUpdatedAndLost) {
    // The fixture's server: its name with markup characters intact.
    const rendercli_server_info *info = rendercli_server_info_of(server_);
    EXPECT_STREQ(info->name, "Music & <Films>");
    EXPECT_STREQ(info->location, "http://192.0.2.20:8200/rootDesc.xml");
    EXPECT_EQ(rendercli_server_at(0), server_);
    EXPECT_EQ(rendercli_server_at(1), nullptr);

    UpnpapiCliServerDesc desc{};
    desc.udn = "uuid:server-2";
    desc.friendly_name = "Zürich \"Büro\" 'NAS'";
    desc.model_name = "NAS-1";
    desc.icon_url = "http://192.0.2.21/icon.png";
    desc.location = "http://192.0.2.21/d.xml";
    void *second = sd_server_new();
    ASSERT_EQ(sd_server_announce(second, &desc), 1);
    // The same server under another handle of the stack: one handle per UDN.
    sd_server_announce(sd_server_new(), &desc);
    EXPECT_EQ(seen_log().take(), (Lines{"found uuid:server-2 Zürich \"Büro\" 'NAS' NAS-1 "
                                        "http://192.0.2.21/icon.png listed"}));
    EXPECT_EQ(rendercli_server_at(1), rendercli_server_find("uuid:server-2"));

    sd_server_event(stack_server_, "SystemUpdateID", "42");
    sd_server_event(stack_server_, "ContainerUpdateIDs", "1$4,9,64,3");
    sd_server_event(stack_server_, "SystemUpdateID", "not a number");
    sd_server_event(stack_server_, "TransferIDs", "1");
    EXPECT_EQ(seen_log().take(), (Lines{"update 42 (null)", "update -1 1$4,9,64,3"}));

    // A call in flight on a server that goes completes first.
    PageSeen seen;
    ASSERT_EQ(rendercli_server_browse(server_, "0", RENDERCLI_BROWSE_CHILDREN, nullptr, 0, 0,
                                      nullptr, on_page, &seen),
              0);
    sd_server_lose(stack_server_);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.status, RENDERCLI_E_LOST);
    EXPECT_EQ(seen_log().take(), (Lines{"lost uuid:server-1"}));
    EXPECT_EQ(rendercli_server_find(kServerUdn), nullptr);
    EXPECT_EQ(rendercli_server_at(0), rendercli_server_find("uuid:server-2"));
    // Its late answer reaches nobody.
    sd_complete_outstanding(0);
    EXPECT_EQ(seen.calls, 1);
}

// A stop releases the servers without a lost callback and ends the watch;
// after a new start a new watch finds them again. Watching needs a start.
TEST_F(ServersTest, AStopEndsTheWatchAndANewStartWatchesAgain) {
    ASSERT_EQ(rendercli_app_shutdown(nullptr, nullptr), 0);
    EXPECT_EQ(rendercli_server_find(kServerUdn), nullptr);
    EXPECT_EQ(sd_servers_watched(), 0);
    rendercli_server_callbacks callbacks{on_found, on_lost, on_update};
    EXPECT_EQ(rendercli_servers_watch(&callbacks, nullptr), RENDERCLI_E_FAILED);
    sd_complete_outstanding(RENDERCLI_APP_E_CANCELLED);
    for (size_t i = 0; i < sd_stop_calls(); ++i)
        if (sd_stop_pending(i)) sd_finish_stop(i);

    ASSERT_EQ(rendercli_app_init(nullptr, nullptr), 0);
    ASSERT_EQ(rendercli_servers_watch(&callbacks, nullptr), 0);
    void *again = sd_server_new();
    ASSERT_EQ(sd_server_announce_named(again, kServerUdn, "Music & <Films>"), 1);
    EXPECT_EQ(seen_log().take(),
              (Lines{"found uuid:server-1 Music & <Films> (null) (null) listed"}));
    // NULL stops watching: the servers go, again without a lost callback.
    ASSERT_EQ(rendercli_servers_watch(nullptr, nullptr), 0);
    EXPECT_EQ(sd_servers_watched(), 0);
    EXPECT_EQ(rendercli_server_at(0), nullptr);
    EXPECT_EQ(seen_log().take(), Lines{});
}

// Each real capture, answered by the double as a server sends it, gives
// the public records its .expect file lists (the reader's own table).
class CapturedPages : public ServersTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CapturedPages, GiveTheirRecords) {
    const std::string name = GetParam();
    std::string expected;
    {
        std::ifstream in(kTexts + "/" + name + ".expect", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        expected = text.str();
    }
    ASSERT_EQ(sd_server_script_browse(stack_server_, "x", "BrowseDirectChildren", nullptr,
                                      (kTexts + "/" + name + ".didl").c_str(), "1000", "5"),
              0);
    PageSeen seen;
    ASSERT_EQ(rendercli_server_browse(server_, "x", RENDERCLI_BROWSE_CHILDREN, nullptr, 0, 0,
                                      nullptr, on_page, &seen),
              0);
    settle();
    ASSERT_EQ(seen.calls, 1);
    ASSERT_EQ(seen.status, 0);
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    while (!seen.rendered.empty() && seen.rendered.back() == '\n') seen.rendered.pop_back();
    EXPECT_EQ(seen.rendered, expected);
    EXPECT_EQ(seen.total, 1000u);
    EXPECT_EQ(seen.update, 5u);
    EXPECT_FALSE(seen.cut);
    // Each object's own document reads back as that object alone.
    for (const std::string &didl : seen.didl) {
        ASSERT_NE(didl, "(null)");
        const content::didl_result again = content::read_didl_objects(didl);
        EXPECT_TRUE(again.is_didl);
        EXPECT_EQ(again.objects.size(), 1u) << didl;
    }
}

std::vector<std::string> captures() {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(kTexts))
        if (entry.path().extension() == ".didl") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}
INSTANTIATE_TEST_SUITE_P(Captured, CapturedPages, ::testing::ValuesIn(captures()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string n = info.param;
                             std::replace_if(
                                 n.begin(), n.end(), [](char c) { return !isalnum(c); }, '_');
                             return n;
                         });

// The arguments each call sends, paging bounded by the header's page size.
TEST_F(ServersTest, CallsSendTheirArguments) {
    struct Row {
        const char *what;
        std::function<int()> call;
        std::vector<std::string> args;
    };
    PageSeen ignored;
    const std::vector<Row> rows = {
        {"children, a later page, the default count",
         [&] {
             return rendercli_server_browse(server_, "1$4", RENDERCLI_BROWSE_CHILDREN, nullptr, 400,
                                            0, "+dc:title", on_page, &ignored);
         },
         {"ObjectID=1$4", "BrowseFlag=BrowseDirectChildren", "Filter=*", "StartingIndex=400",
          "RequestedCount=200", "SortCriteria=+dc:title"}},
        {"a count past the bound asks for the bound",
         [&] {
             return rendercli_server_browse(server_, "0", RENDERCLI_BROWSE_CHILDREN, "dc:title", 0,
                                            100000, nullptr, on_page, &ignored);
         },
         {"ObjectID=0", "BrowseFlag=BrowseDirectChildren", "Filter=dc:title", "StartingIndex=0",
          "RequestedCount=200", "SortCriteria="}},
        {"metadata of one object",
         [&] {
             return rendercli_server_browse(server_, "a&b", RENDERCLI_BROWSE_METADATA, nullptr, 9,
                                            9, nullptr, on_page, &ignored);
         },
         {"ObjectID=a&b", "BrowseFlag=BrowseMetadata", "Filter=*", "StartingIndex=0",
          "RequestedCount=0", "SortCriteria="}},
        {"search",
         [&] {
             return rendercli_server_search(server_, "0",
                                            "upnp:class derivedfrom \"object.item.audioItem\"",
                                            nullptr, 10, 5, "-dc:date", on_page, &ignored);
         },
         {"ContainerID=0", "SearchCriteria=upnp:class derivedfrom \"object.item.audioItem\"",
          "Filter=*", "StartingIndex=10", "RequestedCount=5", "SortCriteria=-dc:date"}},
    };
    for (const Row &row : rows) {
        const size_t before = sd_action_count();
        ASSERT_EQ(row.call(), 0) << row.what;
        ASSERT_EQ(sd_action_count(), before + 1) << row.what;
        const sd_action *a = sd_last_action();
        EXPECT_TRUE(a->on_server) << row.what;
        std::vector<std::string> args;
        for (size_t i = 0; i < a->argc; ++i) args.push_back(s(a->names[i]) + "=" + s(a->values[i]));
        EXPECT_EQ(args, row.args) << row.what;
    }
    // Refusals: nothing sent, no callback.
    const size_t before = sd_action_count();
    EXPECT_EQ(rendercli_server_browse(nullptr, "0", 0, nullptr, 0, 0, nullptr, on_page, &ignored),
              RENDERCLI_E_NORENDERER);
    EXPECT_EQ(rendercli_server_browse(server_, "", 0, nullptr, 0, 0, nullptr, on_page, &ignored),
              RENDERCLI_E_INVALID);
    EXPECT_EQ(rendercli_server_browse(server_, "0", 2, nullptr, 0, 0, nullptr, on_page, &ignored),
              RENDERCLI_E_INVALID);
    EXPECT_EQ(
        rendercli_server_search(server_, "0", nullptr, nullptr, 0, 0, nullptr, on_page, &ignored),
        RENDERCLI_E_INVALID);
    EXPECT_EQ(sd_action_count(), before);
}

// Every outcome of a call: the server's answer, its fault, a reply without
// its result, no reply at all, a full server, and the stop.
TEST_F(ServersTest, EachCallHasItsOwnOutcome) {
    TextSeen search, sort, fault, empty;
    ASSERT_EQ(rendercli_server_search_capabilities(server_, on_text, &search), 0);
    ASSERT_EQ(rendercli_server_sort_capabilities(server_, on_text, &sort), 0);
    ASSERT_EQ(rendercli_server_sort_capabilities(server_, on_text, &fault), 0);
    ASSERT_EQ(rendercli_server_search_capabilities(server_, on_text, &empty), 0);
    const char *search_caps[] = {"SearchCaps", "dc:title,upnp:artist,@id", nullptr};
    const char *sort_caps[] = {"SortCaps", "dc:title,&quot;x&quot;", nullptr};
    const char *nothing[] = {"Other", "1", nullptr};
    sd_complete(sd_action_count() - 4, 0, search_caps);
    sd_complete(sd_action_count() - 3, 0, sort_caps);
    sd_complete(sd_action_count() - 2, 720, nullptr);
    sd_complete(sd_action_count() - 1, 0, nothing);
    EXPECT_EQ(search.status, 0);
    EXPECT_EQ(search.text, "dc:title,upnp:artist,@id");
    EXPECT_EQ(sort.text, "dc:title,\"x\"");  // unescaped once, as it came
    EXPECT_EQ(fault.status, 720);
    EXPECT_EQ(empty.status, RENDERCLI_E_NOVALUE);

    // No answer: the call's own time bound, and a late answer is dropped.
    PageSeen late;
    ASSERT_EQ(rendercli_server_browse(server_, "0", 0, nullptr, 0, 0, nullptr, on_page, &late), 0);
    const size_t index = sd_action_count() - 1;
    vclock_advance(RENDERCLI_SERVER_TIMEOUT_SECONDS - 1);
    EXPECT_EQ(late.calls, 0);
    vclock_advance(1);
    EXPECT_EQ(late.calls, 1);
    EXPECT_EQ(late.status, RENDERCLI_E_TIMEOUT);
    sd_complete(index, 0, nullptr);
    EXPECT_EQ(late.calls, 1);

    // The bound on calls in flight, then the stop ends them all.
    std::vector<PageSeen> waiting(RENDERCLI_SERVER_CALLS_MAX);
    for (auto &w : waiting)
        ASSERT_EQ(rendercli_server_browse(server_, "0", 0, nullptr, 0, 0, nullptr, on_page, &w), 0);
    PageSeen refused;
    EXPECT_EQ(rendercli_server_browse(server_, "0", 0, nullptr, 0, 0, nullptr, on_page, &refused),
              RENDERCLI_E_QUEUE_FULL);
    ASSERT_EQ(rendercli_app_shutdown(nullptr, nullptr), 0);
    for (const auto &w : waiting) {
        EXPECT_EQ(w.calls, 1);
        EXPECT_EQ(w.status, RENDERCLI_E_STOPPED);
    }
    EXPECT_EQ(refused.calls, 0);
    EXPECT_EQ(rendercli_server_find(kServerUdn), nullptr);
    EXPECT_EQ(seen_log().take(), Lines{});  // released without a lost callback
}

// Hostile replies cost no more than the bounds: a page of far more objects
// than asked, markup nested past the depth, a document past the size.
TEST_F(ServersTest, HostileRepliesStayWithinTheBounds) {
    std::string many;
    for (int i = 0; i < RENDERCLI_SERVER_PAGE_MAX * 5; ++i)
        many += track("t" + std::to_string(i), "T", mp3_res("http://192.0.2.20/t.mp3"));
    std::string deep = "<item id=\"deep\"><dc:title>Kept</dc:title>";
    for (int i = 0; i < 10000; ++i) deep += "<x>";
    std::string huge = track("big", std::string(RENDERCLI_SERVER_DIDL_MAX, 'a'), "");
    struct Row {
        const char *what;
        const std::string &body;
        int status;
        size_t count;
        bool cut;
    };
    const Row rows[] = {
        {"a billion matches on a page of a thousand", many, 0, RENDERCLI_SERVER_PAGE_MAX, true},
        {"nesting ten thousand deep", deep, 0, 1, true},
        {"a document past the size bound", huge, RENDERCLI_E_NOVALUE, 0, false},
    };
    for (const Row &row : rows) {
        const std::string id = row.what;
        script_browse(id.c_str(), "BrowseDirectChildren", row.body, "1000", "1000000000");
        PageSeen seen;
        ASSERT_EQ(
            rendercli_server_browse(server_, id.c_str(), 0, nullptr, 0, 0, nullptr, on_page, &seen),
            0);
        settle();
        ASSERT_EQ(seen.calls, 1) << row.what;
        EXPECT_EQ(seen.status, row.status) << row.what;
        EXPECT_EQ(seen.count, row.count) << row.what;
        EXPECT_EQ(seen.cut, row.cut) << row.what;
        if (row.status == 0) {
            EXPECT_EQ(seen.total, 1000000000u) << row.what;
        }
    }
}

// Playing an item: the res each real renderer's sink list takes, sent with
// the server's own DIDL-Lite of the item, then Play, then the one outcome.
TEST_F(ServersTest, AnItemPlaysTheResTheRendererAccepts) {
    // A server's original (local only), a WMA and an MP3 of it.
    const std::string item =
        "<item id=\"s&amp;1\" parentID=\"c\" restricted=\"1\"><dc:title>Song &quot;One&quot; "
        "&amp; Zwei</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
        "<res protocolInfo=\"internal:*:audio/mpeg:*\">file:///m/song.mp3</res>"
        "<res protocolInfo=\"http-get:*:audio/x-ms-wma:DLNA.ORG_PN=WMABASE\">"
        "http://192.0.2.20/s.wma</res>"
        "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3\">http://192.0.2.20/s.mp3"
        "</res></item>";
    struct Row {
        const char *what;
        std::string sink;
        std::string uri;
        size_t res;
        rendercli_res_match match;
    };
    const Row rows[] = {
        {"gmediarender's list names audio/mpeg, no WMA",
         rctest::data_file("gmediarender_sinkprotocolinfo.txt"), "http://192.0.2.20/s.mp3", 2,
         RENDERCLI_RES_TYPE},
        {"Rygel's list names the WMA profile", rctest::data_file("rygel_sinkprotocolinfo.txt"),
         "http://192.0.2.20/s.wma", 1, RENDERCLI_RES_PROFILE},
        {"an empty list: the first served over HTTP", "", "http://192.0.2.20/s.wma", 1,
         RENDERCLI_RES_FALLBACK},
    };
    script_browse("s&1", "BrowseMetadata", item, "1", "1");
    for (const Row &row : rows) {
        seen_log().take();
        const size_t first = sd_action_count();
        ASSERT_EQ(
            rendercli_server_play(renderer_, server_, "s&1", 0, on_play, on_progress, nullptr), 0);
        settle();
        answer_sink(row.sink);
        const long set = last_action("SetAVTransportURI");
        ASSERT_GE(set, static_cast<long>(first)) << row.what;
        EXPECT_EQ(s(sd_action_arg(set, "CurrentURI")), row.uri) << row.what;
        // The item's own element, entities as the server wrote them.
        const std::string meta = s(sd_action_arg(set, "CurrentURIMetaData"));
        EXPECT_EQ(meta, std::string(kOpen) + item + "</DIDL-Lite>") << row.what;
        complete_action("SetAVTransportURI", 0);
        complete_action("Play", 0);
        EXPECT_EQ(seen_log().take(), (Lines{"play 0 s&1 Song \"One\" & Zwei " + row.uri + " res " +
                                            std::to_string(row.res) + " match " +
                                            std::to_string(row.match) + " at 0/1"}))
            << row.what;
    }
    // No progress for one item: it had its outcome and nothing more.
    sd_event(device_, kAvt, "LastChange", lastchange("<TransportState val=\"STOPPED\"/>").c_str());
    EXPECT_EQ(seen_log().take(), Lines{});
    EXPECT_EQ(rendercli_server_queue_stop(renderer_), RENDERCLI_E_INVALID);
}

// The failures of a play, each its own single outcome.
TEST_F(ServersTest, APlayFailsOnce) {
    script_browse("none", "BrowseMetadata", "", "0", "0");
    script_browse(
        "local", "BrowseMetadata",
        track("local", "L", "<res protocolInfo=\"internal:*:audio/mpeg:*\">file:///a</res>"), "1",
        "1");
    script_browse("t", "BrowseMetadata", track("t", "T", mp3_res("http://192.0.2.20/t.mp3")), "1",
                  "1");
    struct Row {
        const char *what;
        const char *object;
        int sink_error;  // 0: answered empty; -1: never asked
        int set_error;
        Lines expected;
    };
    const Row rows[] = {
        {"no such object", "none", -1, 0, {"play -53"}},
        {"nothing served over HTTP", "local", 0, 0, {"play -53"}},
        {"the renderer refuses the URI", "t", 0, 714, {"play 714"}},
        {"no sink list: the fallback still plays",
         "t",
         401,
         0,
         {"play 0 t T http://192.0.2.20/t.mp3 res 0 match 3 at 0/1"}},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(
            rendercli_server_play(renderer_, server_, row.object, 0, on_play, on_progress, nullptr),
            0);
        settle();
        if (row.sink_error >= 0) {
            if (row.sink_error == 0)
                answer_sink("");
            else
                complete_action("GetProtocolInfo", row.sink_error);
        }
        if (row.expected[0] != "play -53") {
            complete_action("SetAVTransportURI", row.set_error);
            if (row.set_error == 0) complete_action("Play", 0);
        }
        EXPECT_EQ(seen_log().take(), row.expected) << row.what;
    }
    // Refusals.
    EXPECT_EQ(rendercli_server_play(nullptr, server_, "t", 0, on_play, nullptr, nullptr),
              RENDERCLI_E_NORENDERER);
    EXPECT_EQ(rendercli_server_play(renderer_, nullptr, "t", 0, on_play, nullptr, nullptr),
              RENDERCLI_E_NORENDERER);
    EXPECT_EQ(rendercli_server_play(renderer_, server_, "", 0, on_play, nullptr, nullptr),
              RENDERCLI_E_INVALID);
    EXPECT_EQ(rendercli_server_play(renderer_, server_, "t", 1, on_play, nullptr, nullptr),
              RENDERCLI_E_INVALID);
    EXPECT_EQ(seen_log().take(), Lines{});
}

std::string three_tracks() {
    return "<container id=\"sub\" parentID=\"c\" restricted=\"1\"><dc:title>Sub</dc:title>"
           "<upnp:class>object.container</upnp:class></container>" +
           track("a", "A", mp3_res("http://192.0.2.20/a.mp3")) +
           track("b", "B", mp3_res("http://192.0.2.20/b.mp3")) +
           track("c1", "C", mp3_res("http://192.0.2.20/c.mp3"));
}

void script_container(ServersTest *, void *server) {
    const char *match[] = {"ObjectID", "c", "BrowseFlag", "BrowseMetadata", nullptr};
    const std::string meta =
        escaped(std::string(kOpen) + "<container id=\"c\" parentID=\"0\" restricted=\"1\">"
                                     "<dc:title>Album</dc:title></container></DIDL-Lite>");
    const char *results[] = {"Result",   meta.c_str(), "NumberReturned", "1", "TotalMatches", "1",
                             "UpdateID", "1",          nullptr};
    sd_server_script(server, "Browse", match, 0, results);
}

// A container on a renderer with SetNextAVTransportURI: the first item
// plays, the next is set ahead, and the renderer's events move the queue.
TEST_F(ServersTest, AContainerPlaysAsAGaplessQueue) {
    renderer_offers_next();
    script_container(this, stack_server_);
    script_browse("c", "BrowseDirectChildren", three_tracks(), "4", "4", "0");
    ASSERT_EQ(rendercli_server_play(renderer_, server_, "c", 0, on_play, on_progress, nullptr), 0);
    settle();
    answer_sink("http-get:*:audio/mpeg:*");
    EXPECT_STREQ(sd_action_arg(last_action("SetAVTransportURI"), "CurrentURI"),
                 "http://192.0.2.20/a.mp3");
    complete_action("SetAVTransportURI", 0);
    complete_action("Play", 0);
    EXPECT_EQ(seen_log().take(),
              (Lines{"play 0 a A http://192.0.2.20/a.mp3 res 0 match 1 at 0/3 gapless"}));
    const long next = last_action("SetNextAVTransportURI");
    ASSERT_GE(next, 0);
    EXPECT_STREQ(sd_action_arg(next, "NextURI"), "http://192.0.2.20/b.mp3");
    EXPECT_NE(s(sd_action_arg(next, "NextURIMetaData")).find("<dc:title>B</dc:title>"),
              std::string::npos);

    // An event that names no next track before the renderer named ours
    // (one from before) moves nothing.
    const std::string none = lastchange("<NextAVTransportURI val=\"\"/>");
    sd_event(device_, kAvt, "LastChange", none.c_str());
    EXPECT_EQ(seen_log().take(), Lines{});
    // The renderer's event naming it comes before the action's outcome,
    // as gmediarender's does: it counts all the same.
    const std::string named = lastchange("<NextAVTransportURI val=\"http://192.0.2.20/b.mp3\"/>"
                                         "<TransportState val=\"PLAYING\"/>");
    sd_event(device_, kAvt, "LastChange", named.c_str());
    complete_action("SetNextAVTransportURI", 0);
    sd_event(device_, kAvt, "LastChange", none.c_str());
    EXPECT_EQ(seen_log().take(), (Lines{"progress b at 1/3"}));
    drain();
    EXPECT_STREQ(sd_action_arg(last_action("SetNextAVTransportURI"), "NextURI"),
                 "http://192.0.2.20/c.mp3");
    complete_action("SetNextAVTransportURI", 0);
    sd_event(device_, kAvt, "LastChange",
             lastchange("<NextAVTransportURI val=\"http://192.0.2.20/c.mp3\"/>").c_str());
    sd_event(device_, kAvt, "LastChange", none.c_str());
    EXPECT_EQ(seen_log().take(), (Lines{"progress c1 at 2/3"}));
    // The last item played out ends the queue.
    sd_event(device_, kAvt, "LastChange", lastchange("<TransportState val=\"PLAYING\"/>").c_str());
    sd_event(device_, kAvt, "LastChange", lastchange("<TransportState val=\"STOPPED\"/>").c_str());
    EXPECT_EQ(seen_log().take(), (Lines{"progress end"}));
    EXPECT_EQ(rendercli_server_queue_stop(renderer_), RENDERCLI_E_INVALID);
}

// Without SetNextAVTransportURI: a stop after playing sends the next item.
// A new play replaces the queue; the renderer's loss ends one.
TEST_F(ServersTest, AContainerPlaysItemByItemWithoutNext) {
    script_container(this, stack_server_);
    script_browse("c", "BrowseDirectChildren", three_tracks(), "4", "4", "0");
    ASSERT_EQ(rendercli_server_play(renderer_, server_, "c", 0, on_play, on_progress, nullptr), 0);
    settle();
    answer_sink("");
    complete_action("SetAVTransportURI", 0);
    complete_action("Play", 0);
    EXPECT_EQ(seen_log().take(),
              (Lines{"play 0 a A http://192.0.2.20/a.mp3 res 0 match 3 at 0/3"}));
    EXPECT_EQ(last_action("SetNextAVTransportURI"), -1);

    const std::string playing = lastchange("<TransportState val=\"PLAYING\"/>");
    const std::string stopped = lastchange("<TransportState val=\"STOPPED\"/>");
    // A stop that follows no play (the one SetAVTransportURI causes) is no
    // end of a track.
    const size_t sent = count_actions("SetAVTransportURI");
    sd_event(device_, kAvt, "LastChange", stopped.c_str());
    drain();
    EXPECT_EQ(count_actions("SetAVTransportURI"), sent);
    sd_event(device_, kAvt, "LastChange", playing.c_str());
    sd_event(device_, kAvt, "LastChange", stopped.c_str());
    drain();
    EXPECT_STREQ(sd_action_arg(last_action("SetAVTransportURI"), "CurrentURI"),
                 "http://192.0.2.20/b.mp3");
    complete_action("SetAVTransportURI", 0);
    complete_action("Play", 0);
    EXPECT_EQ(seen_log().take(), (Lines{"progress b at 1/3"}));

    // Another play on the renderer ends this queue first.
    script_browse("t", "BrowseMetadata", track("t", "T", mp3_res("http://192.0.2.20/t.mp3")), "1",
                  "1");
    ASSERT_EQ(rendercli_server_play(renderer_, server_, "t", 0, on_play, on_progress, nullptr), 0);
    EXPECT_EQ(seen_log().take(), (Lines{"progress end"}));
    // And the renderer's loss ends that play, once.
    sd_lose(device_);
    EXPECT_EQ(seen_log().take(), (Lines{"play -55"}));
    settle();
    EXPECT_EQ(seen_log().take(), Lines{});
}

// A hostile server's container: a billion matches, or no end at all, or no
// answer. The walk stops at its bounds and plays what it found, or fails
// once within its time.
TEST_F(ServersTest, AContainerWalkIsBounded) {
    script_container(this, stack_server_);
    std::string page;
    for (int i = 0; i < RENDERCLI_SERVER_PAGE_MAX; ++i)
        page += track("t" + std::to_string(i), "T", mp3_res("http://192.0.2.20/t.mp3"));
    // Every page answers the same full page and a billion matches.
    script_browse("c", "BrowseDirectChildren", page, "200", "1000000000");
    ASSERT_EQ(rendercli_server_play(renderer_, server_, "c", 0, on_play, on_progress, nullptr), 0);
    settle();
    size_t browses = 0;
    for (size_t i = 0; i < sd_action_count(); ++i)
        if (sd_action_at(i)->on_server) ++browses;
    // The item bound stops it before the page bound does.
    constexpr size_t kPages = RENDERCLI_SERVER_QUEUE_MAX / RENDERCLI_SERVER_PAGE_MAX;
    static_assert(kPages < RENDERCLI_SERVER_WALK_PAGES_MAX, "the item bound comes first");
    EXPECT_EQ(browses, 1 + kPages + 1);  // the metadata, the pages, one more found full
    answer_sink("");
    complete_action("SetAVTransportURI", 0);
    complete_action("Play", 0);
    EXPECT_EQ(seen_log().take(), (Lines{"play 0 t0 T http://192.0.2.20/t.mp3 res 0 match 3 at 0/" +
                                        std::to_string(RENDERCLI_SERVER_QUEUE_MAX) + " cut"}));
    ASSERT_EQ(rendercli_server_queue_stop(renderer_), 0);
    EXPECT_EQ(seen_log().take(), (Lines{"progress end"}));

    // An endless container of empty-handed pages that never say their end:
    // the page bound.
    sd_server_script(
        stack_server_, "Browse",
        std::vector<const char *>{"ObjectID", "e", "BrowseFlag", "BrowseDirectChildren", nullptr}
            .data(),
        0,
        std::vector<const char *>{
            "Result", "&lt;DIDL-Lite&gt;&lt;container id=&quot;x&quot;/&gt;&lt;/DIDL-Lite&gt;",
            "NumberReturned", "1", "TotalMatches", "0", "UpdateID", "1", nullptr}
            .data());
    const char *match_e[] = {"ObjectID", "e", "BrowseFlag", "BrowseMetadata", nullptr};
    const std::string meta_e = escaped("<DIDL-Lite><container id=\"e\"/></DIDL-Lite>");
    const char *result_e[] = {"Result", meta_e.c_str(), "NumberReturned", "1", nullptr};
    sd_server_script(stack_server_, "Browse", match_e, 0, result_e);
    const size_t before = sd_action_count();
    ASSERT_EQ(rendercli_server_play(renderer_, server_, "e", 0, on_play, on_progress, nullptr), 0);
    settle();
    EXPECT_EQ(sd_action_count() - before, 1u + RENDERCLI_SERVER_WALK_PAGES_MAX);
    EXPECT_EQ(seen_log().take(), (Lines{"play -53"}));  // nothing playable in it

    // A server that never answers: the play fails once, within the call's
    // time bound.
    ASSERT_EQ(rendercli_server_play(renderer_, server_, "silent", 0, on_play, on_progress, nullptr),
              0);
    vclock_advance(RENDERCLI_SERVER_TIMEOUT_SECONDS);
    EXPECT_EQ(seen_log().take(), (Lines{"play -54"}));
    vclock_advance(RENDERCLI_SERVER_WALK_SECONDS * 2);
    EXPECT_EQ(seen_log().take(), Lines{});
}

}  // namespace
