/*
 * The DIDL-Lite metadata decoder: one table of texts and what each must
 * yield (classes, content limits measured on the escaped text, missing or
 * misplaced markers, the artist role form, two items), with every row also
 * checked for leaving its text byte-identical and for writing all six
 * outputs; then a round trip of awkward text through the SetAVTransportURI
 * composer and back.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <optional>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using Text = std::optional<std::string>;

std::string tagged(const std::string &open, const std::string &content, const std::string &close) {
    return open + content + close;
}
std::string cls(const std::string &c) {
    return tagged("&lt;upnp:class&gt;", c, "&lt;/upnp:class&gt;");
}
std::string title(const std::string &t) {
    return tagged("&lt;dc:title&gt;", t, "&lt;/dc:title&gt;");
}
std::string artist(const std::string &a) {
    return tagged("&lt;upnp:artist role=&quot;albumArtist&quot;&gt;", a, "&lt;/upnp:artist&gt;");
}
std::string album(const std::string &a) {
    return tagged("&lt;upnp:album&gt;", a, "&lt;/upnp:album&gt;");
}
std::string art(const std::string &a) {
    return tagged("&lt;upnp:albumArtURI&gt;", a, "&lt;/upnp:albumArtURI&gt;");
}
std::string genre(const std::string &g) {
    return tagged("&lt;upnp:genre&gt;", g, "&lt;/upnp:genre&gt;");
}
std::string item(const std::string &inner) {
    return "&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot;&gt;"
           "&lt;item id=&quot;1&quot; parentID=&quot;0&quot; restricted=&quot;1&quot;&gt;" +
           inner + "&lt;/item&gt;&lt;/DIDL-Lite&gt;";
}

struct Decoded {
    int count = -1;
    int media_class = -99;
    Text title, artist, album, art, genre;
};

// Decodes a writable copy of `text`, checks that the text is unchanged
// afterwards and that every output was written, and releases the strings.
Decoded decode(const std::string &text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char *const sentinel = reinterpret_cast<char *>(1);
    char *out[5] = {sentinel, sentinel, sentinel, sentinel, sentinel};
    Decoded d;
    d.media_class = 7;  // the decoder must overwrite whatever stands here
    d.count = rendercli_parse_metadata(buffer.data(), &d.media_class, &out[0], &out[1], &out[2],
                                       &out[3], &out[4]);
    EXPECT_EQ(std::string(buffer.data()), text) << "the metadata text was changed";
    Text *fields[5] = {&d.title, &d.artist, &d.album, &d.art, &d.genre};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(out[i], sentinel) << "output " << i << " not written";
        if (out[i] != sentinel && out[i] != nullptr) *fields[i] = std::string(out[i]);
        if (out[i] != sentinel) rc_free(out[i]);
    }
    return d;
}

struct Row {
    const char *what;
    std::string text;
    int count;
    int media_class;
    Text title, artist, album, art, genre;
};

class MetadataDecoderTest : public rctest::CoreTest {};

TEST_F(MetadataDecoderTest, TableOfTexts) {
    const std::string t128(128, 't'), a256(256, 'u');
    const std::vector<Row> rows = {
        {"video class and title",
         item(cls("object.item.videoItem") + title("Bookends")),
         2,
         2,
         "Bookends",
         {},
         {},
         {},
         {}},
        {"audio class", cls("object.item.audioItem"), 1, 0, {}, {}, {}, {}, {}},
        {"image class", cls("object.item.imageItem"), 1, 1, {}, {}, {}, {}, {}},
        {"subclass not recognised",
         cls("object.item.audioItem.musicTrack"),
         0,
         0,
         {},
         {},
         {},
         {},
         {}},
        {"class compared with case", cls("object.item.VideoItem"), 0, 0, {}, {}, {}, {}, {}},
        {"all six fields",
         item(cls("object.item.audioItem") + title("T") + artist("Ar") + album("Al") +
              art("http://192.0.2.20/a.jpg") + genre("G")),
         6, 0, "T", "Ar", "Al", "http://192.0.2.20/a.jpg", "G"},
        {"title of exactly 128", title(t128), 1, 0, t128, {}, {}, {}, {}},
        {"title of 129", title(t128 + "t"), 0, 0, {}, {}, {}, {}, {}},
        {"album of 129", album(t128 + "a") + genre(t128), 1, 0, {}, {}, {}, {}, t128},
        {"album art of exactly 256", art(a256), 1, 0, {}, {}, {}, a256, {}},
        {"album art of 257", art(a256 + "u"), 0, 0, {}, {}, {}, {}, {}},
        // The limit applies to the text as it stands, before unescaping.
        {"escaped title of exactly 128",
         title(std::string(119, 'x') + "&amp;amp;"),
         1,
         0,
         std::string(119, 'x') + "&",
         {},
         {},
         {},
         {}},
        {"escaped title of 129",
         title(std::string(120, 'x') + "&amp;amp;"),
         0,
         0,
         {},
         {},
         {},
         {},
         {}},
        {"empty title", title(""), 1, 0, "", {}, {}, {}, {}},
        {"opening marker ends the text", "&lt;dc:title&gt;", 0, 0, {}, {}, {}, {}, {}},
        {"closing marker missing",
         "&lt;dc:title&gt;Open end&lt;/dc:titl",
         0,
         0,
         {},
         {},
         {},
         {},
         {}},
        {"artist role with plain quotes",
         "&lt;upnp:artist role=\"albumArtist\"&gt;A&lt;/upnp:artist&gt;",
         0,
         0,
         {},
         {},
         {},
         {},
         {}},
        {"artist without role",
         "&lt;upnp:artist&gt;A&lt;/upnp:artist&gt;",
         0,
         0,
         {},
         {},
         {},
         {},
         {}},
        {"first occurrence in the whole text wins",
         item(title("First") + album("One")) + item(title("Second") + album("Two") + genre("Jazz")),
         3,
         0,
         "First",
         {},
         "One",
         {},
         "Jazz"},
        // Content escaped twice (DIDL-Lite's own, then the document's).
        {"two levels of escaping",
         title("Simon &amp;amp; Garfunkel") + album("Caf&amp;#233; &amp;lt;Live&amp;gt;"),
         2,
         0,
         "Simon & Garfunkel",
         {},
         "Caf\xC3\xA9 <Live>",
         {},
         {}},
        {"nothing recognised", "<dc:title>Plain markup</dc:title>", 0, 0, {}, {}, {}, {}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Decoded d = decode(row.text);
        EXPECT_EQ(d.count, row.count);
        EXPECT_EQ(d.media_class, row.media_class);
        EXPECT_EQ(d.title, row.title);
        EXPECT_EQ(d.artist, row.artist);
        EXPECT_EQ(d.album, row.album);
        EXPECT_EQ(d.art, row.art);
        EXPECT_EQ(d.genre, row.genre);
    }
}

TEST_F(MetadataDecoderTest, CopyFailureLeavesFieldNullButCounted) {
    std::string text = title("Kept") + album("Lost");
    // Allocations in order: title copy, then album copy.
    slab_fail_nth_allocation(2);
    Decoded d = decode(text);
    slab_fail_nth_allocation(0);
    EXPECT_EQ(d.count, 2);
    EXPECT_EQ(d.title, Text("Kept"));
    EXPECT_EQ(d.album, Text());
}

// Text with every character XML reserves and with non-ASCII letters goes
// through the composer of SetAVTransportURI and comes back unchanged.
TEST_F(MetadataDecoderTest, RoundTripThroughTheComposer) {
    const std::string t =
        "Tom & Jerry's \"Best\" <Live> \xE2\x80\x94 \xC3\x96lgef\xC3\xA4\xC3\x9F \xE6\x9D\xB1\xE4\xBA\xAC";
    const std::string ar = "Simon & Garfunkel's <Greatest>";
    const std::string al = "Bridge > Water < Fire & 'Ice'";
    const std::string u = "http://192.0.2.20:8200/art?id=7&size=\"L\"";
    const std::string g = "Rock & Roll";

    set_url_input input{};
    input.uri = "http://192.0.2.20:8200/MediaItems/40.jpg";
    input.title = t.c_str();
    input.artist = ar.c_str();
    input.album = al.c_str();
    input.album_art_uri = u.c_str();
    input.genre = g.c_str();
    input.media_class = RENDERCLI_CLASS_IMAGE;
    set_url_texts texts{};
    ASSERT_EQ(set_url_compose(&input, &texts), 0);
    std::string metadata = texts.metadata;
    set_url_texts_release(&texts);

    // The composer quotes the artist role plainly; a renderer that hands the
    // document back escapes those quotes like every other, which is the
    // form the decoder reads.
    const std::string plain = "role=\"albumArtist\"";
    size_t at = metadata.find(plain);
    ASSERT_NE(at, std::string::npos);
    metadata.replace(at, plain.size(), "role=&quot;albumArtist&quot;");

    Decoded d = decode(metadata);
    EXPECT_EQ(d.count, 6);
    EXPECT_EQ(d.media_class, RENDERCLI_CLASS_IMAGE);
    EXPECT_EQ(d.title, Text(t));
    EXPECT_EQ(d.artist, Text(ar));
    EXPECT_EQ(d.album, Text(al));
    EXPECT_EQ(d.art, Text(u));
    EXPECT_EQ(d.genre, Text(g));
}

}  // namespace
