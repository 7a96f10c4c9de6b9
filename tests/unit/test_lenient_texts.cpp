/*
 * Event and metadata texts in the forms the exact markers miss, through
 * the dispatcher as the stack delivers them: attributes in single quotes or
 * with blanks around "=", namespace prefixes, the artist forms in their
 * order, media subclasses, DIDL-Lite at other escaping levels or in CDATA,
 * and current-track metadata read up to its own closing quote. Where the
 * exact markers give a value, it is the one reported.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <string>
#include <vector>

#include "core_fixture.h"
#include "rendercli_lenient/display_text.h"

namespace {

using Log = std::vector<std::string>;

constexpr const char *kUdn = rctest::kOneUdn;
constexpr const char *kAvt = rctest::kAvtSid;
constexpr const char *kRcs = rctest::kRcsSid;

// The inner text is escaped along with the document, so metadata for a val attribute has to go
// through in_attribute() first to reach the wire escaped twice.
std::string avt(const std::string &inner) {
    return rctest::escaped(
        "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">" + inner +
        "</InstanceID></Event>");
}
std::string rcs(const std::string &inner) {
    return rctest::escaped(
        "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID val=\"0\">" + inner +
        "</InstanceID></Event>");
}
// DIDL-Lite as it stands inside a double-quoted val attribute.
std::string in_attribute(const std::string &didl) { return rctest::escaped(didl); }
// The fields are put in as they are and must be XML text already, with "&amp;" for "&". No
// namespace is declared, so the prefixes in the fields are matched as plain text.
std::string item(const std::string &fields) {
    return "<DIDL-Lite><item id=\"1\" parentID=\"0\" restricted=\"1\">" + fields +
           "</item></DIDL-Lite>";
}
std::string line(const char *kind, const std::string &rest) {
    return std::string(kind) + " " + kUdn + " " + rest;
}
// The fields are title, artist, album, art address and genre, parted by "|". The class is 0 for
// audio, also when none is given, 1 for image and 2 for video.
std::string media(int cls, const std::string &fields) {
    return line("media", std::to_string(cls) + " " + fields);
}

class LenientTextTest : public rctest::OneRendererTest {
protected:
    Log deliver(const char *sid, const std::string &value) {
        sd_event(device, sid, "LastChange", value.c_str());
        return take();
    }
};

TEST_F(LenientTextTest, AVTransportAttributesInOtherForms) {
    struct Row {
        const char *what;
        std::string inner;
        Log expected;
    };
    // The rows share one record, and a duration equal to the stored one would not be reported.
    // "0:02:03" therefore has to differ from the "0:01:02" stored by the row before it.
    const std::vector<Row> rows = {
        {"blanks around =",
         "<TransportState val = \"PAUSED_PLAYBACK\"/>",
         {line("state", "PAUSED_PLAYBACK")}},
        {"single quotes",
         "<TransportState val='STOPPED'/><CurrentTrackDuration val='0:01:02'/>",
         {line("state", "STOPPED"), line("duration", "0:01:02")}},
        {"prefixed, single quotes",
         "<avt:CurrentTrackDuration val='0:02:03'/>",
         {line("duration", "0:02:03")}},
        {"metadata in single quotes",
         "<CurrentTrackMetaData val='" + in_attribute(item("<dc:title>Sparrow</dc:title>")) + "'/>",
         {media(0, "Sparrow|(null)|(null)|(null)|(null)")}},
        // The exact marker wins over a lenient form further on.
        {"exact marker first",
         "<TransportState val=\"PLAYING\"/><TransportState val='STOPPED'/>",
         {line("state", "PLAYING")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(deliver(kAvt, avt(row.inner)), row.expected);
    }
}

// The artist is chosen by form, not by position: albumArtist, then an artist without a role, then
// one with any role, then dc:creator. In the first three rows the losing form stands first in the
// text, so taking the first match would fail.
TEST_F(LenientTextTest, MetadataFieldsInTheFormsRenderersUse) {
    struct Row {
        const char *what;
        std::string fields;
        Log expected;
    };
    // A plain "<dc:title>" is found by the exact marker, which hands over the CDATA wrapper as
    // part of the title; only the form with an attribute is read leniently and unwrapped. A class
    // matches when its name ends there or goes on with a dot: "videoItem.movie" is video, while
    // "videoItemX" is not and falls back to audio.
    const std::vector<Row> rows = {
        {"role-less artist before any other role",
         "<upnp:artist role=\"Composer\">Paul Simon</upnp:artist><upnp:artist>Simon &amp; Garfunkel</upnp:artist>",
         {media(0, "(null)|Simon & Garfunkel|(null)|(null)|(null)")}},
        {"any role before dc:creator",
         "<dc:creator>Columbia</dc:creator><upnp:artist role=\"Performer\">Art Garfunkel</upnp:artist>",
         {media(0, "(null)|Art Garfunkel|(null)|(null)|(null)")}},
        {"albumArtist first",
         "<upnp:artist>Other</upnp:artist><upnp:artist role=\"albumArtist\">AA</upnp:artist>",
         {media(0, "(null)|AA|(null)|(null)|(null)")}},
        {"dc:creator alone",
         "<dc:creator>Simon &amp; Garfunkel</dc:creator>",
         {media(0, "(null)|Simon & Garfunkel|(null)|(null)|(null)")}},
        {"genre with an attribute",
         "<upnp:genre xml:lang=\"en\">Folk</upnp:genre>",
         {media(0, "(null)|(null)|(null)|(null)|Folk")}},
        {"title in CDATA",
         "<dc:title xml:lang=\"en\"><![CDATA[Tom & Jerry <Live>]]></dc:title>",
         {media(0, "Tom & Jerry <Live>|(null)|(null)|(null)|(null)")}},
        // What the exact markers read stays as they read it.
        {"bare title in CDATA",
         "<dc:title><![CDATA[Tom & Jerry]]></dc:title>",
         {media(0, "<![CDATA[Tom & Jerry]]>|(null)|(null)|(null)|(null)")}},
        {"video subclass",
         "<upnp:class>object.item.videoItem.movie</upnp:class><dc:title>M</dc:title>",
         {media(2, "M|(null)|(null)|(null)|(null)")}},
        {"a class that only begins like one",
         "<upnp:class>object.item.videoItemX</upnp:class><dc:title>M</dc:title>",
         {media(0, "M|(null)|(null)|(null)|(null)")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(deliver(kAvt, avt("<AVTransportURIMetaData val=\"" +
                                    in_attribute(item(row.fields)) + "\"/>")),
                  row.expected);
    }
}

TEST_F(LenientTextTest, MetadataAtOtherEscapingLevels) {
    const std::string didl =
        item("<dc:title>Tom &amp; Jerry</dc:title><upnp:album>Live</upnp:album>");
    // Both deliveries below must give these same fields, so the number of escaping levels is found
    // from the text and not assumed.
    const Log expected = {media(0, "Tom & Jerry|(null)|Live|(null)|(null)")};
    // Escaped once more than usual inside the attribute.
    EXPECT_EQ(deliver(kAvt, avt("<AVTransportURIMetaData val=\"" +
                                in_attribute(in_attribute(didl)) + "\"/>")),
              expected);
    // The markup unescaped inside the document (only & and quotes escaped).
    std::string raw;
    // Double quotes alone are replaced, so the tags stay bare while the "&amp;" of the title is
    // left as it was. Without this the quote after id= would end the val attribute early.
    for (char c : didl) raw += c == '"' ? std::string("&quot;") : std::string(1, c);
    EXPECT_EQ(
        deliver(kAvt,
                rctest::escaped("<Event><InstanceID val=\"0\"><AVTransportURIMetaData val=\"") +
                    rctest::escaped(raw) + rctest::escaped("\"/></InstanceID></Event>")),
        expected);
}

TEST_F(LenientTextTest, SubclassesSetTheClassOfTheRecord) {
    record->playing = 1;
    deliver(kAvt,
            avt("<AVTransportURIMetaData val=\"" +
                in_attribute(item(
                    "<upnp:class>object.item.imageItem.photo</upnp:class><dc:title>P</dc:title>")) +
                "\"/>"));
    EXPECT_EQ(record->media_class, RENDERCLI_CLASS_IMAGE);
    // A subclass alone is no field: the event goes to the generic callback.
    const std::string only_class =
        avt("<AVTransportURIMetaData val=\"" +
            in_attribute(item("<upnp:class>object.item.videoItem.movie</upnp:class>")) + "\"/>");
    // The record keeps the image class from the event before: metadata that yields no field must
    // not change the class, even though this one names a video.
    const Log log = deliver(kAvt, only_class);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(line("event", std::string(kAvt) + " LastChange"), 0), 0u) << log[0];
    EXPECT_EQ(record->media_class, RENDERCLI_CLASS_IMAGE);
}

TEST_F(LenientTextTest, CurrentTrackMetadataEndsAtItsClosingQuote) {
    // No transport URI metadata: the current track's is read, and the next
    // track's album further on is not taken for it.
    const std::string inner =
        "<CurrentTrackMetaData val=\"" + in_attribute(item("<dc:title>Now</dc:title>")) + "\"/>" +
        "<r:NextTrackMetaData val=\"" +
        in_attribute(item("<dc:title>Next</dc:title><upnp:album>A</upnp:album>")) +
        "\"/><AVTransportURIMetaData val=\"NOT_IMPLEMENTED\"/>";
    // "NOT_IMPLEMENTED" is no metadata, so the current track's is used in its place. The null in
    // the album's place is what matters: a search running on past the closing quote would find "A"
    // there.
    EXPECT_EQ(deliver(kAvt, avt(inner)), (Log{media(0, "Now|(null)|(null)|(null)|(null)")}));
}

TEST_F(LenientTextTest, RenderingControlInOtherForms) {
    struct Row {
        const char *what;
        std::string inner;
        Log expected;  // empty: the generic callback
    };
    // The channel and the value must come from the same element: with LF at 3 and Master at 33,
    // the report is 33. "VolumeDB" begins with "Volume" but its name goes on, so it does not
    // count. In the last row the closing tags of the document follow the 7, and no single quote
    // comes after it, so there is no value to report.
    const std::vector<Row> rows = {
        {"single quotes, blanks around =",
         "<Volume channel = 'Master' val = '12'/>",
         {line("value", "VOLUME 12")}},
        {"prefixed volume and mute",
         "<rcs:Volume channel=\"Master\" val=\"5\"/><rcs:Mute channel=\"Master\" val=\"1\"/>",
         {line("value", "VOLUME 5"), line("value", "MUTE 1")}},
        {"mute alone in single quotes",
         "<Mute channel='Master' val='1'/>",
         {line("value", "MUTE 1")}},
        {"Master after another channel",
         "<Volume channel='LF' val='3'/><Volume channel='Master' val='33'/>",
         {line("value", "VOLUME 33")}},
        {"other channels only", "<Volume channel='LF' val='3'/><Mute channel='RF' val='0'/>", {}},
        {"a longer name is not the element", "<VolumeDB channel='Master' val='-10'/>", {}},
        {"value never closed", "<Volume channel='Master' val='7", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const Log log = deliver(kRcs, rcs(row.inner));
        // An empty list stands for an event left to the generic callback. Its line is checked by
        // its beginning only, while the rows with reports are compared whole.
        if (!row.expected.empty()) {
            EXPECT_EQ(log, row.expected);
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].rfind(line("event", std::string(kRcs) + " LastChange"), 0), 0u) << log[0];
    }
}

// Blanks of a decoded text, folded in place as the application interface
// hands texts out.
TEST(DisplayText, FoldsRunsOfBlanksAndTrims) {
    const struct {
        const char *in, *out;
    } rows[] = {
        {"Stephane\n\t\t\tPompougnac", "Stephane Pompougnac"},
        {"\n\t\t\tAlone In Kyoto\n\t\t", "Alone In Kyoto"},
        {"a \r\n\f\v b", "a b"},
        {"   ", ""},
        {"", ""},
        {"plain", "plain"},
        {"\xc3\xbc \xc3\xbc", "\xc3\xbc \xc3\xbc"},  // bytes above ASCII stay
    };
    for (const auto &row : rows) {
        std::string text = row.in;
        const size_t length = lenient::fold_blanks(&text[0], &text[0]);
        EXPECT_STREQ(text.c_str(), row.out) << row.in;
        EXPECT_EQ(length, std::string(row.out).size()) << row.in;
    }
}

}  // namespace
