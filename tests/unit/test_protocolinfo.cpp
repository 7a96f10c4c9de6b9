/*
 * The protocol-info decoder: distinct MIME types per media kind in order
 * of first appearance, case-insensitive duplicates dropped, the kind itself
 * sought case-sensitively, a trailing type without its colon not taken, and
 * the 9-character bound on the kind; then a renderer's full SinkProtocolInfo
 * list with DLNA parameters, read from tests/data.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using Types = std::vector<std::string>;

// The types found, as a vector; the list is released. A null list gives an
// empty vector, which no found list can be.
Types types_of(const char *text, const char *kind) {
    stringlist *list = rendercli_protocolinfo_types(text, kind);
    Types out;
    if (list != nullptr) {
        EXPECT_GT(stringlist_count(list), 0u) << "an empty list instead of null";
        for (size_t i = 0; i < stringlist_count(list); ++i)
            out.emplace_back(stringlist_at(list, i));
    }
    stringlist_free(&list);
    EXPECT_EQ(list, nullptr);
    return out;
}

std::string fixture(const char *name) { return rctest::data_file(name); }

class ProtocolInfoTest : public rctest::CoreTest {};

TEST_F(ProtocolInfoTest, TypesByKind) {
    struct Row {
        const char *what;
        const char *text;
        const char *kind;
        Types types;
    };
    const char *three = "http-get:*:audio/mpeg:*,http-get:*:audio/wav:*,http-get:*:image/jpeg:*";
    const std::vector<Row> rows = {
        {"audio of three", three, "audio", {"audio/mpeg", "audio/wav"}},
        {"image of three", three, "image", {"image/jpeg"}},
        {"video of three", three, "video", {}},
        {"case-insensitive duplicate dropped, first kept",
         "http-get:*:audio/MPEG:*,http-get:*:audio/mpeg:DLNA.ORG_PN=MP3,http-get:*:audio/Mpeg:*",
         "audio",
         {"audio/MPEG"}},
        {"kind sought with its case",
         "http-get:*:AUDIO/mpeg:*,http-get:*:Audio/wav:*",
         "audio",
         {}},
        {"trailing type without colon",
         "http-get:*:audio/mpeg:*,http-get:*:audio/ogg",
         "audio",
         {"audio/mpeg"}},
        {"kind of 9 characters", "http-get:*:abcdefghi/x:*", "abcdefghi", {"abcdefghi/x"}},
        {"kind of 10 characters", "http-get:*:abcdefghij/x:*", "abcdefghij", {}},
        {"empty list", "", "audio", {}},
        {"null text", nullptr, "audio", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(types_of(row.text, row.kind), row.types);
    }
}

TEST_F(ProtocolInfoTest, RendererListWithDlnaParameters) {
    const std::string sink = fixture("connectionmanager_sinkprotocolinfo_dlna.txt");
    EXPECT_EQ(
        types_of(sink.c_str(), "audio"),
        (Types{"audio/mpeg", "audio/L16;rate=44100;channels=2", "audio/L16;rate=48000;channels=2",
               "audio/vnd.dlna.adts", "audio/mp4", "audio/x-ms-wma", "audio/x-flac", "audio/flac",
               "audio/wav", "audio/x-wav", "audio/ogg"}));
    EXPECT_EQ(types_of(sink.c_str(), "image"), (Types{"image/jpeg", "image/png", "image/gif"}));
    EXPECT_EQ(types_of(sink.c_str(), "video"),
              (Types{"video/mp4", "video/mpeg", "video/vnd.dlna.mpeg-tts", "video/x-ms-wmv",
                     "video/x-matroska", "video/avi", "video/x-msvideo"}));
}

}  // namespace
