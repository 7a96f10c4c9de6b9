/*
 * The four query reporters: a success completes every pending InstanceID
 * "0" request of the renderer without a response call, before the data
 * callback runs, and the data callback comes even with nothing pending; a
 * failure reports the negated code to each request. GetMediaInfo treats a
 * positive error as success and metadata without a field as a plain
 * success with code 8; GetTransportInfo applies the state to the record.
 * The fixture's leak check shows that every decoded string, the album-art
 * URI included, is released after the callback.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using Log = std::vector<std::string>;
constexpr const char *kUdn = rctest::kOneUdn;
// No test here announces this UDN, so a report that names it runs without a renderer record and
// without a pending request.
constexpr const char kOtherUdn[] = "uuid:not-listed";

// Counts the whole request list, whatever the UDN or InstanceID. After two_pending() it gives 3,
// and 1 once the two "0" requests are completed.
size_t pending_count() {
    size_t n = 0;
    for (pending_request *r = rc_state().requests; r; r = r->next) ++n;
    return n;
}

// A media_info callback that notes how many requests were still pending
// when it ran, and what it was given.
size_t g_pending_at_media = 99;
std::string g_media_seen;
// A plain function that leaves its findings in globals, because it is stored directly in the
// callback table. It builds strings from title and album_art_uri without a null check, so the
// metadata used with it must contain both.
void media_noting_order(const char *udn, int media_class, const char *title, const char *,
                        const char *, const char *album_art_uri, const char *) {
    g_pending_at_media = pending_count();
    g_media_seen =
        std::string(udn) + " " + std::to_string(media_class) + " " + title + " " + album_art_uri;
}

class QueryReportersTest : public rctest::OneRendererTest {
protected:
    // Two owners waiting on the renderer with InstanceID "0", one with "1".
    void two_pending() {
        // rendercli_add_request fills both of these, but the tests judge the outcome by the log
        // and the request count, so the values are dropped.
        renderer_device *found = nullptr;
        pending_request *node = nullptr;
        ASSERT_EQ(rendercli_add_request(rctest::owner(1), kUdn, "0", 11, &found, &node), 0);
        ASSERT_EQ(rendercli_add_request(rctest::owner(2), kUdn, "0", 22, &found, &node), 0);
        ASSERT_EQ(rendercli_add_request(rctest::owner(3), kUdn, "1", 33, &found, &node), 0);
    }
    size_t pending() const { return pending_count(); }
    // The log expected after two_pending(): operation, error, owner, UDN and the number given to
    // rendercli_add_request. failed(-6, 501) is "response -6 501 1 <udn> 11", a newline, then the
    // same for owner 2 with 22. The text also fixes the order: owner 1 hears before owner 2. Owner
    // 3 must not appear, since its request has InstanceID "1".
    static std::string failed(int op, int error) {
        return "response " + std::to_string(op) + " " + std::to_string(error) + " 1 " + kUdn +
               " 11\nresponse " + std::to_string(op) + " " + std::to_string(error) + " 2 " + kUdn +
               " 22";
    }
    // Joins the lines recorded since the last take() with newlines, none at the end. Reading
    // empties the log, so a later call shows only what came after, and "" means that no recorded
    // callback ran.
    std::string lines() {
        std::string out;
        for (const std::string &l : take()) out += (out.empty() ? "" : "\n") + l;
        return out;
    }
};

TEST_F(QueryReportersTest, FailuresReportTheNegatedCodeToEachRequest) {
    // Readable on purpose: the negative error in its row must win over metadata that could have
    // been reported. The lambda captures it by reference, so it has to outlive the loop.
    char metadata[] = "&lt;dc:title&gt;Unused&lt;/dc:title&gt;";
    struct Row {
        const char *what;
        std::function<int()> report;
        int op;
        int error;
    };
    // Two kinds of failure are covered: a non-zero error with a usable value, and error 0 with the
    // value missing, which is -1 for mute and a null pointer for the texts. GetMediaInfo appears
    // with a negative error only, because a positive one is not a failure there.
    const std::vector<Row> rows = {
        {"volume error", [] { return rendercli_get_volume_response(501, kUdn, 35); }, -6, 501},
        {"mute error", [] { return rendercli_get_mute_response(402, kUdn, 1); }, -10, 402},
        {"mute without value", [] { return rendercli_get_mute_response(0, kUdn, -1); }, -10, 0},
        {"transport error",
         [] { return rendercli_get_transport_state_response(-52, kUdn, "PLAYING"); }, -11, -52},
        {"transport without text",
         [] { return rendercli_get_transport_state_response(0, kUdn, nullptr); }, -11, 0},
        {"media info negative error",
         [&] { return rendercli_get_media_info_response(-52, kUdn, metadata); }, -8, -52},
        {"media info without metadata",
         [] { return rendercli_get_media_info_response(0, kUdn, nullptr); }, -8, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        two_pending();
        // Set anew in each pass so that a reporter which cleared the flag on failure would be
        // caught by the check below.
        record->playing = 1;
        // The reporter returns 0 although the operation failed; the error reaches the owners
        // through their response calls alone.
        EXPECT_EQ(row.report(), 0);
        EXPECT_EQ(lines(), failed(row.op, row.error));
        EXPECT_EQ(pending(), 1u) << "the InstanceID \"1\" request stays";
        EXPECT_EQ(record->playing, 1) << "a failure changed the record";
        EXPECT_EQ(record->media_class, RENDERCLI_CLASS_NONE);
        // Removes the request left by owner 3. Otherwise the next two_pending() would add to it
        // and the count of 1 would no longer hold.
        ASSERT_EQ(rendercli_delete_request(rctest::owner(3)), 0);
    }
}

TEST_F(QueryReportersTest, ValuesCompleteRequestsSilentlyBeforeTheDataCallback) {
    // 99 can't be a real count here, so it shows a callback that never ran. Later rows start from
    // the 0 left by the repeated report, which also differs from the expected 1.
    size_t pending_at_callback = 99;
    rctest::recorder().on_value = [&](const char *, const char *, int) {
        pending_at_callback = pending();
    };
    struct Row {
        const char *what;
        std::function<int()> report;
        std::string value;
    };
    // Mute 0 is a value like any other and must be delivered; it is -1 that stands for a missing
    // one.
    const std::vector<Row> rows = {
        {"volume", [] { return rendercli_get_volume_response(0, kUdn, 35); }, "VOLUME 35"},
        {"mute", [] { return rendercli_get_mute_response(0, kUdn, 1); }, "MUTE 1"},
        {"mute off", [] { return rendercli_get_mute_response(0, kUdn, 0); }, "MUTE 0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        two_pending();
        EXPECT_EQ(row.report(), 0);
        // The log holds the value line and nothing else, which proves that the two completed
        // owners got no response call.
        EXPECT_EQ(lines(), std::string("value ") + kUdn + " " + row.value);
        EXPECT_EQ(pending_at_callback, 1u) << "requests not completed before the data callback";
        ASSERT_EQ(rendercli_delete_request(rctest::owner(3)), 0);

        // Nothing pending, or no renderer record: the value still arrives.
        EXPECT_EQ(row.report(), 0);
        EXPECT_EQ(lines(), std::string("value ") + kUdn + " " + row.value);
    }
    EXPECT_EQ(rendercli_get_volume_response(0, kOtherUdn, 7), 0);
    EXPECT_EQ(lines(), std::string("value ") + kOtherUdn + " VOLUME 7");
}

TEST_F(QueryReportersTest, MediaInfoDecodesAndReportsReadableText) {
    // The text is escaped twice, as DIDL inside a reply. One pass turns "&amp;amp;" into "&amp;"
    // within readable tags, and a second pass over the field gives "&", so the title becomes
    // "Simon & Garfunkel" and the URI "?w=1&h=2".
    char metadata[] =
        "&lt;DIDL-Lite&gt;&lt;item&gt;&lt;dc:title&gt;Simon &amp;amp; Garfunkel&lt;/dc:title&gt;"
        "&lt;upnp:albumArtURI&gt;http://192.0.2.20/a.jpg?w=1&amp;amp;h=2&lt;/upnp:albumArtURI&gt;"
        "&lt;/item&gt;&lt;/DIDL-Lite&gt;";
    // The reporter receives a writable buffer, so this copy is needed to show that decoding leaves
    // the caller's text as it was.
    const std::string before = metadata;
    const std::string media =
        std::string("media ") + kUdn +
        " 0 Simon & Garfunkel|(null)|(null)|http://192.0.2.20/a.jpg?w=1&h=2|(null)";
    two_pending();
    EXPECT_EQ(rendercli_get_media_info_response(0, kUdn, metadata), 0);
    EXPECT_EQ(lines(), media);
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(record->media_class, RENDERCLI_CLASS_AUDIO) << "no class text gives audio";
    EXPECT_EQ(std::string(metadata), before);
    ASSERT_EQ(rendercli_delete_request(rctest::owner(3)), 0);

    // A positive error is still a success and is handed back.
    two_pending();
    EXPECT_EQ(rendercli_get_media_info_response(501, kUdn, metadata), 501);
    EXPECT_EQ(lines(), media);
    EXPECT_EQ(pending(), 1u);
    ASSERT_EQ(rendercli_delete_request(rctest::owner(3)), 0);

    // A renderer without a record still hears of it.
    EXPECT_EQ(rendercli_get_media_info_response(0, kOtherUdn, metadata), 0);
    EXPECT_EQ(take().size(), 1u);
}

TEST_F(QueryReportersTest, MediaInfoCompletesRequestsBeforeItsCallback) {
    char metadata[] = "&lt;dc:title&gt;Bookends&lt;/dc:title&gt;"
                      "&lt;upnp:albumArtURI&gt;http://192.0.2.20/b.jpg&lt;/upnp:albumArtURI&gt;";
    // The callback table is handed over at start, so the library has to stop before it can run
    // with another one. The renderer record outlives the stop, and two_pending() can use it again.
    rendercli_deinit(nullptr);
    rendercli_callbacks table = rctest::recording_callbacks();
    table.media_info = media_noting_order;
    start(table);
    two_pending();
    EXPECT_EQ(rendercli_get_media_info_response(0, kUdn, metadata), 0);
    EXPECT_EQ(g_pending_at_media, 1u);
    EXPECT_EQ(g_media_seen, std::string(kUdn) + " 0 Bookends http://192.0.2.20/b.jpg");
    // media_noting_order has replaced the recording callback, so even the media report leaves no
    // line; a line here would be an unwanted response call.
    EXPECT_EQ(lines(), "");
}

TEST_F(QueryReportersTest, MediaInfoClassIsWrittenToTheRecordWithoutTouchingThePoll) {
    char image[] = "&lt;upnp:class&gt;object.item.imageItem&lt;/upnp:class&gt;";
    // Entering PLAYING arms the poll timer, the one that must still be armed at the end. The
    // take() after it discards the state line.
    ASSERT_EQ(rendercli_transport_state(record, "PLAYING"), 0);
    take();
    EXPECT_EQ(rendercli_get_media_info_response(0, kUdn, image), 0);
    // An image class is worth a media callback by itself, with all five texts null. The 1 is the
    // image class.
    EXPECT_EQ(lines(), std::string("media ") + kUdn + " 1 (null)|(null)|(null)|(null)|(null)");
    EXPECT_EQ(record->media_class, RENDERCLI_CLASS_IMAGE);
    EXPECT_EQ(vclock_armed(), 1u) << "a GetMediaInfo reply cancelled the poll";
}

TEST_F(QueryReportersTest, MediaInfoWithoutFieldsIsAPlainSuccess) {
    // Has a class but no title or other text. Unlike the image class above, an audio class alone
    // brings no media callback, and the record's class stays unset.
    char nothing[] =
        "&lt;DIDL-Lite&gt;&lt;item&gt;&lt;upnp:class&gt;object.item.audioItem.musicTrack"
        "&lt;/upnp:class&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;";
    // Empty metadata differs from a null pointer: this one is a success reported with 8, while
    // null is a failure reported with -8.
    char empty[] = "";
    for (char *metadata : {nothing, empty}) {
        two_pending();
        EXPECT_EQ(rendercli_get_media_info_response(0, kUdn, metadata), 0);
        // failed() only builds response lines; with a positive 8 and error 0 they describe a
        // success.
        EXPECT_EQ(lines(), failed(8, 0));
        EXPECT_EQ(record->media_class, RENDERCLI_CLASS_NONE);
        ASSERT_EQ(rendercli_delete_request(rctest::owner(3)), 0);
    }
}

TEST_F(QueryReportersTest, TransportStateIsAppliedToTheRecord) {
    // A playing renderer pauses: silent completion, poll cancelled, state.
    ASSERT_EQ(rendercli_transport_state(record, "PLAYING"), 0);
    take();
    two_pending();
    EXPECT_EQ(rendercli_get_transport_state_response(0, kUdn, "PAUSED_PLAYBACK"), 0);
    EXPECT_EQ(lines(), std::string("state ") + kUdn + " PAUSED_PLAYBACK");
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(vclock_armed(), 0u);
    ASSERT_EQ(rendercli_delete_request(rctest::owner(3)), 0);

    // A state of no known name: completed silently, heard by no one, yet
    // the renderer no longer counts as playing.
    ASSERT_EQ(rendercli_transport_state(record, "PLAYING"), 0);
    take();
    two_pending();
    EXPECT_EQ(rendercli_get_transport_state_response(0, kUdn, "CUSTOM_BUFFERING"), 0);
    EXPECT_EQ(lines(), "");
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(record->playing, 0);
    EXPECT_EQ(vclock_armed(), 0u);
    ASSERT_EQ(rendercli_delete_request(rctest::owner(3)), 0);

    // Without a record the state is dropped.
    EXPECT_EQ(rendercli_get_transport_state_response(0, kOtherUdn, "PLAYING"), 0);
    EXPECT_EQ(lines(), "");
}

// The value and state reporters refuse a null UDN with -1. The GetMediaInfo result depends on the
// error here: 0 for a readable reply, -1 for error -1, although a negative error with a listed UDN
// returns 0.
TEST_F(QueryReportersTest, NullUdnReachesNoCallback) {
    char metadata[] = "&lt;dc:title&gt;T&lt;/dc:title&gt;";
    EXPECT_EQ(rendercli_get_volume_response(0, nullptr, 3), -1);
    EXPECT_EQ(rendercli_get_mute_response(0, nullptr, 1), -1);
    EXPECT_EQ(rendercli_get_transport_state_response(0, nullptr, "PLAYING"), -1);
    EXPECT_EQ(rendercli_get_media_info_response(0, nullptr, metadata), 0);
    EXPECT_EQ(rendercli_get_media_info_response(-1, nullptr, metadata), -1);
    EXPECT_EQ(lines(), "");
}

}  // namespace
