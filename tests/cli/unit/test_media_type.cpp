/*
 * Media type detection (content first, extension second), protocol info,
 * and the check against a renderer's accepted types.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "media_type.h"
#include "tone_wav.h"

using namespace renderctl;

namespace {

// Checks the path from a file's first bytes and name to its media type, and on to the protocol
// info and the form a renderer accepts. Most tests build a short header here, optionally padded
// with zeros to a minimum length, and pass it with a name to the detector. Others write or
// generate a real tone file, or work on type strings alone. Input with embedded zero bytes must
// come as a string_view literal, because a plain literal would end at the first zero.
std::vector<unsigned char> bytes(std::string_view s, size_t pad_to = 0) {
    std::vector<unsigned char> out(s.begin(), s.end());
    if (out.size() < pad_to) out.resize(pad_to, 0);
    return out;
}

// Folds type and class into one string so that a table row needs a single comparison:
// "audio/wav/0" is audio, 1 marks an image and 2 video, and "none" means nothing was detected.
std::string detect(const std::vector<unsigned char> &head, const char *name) {
    auto t = detect_media_type(head.data(), head.size(), name);
    return t ? std::string(t->mime) + "/" + std::to_string(t->media_class) : "none";
}

}  // namespace

TEST(MediaType, ContentDecidesWhateverTheName) {
    using namespace std::string_view_literals;
    struct Case {
        std::vector<unsigned char> head;
        const char *name;
        const char *expect;
    };
    // Many names contradict or hide the type, so a pass shows that the bytes decided. Some
    // literals are split after a hex escape because the next letter, such as the "f" of "ftyp", is
    // a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {bytes("RIFF\x24\x00\x00\x00WAVEfmt "sv), "song.mp3", "audio/wav/0"},
        {bytes("RIFF\x24\x00\x00\x00"
               "AVI LIST"sv),
         "x.wav", "video/x-msvideo/2"},
        {bytes("ID3\x04\x00"sv), "noext", "audio/mpeg/0"},
        {bytes("\xFF\xFB\x90\x64"sv), "track", "audio/mpeg/0"},  // MPEG-1 layer III frame
        {bytes("\xFF\xF1\x50\x80"sv), "track", "audio/aac/0"},   // ADTS
        {bytes("fLaC\x00\x00\x00\x22"sv), "a.ogg", "audio/flac/0"},
        {bytes("\xFF\xD8\xFF\xE0"sv), "photo.png", "image/jpeg/1"},
        {bytes("\x89PNG\r\n\x1A\n"sv), "photo.jpg", "image/png/1"},
        {bytes("\x00\x00\x00\x20"
               "ftypM4A "sv),
         "a.mp4", "audio/mp4/0"},
        {bytes("\x00\x00\x00\x20"
               "ftypisom"sv),
         "clip", "video/mp4/2"},
        {bytes("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"sv), "clip", "video/webm/2"},
        {bytes("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"sv), "clip",
         "video/x-matroska/2"},
        {bytes("OggS\x00\x02"sv), "x", "audio/ogg/0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(detect(c.head, c.name), c.expect) << c.name << " " << c.expect;
}

TEST(MediaType, ContainerFamiliesTakeAudioOrVideoFromTheName) {
    using namespace std::string_view_literals;
    auto mp4 = bytes("\x00\x00\x00\x20"
                     "ftypisom"sv);
    // These containers can hold sound or pictures, so a name from the same family refines the
    // result. The same bytes become audio as .m4a and QuickTime video as .mov.
    EXPECT_EQ(detect(mp4, "song.m4a"), "audio/mp4/0");
    EXPECT_EQ(detect(mp4, "clip.mov"), "video/quicktime/2");
    auto mkv = bytes("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"sv);
    EXPECT_EQ(detect(mkv, "album.mka"), "audio/x-matroska/0");
    auto ogg = bytes("OggS\x00\x02"sv);
    EXPECT_EQ(detect(ogg, "film.ogv"), "video/ogg/2");
    // A name from another family does not override the content.
    EXPECT_EQ(detect(ogg, "song.mp3"), "audio/ogg/0");
}

TEST(MediaType, UnknownContentFallsBackToTheExtension) {
    auto text = bytes("hello world, no magic here");
    EXPECT_EQ(detect(text, "/music/a.FLAC"), "audio/flac/0");
    EXPECT_EQ(detect(text, "clip.mkv"), "video/x-matroska/2");
    EXPECT_EQ(detect(text, "notes.txt"), "none");
    // A trailing dot leaves an empty extension, which must match nothing.
    EXPECT_EQ(detect(text, "no-extension."), "none");
    // Frame sync with invalid header fields is not MPEG audio.
    EXPECT_EQ(detect(bytes("\xFF\xFF\xFF\xFF"), "x"), "none");
    // An empty file has no content to judge, so the name alone decides.
    EXPECT_EQ(detect({}, "empty.wav"), "audio/wav/0");
}

TEST(MediaType, UrlNamesIgnoreQueryAndFragment) {
    // The query holds a dot of its own, so searching the whole string for the last dot would find
    // "b#t=10" instead of "mp3".
    auto t = media_type_from_name("http://host/stream.mp3?token=a.b#t=10");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->mime, "audio/mpeg");
    // Here the only dot after the host is in the query, and the path "live" has no extension.
    EXPECT_FALSE(media_type_from_name("http://host/live?format=.mp3x"));
}

TEST(MediaType, GeneratedToneIsDetectedFromTheFile) {
    char dir[] = "/tmp/renderctl-mt-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/tone.bin";  // the name says nothing
    std::string error;
    ASSERT_TRUE(write_tone_wav(path, 1, 8000, 440.0, error)) << error;
    auto t = detect_file_media_type(path, error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ(t->mime, "audio/wav");

    EXPECT_FALSE(detect_file_media_type(std::string(dir) + "/missing.wav", error));
    EXPECT_FALSE(error.empty());
    // The file must be gone before rmdir can remove the directory.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(MediaType, ToneHeaderDescribesItsData) {
    auto wav = tone_wav(2, 8000, 440.0);
    // A 44-byte header is followed by two seconds of 8000 samples at two bytes each: 44 + 32000 =
    // 32044.
    ASSERT_EQ(wav.size(), 44u + 2 * 8000 * 2);
    // Reads a little-endian 32-bit value. The top byte is cast to unsigned first, since shifting
    // it as an int could run into the sign bit.
    auto le32 = [&](size_t at) {
        return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 |
               static_cast<uint32_t>(wav[at + 3]) << 24;
    };
    // The RIFF size leaves out its own tag and size field, 8 bytes, so it is 32036 here.
    EXPECT_EQ(le32(4), wav.size() - 8);  // RIFF size
    EXPECT_EQ(le32(24), 8000u);          // sample rate
    EXPECT_EQ(le32(40), 2u * 8000 * 2);  // data size
    // Not silence.
    bool nonzero = false;
    // Starts behind the header, whose nonzero bytes would otherwise satisfy the check.
    for (size_t i = 44; i < wav.size(); ++i) nonzero |= wav[i] != 0;
    EXPECT_TRUE(nonzero);
}

TEST(MediaType, ProtocolInfo) {
    // The flag decides the fourth field: the DLNA operation parameter when true, a plain "*" when
    // false.
    EXPECT_EQ(protocol_info_for("audio/wav", true), "http-get:*:audio/wav:DLNA.ORG_OP=01");
    EXPECT_EQ(protocol_info_for("audio/mpeg", false), "http-get:*:audio/mpeg:*");
    EXPECT_EQ(mime_of_protocol_info("http-get:*:audio/flac:*"), "audio/flac");
    // With too few fields there is no type to extract, and the result is empty.
    EXPECT_EQ(mime_of_protocol_info("http-get:*"), "");
}

TEST(MediaType, AcceptedFormFindsAliasesAndWildcards) {
    // The list is uneven on purpose: a space after one comma, a type with a parameter, and mixed
    // case.
    const std::string list = "audio/mpeg, audio/x-wav,audio/L16;rate=44100,audio/X-FLAC";
    EXPECT_EQ(accepted_form("audio/mpeg", list), "audio/mpeg");
    EXPECT_EQ(accepted_form("audio/wav", list), "audio/x-wav");  // the renderer's own name
    // The match ignores case and the x- prefix, but the result keeps the renderer's spelling.
    EXPECT_EQ(accepted_form("audio/flac", list), "audio/X-FLAC");
    EXPECT_EQ(accepted_form("audio/ogg", list), "");
    // A wildcard is returned as it stands, and it covers only its own major type, as the video
    // case below shows.
    EXPECT_EQ(accepted_form("audio/ogg", "audio/mpeg,audio/*"), "audio/*");
    EXPECT_EQ(accepted_form("video/mp4", "audio/*"), "");
    EXPECT_EQ(accepted_form("audio/wav", ""), "");
}

TEST(MediaType, ContentThatBeliesItsExtension) {
    using namespace std::string_view_literals;
    // A warning needs both a name that claims a media type and content that can be judged against
    // it. Text named .mp3 is reported, while .txt claims nothing and .wma has no recognised
    // content to compare with.
    struct Case {
        std::vector<unsigned char> head;
        const char *name;
        std::string expect;  // part of the warning; empty: none
    } cases[] = {
        {bytes("# README\nplain text\n"), "song.mp3", "does not look like audio/mpeg"},
        {bytes("\x89PNG\r\n\x1A\n", 64), "song.mp3", "looks like image/png, not audio/mpeg"},
        {bytes("ID3\x04", 64), "song.mp3", ""},
        {bytes("RIFF\0\0\0\0WAVE"sv, 64), "tone.wav", ""},
        {bytes("OggS", 64), "voice.opus", ""},  // same container family
        {bytes("\0\0\0\x20"
               "ftypisom"sv,
               64),
         "clip.m4a", ""},
        {bytes("plain text"), "notes.txt", ""},  // no media claim
        {bytes("plain text"), "movie.wma", ""},  // content of this type is not recognised
    };
    for (const auto &c : cases) {
        const std::string w = content_mismatch(c.head.data(), c.head.size(), c.name);
        // Searching for an empty string always succeeds, so rows that expect no warning need an
        // exact comparison.
        if (c.expect.empty()) {
            EXPECT_EQ(w, "") << c.name;
        } else {
            EXPECT_NE(w.find(c.expect), std::string::npos) << c.name << ": " << w;
        }
    }
}
