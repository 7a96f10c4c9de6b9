/*
 * The corpus of renderer texts in tests/data/renderers: what real devices
 * and stacks send, each file with its source, the text as the GUPnP adapter
 * hands it to the library, and the callbacks it must produce, in order.
 * Every file is one test case; a new capture is a new file, no code.
 *
 * A file holds header lines, then a line "value" and the text to its end
 * (the trailing newline is not part of it):
 *
 *   # where the text comes from
 *   service AVTransport | RenderingControl | ConnectionManager | GetMediaInfo
 *   variable NAME           the evented variable (not for GetMediaInfo)
 *   value-file NAME         instead of "value": a file of tests/data
 *   observe next            the next track is recorded too, as
 *                           "next CLASS T|A|AL|ART|G URI" ("next none URI")
 *   expect KIND REST        one callback: "state PLAYING", "media 0 T|A|...",
 *                           "value VOLUME 30", "event SID VARIABLE TEXT", ...
 *   expect-app KIND REST    what the application interface (rendercli_app.h)
 *                           hands out for the same text, in order: "media
 *                           CLASS T|A|AL|ART|G" (an event's media_info, or
 *                           the GetMediaInfo completion), "next CLASS
 *                           T|A|AL|ART|G URI" ("next none URI")
 *
 * In expectations "\n", "\t" and "\\" stand for a line feed, a tab and a
 * backslash. GetMediaInfo texts are delivered as the CurrentURIMetaData of
 * a reply. Files with expect-app lines are also run through the
 * application interface.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include "core_fixture.h"
#include "rendercli_app.h"
#include "rendercli_next/next_track.h"

namespace {

using Log = std::vector<std::string>;

constexpr const char *kUdn = rctest::kOneUdn;
const std::string kCorpus = std::string(RC_TEST_DATA_DIR) + "/renderers";

struct corpus_case {
    std::string file;
    std::string service;
    std::string variable;
    std::string value;
    Log expected;  // with the UDN in place
    Log expected_app;
    bool observe_next = false;
};

std::string text_or_null(const char *text) { return text ? text : "(null)"; }

void record_next(const char *udn, const next_track_fields *n) {
    std::string line = "next " + text_or_null(udn) + " ";
    if (n->fields > 0)
        line += std::to_string(n->media_class) + " " + text_or_null(n->title) + "|" +
                text_or_null(n->artist) + "|" + text_or_null(n->album) + "|" +
                text_or_null(n->album_art_uri) + "|" + text_or_null(n->genre);
    else
        line += "none";
    rctest::recorder().log.push_back(line + " " + text_or_null(n->uri));
}

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An expectation with its escapes (\n, \t, \\) replaced.
std::string unescaped(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "KIND REST" as the recorder writes it: the UDN follows the kind.
std::string with_udn(const std::string &expectation) {
    const size_t blank = expectation.find(' ');
    if (blank == std::string::npos) return expectation + " " + kUdn;
    return expectation.substr(0, blank) + " " + kUdn + expectation.substr(blank);
}

corpus_case load(const std::string &file) {
    corpus_case c;
    c.file = file;
    std::istringstream in(read_all(kCorpus + "/" + file));
    std::string line;
    while (std::getline(in, line)) {
        if (line == "value") {
            std::ostringstream rest;
            rest << in.rdbuf();
            c.value = rest.str();
            break;
        }
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "service")
            c.service = arg;
        else if (key == "variable")
            c.variable = arg;
        else if (key == "value-file")
            c.value = rctest::data_file(arg.c_str());
        else if (key == "expect")
            c.expected.push_back(with_udn(unescaped(arg)));
        else if (key == "expect-app")
            c.expected_app.push_back(unescaped(arg));
        else if (key == "observe")
            c.observe_next = arg == "next";
    }
    while (!c.value.empty() && (c.value.back() == '\n' || c.value.back() == '\r'))
        c.value.pop_back();
    return c;
}

std::vector<std::string> corpus_files() {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(kCorpus))
        if (entry.path().extension() == ".txt") files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> app_corpus_files() {
    std::vector<std::string> files;
    for (const std::string &file : corpus_files())
        if (!load(file).expected_app.empty()) files.push_back(file);
    return files;
}

const char *service_id(const std::string &service) {
    if (service == "AVTransport") return rctest::kAvtSid;
    if (service == "RenderingControl") return rctest::kRcsSid;
    if (service == "ConnectionManager") return rctest::kCmSid;
    return nullptr;
}

class RendererCorpusTest : public rctest::OneRendererTest,
                           public ::testing::WithParamInterface<std::string> {};

TEST_P(RendererCorpusTest, GivesItsCallbacks) {
    const corpus_case c = load(GetParam());
    ASSERT_FALSE(c.value.empty()) << "no value in " << c.file;
    ASSERT_FALSE(c.expected.empty()) << "no expectation in " << c.file;
    if (c.service == "GetMediaInfo") {
        ASSERT_EQ(rendercli_get_media_info(rctest::owner(1), kUdn, "0", 7), 0);
        std::string metadata = c.value;
        const char *results[] = {"CurrentURIMetaData", metadata.c_str(), nullptr};
        sd_complete_last(0, results);
    } else {
        const char *sid = service_id(c.service);
        ASSERT_NE(sid, nullptr) << "unknown service " << c.service;
        ASSERT_FALSE(c.variable.empty());
        if (c.observe_next) rc_set_next_track_observer(record_next);
        sd_event(device, sid, c.variable.c_str(), c.value.c_str());
        rc_set_next_track_observer(nullptr);
    }
    EXPECT_EQ(take(), c.expected);
}

// ---- the same texts through the application interface ----

Log &app_log() {
    static Log log;
    return log;
}
std::string media_line(const rendercli_app_media_info *m) {
    return std::to_string(m->media_class) + " " + text_or_null(m->title) + "|" +
           text_or_null(m->artist) + "|" + text_or_null(m->album) + "|" +
           text_or_null(m->album_art_uri) + "|" + text_or_null(m->genre);
}
void app_media_event(void *, rendercli_app_renderer *, const rendercli_app_media_info *m) {
    app_log().push_back("media " + media_line(m));
}
void app_next_event(void *, rendercli_app_renderer *, const rendercli_app_media_info *m,
                    const char *uri) {
    app_log().push_back("next " + (m != nullptr ? media_line(m) : "none") + " " +
                        text_or_null(uri));
}
void app_media_done(void *, int status, const rendercli_app_media_info *m) {
    app_log().push_back(status == 0 ? "media " + media_line(m)
                                    : "status " + std::to_string(status));
}

class AppCorpusTest : public rctest::CoreTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        app_log().clear();
        ASSERT_EQ(rendercli_app_init(nullptr, nullptr), 0);
        device_ = sd_device_new();
        sd_announce(device_, kUdn, "R", "http://192.0.2.10:49152/d.xml", nullptr);
        renderer_ = rendercli_app_find(kUdn);
        ASSERT_NE(renderer_, nullptr);
        rendercli_app_events events{};
        events.media_info = app_media_event;
        events.next_track = app_next_event;
        ASSERT_EQ(rendercli_app_watch(renderer_, &events, nullptr), 0);
    }
    void TearDown() override {
        sd_lose(device_);
        rendercli_app_deinit(nullptr);
        CoreTest::TearDown();
    }
    void *device_ = nullptr;
    rendercli_app_renderer *renderer_ = nullptr;
};

TEST_P(AppCorpusTest, HandsOutItsValues) {
    const corpus_case c = load(GetParam());
    if (c.service == "GetMediaInfo") {
        ASSERT_EQ(rendercli_app_get_media_info(renderer_, app_media_done, nullptr), 0);
        std::string metadata = c.value;
        const char *results[] = {"CurrentURIMetaData", metadata.c_str(), nullptr};
        sd_complete_last(0, results);
    } else {
        const char *sid = service_id(c.service);
        ASSERT_NE(sid, nullptr) << "unknown service " << c.service;
        sd_event(device_, sid, c.variable.c_str(), c.value.c_str());
    }
    EXPECT_EQ(app_log(), c.expected_app);
}

INSTANTIATE_TEST_SUITE_P(Texts, AppCorpusTest, ::testing::ValuesIn(app_corpus_files()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param.substr(0, info.param.rfind('.'));
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

std::string case_name(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = info.param.substr(0, info.param.rfind('.'));
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Texts, RendererCorpusTest, ::testing::ValuesIn(corpus_files()), case_name);

}  // namespace
