/*
 * The event dispatcher, fed through the stack double with LastChange and
 * SinkProtocolInfo values as renderers put them in a NOTIFY body (the
 * wire-form texts in tests/data, or short texts escaped the same way):
 * AVTransport state, duration and metadata with the position poll armed or
 * cancelled, Master volume and mute, sink protocol info, the generic path,
 * events that are dropped, and callbacks that re-enter the library.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace {

using Log = std::vector<std::string>;

constexpr const char *kUdn = rctest::kOneUdn;
constexpr const char kAvt[] = "urn:upnp-org:serviceId:AVTransport";
constexpr const char kRcs[] = "urn:upnp-org:serviceId:RenderingControl";
constexpr const char kCm[] = "urn:upnp-org:serviceId:ConnectionManager";

std::string fixture(const char *name) { return rctest::data_file(name); }

// A state-variable value escaped once for the NOTIFY body, as renderers
// send the Event document.
std::string body(const std::string &document) { return rctest::escaped(document); }
// This is the document before any escaping. It is kept apart from avt_event() because the generic
// callback receives the value unescaped once, so a test can compare what arrived there with this
// very text.
std::string avt_document(const std::string &inner) {
    return "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">" +
           inner + "</InstanceID></Event>";
}
std::string avt_event(const std::string &inner) { return body(avt_document(inner)); }
// One audio item's metadata with this title, escaped once for its val
// attribute.
std::string one_item_didl(const std::string &title) {
    // The DIDL-Lite is escaped here once, and avt_event() escapes it again with the document
    // around it: a "<" of the item is "&lt;" in the val attribute and "&amp;lt;" on the wire. The
    // title goes in before the escaping, so a title with markup characters has to be XML text
    // already.
    return body("<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">"
                "<item id=\"1\" parentID=\"0\" restricted=\"1\"><dc:title>" +
                title +
                "</dc:title><upnp:class>object.item.audioItem</upnp:class>"
                "</item></DIDL-Lite>");
}
std::string rcs_event(const std::string &inner) {
    return body("<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID val=\"0\">" +
                inner + "</InstanceID></Event>");
}
// What the dispatcher hands to the generic callback: the value unescaped once.
std::string generic(const char *sid, const char *variable, const std::string &unescaped) {
    // The UDN is fixed, so this line fits only events of the fixture's own renderer; a test with
    // another device has to spell its line out.
    return std::string("event ") + kUdn + " " + sid + " " + variable + " " + unescaped;
}
std::string state(const char *name) { return std::string("state ") + kUdn + " " + name; }
std::string duration(const std::string &d) { return std::string("duration ") + kUdn + " " + d; }

class EventDispatcherTest : public rctest::OneRendererTest {
protected:
    // A callback table is handed over at the start, so changing it means stopping first. The
    // fixture's device and record stay in use afterwards, and several tests check that the record
    // is still untouched by an event sent after the restart.
    void restart_with(const rendercli_callbacks &table) {
        rendercli_deinit(nullptr);
        start(table);
    }
    // take() hands over the lines logged since the last call and empties the log, so the result
    // belongs to this one event as long as earlier lines were taken before. Comparing the whole
    // log checks the order of the callbacks and that no further one came.
    Log avt(const std::string &value) {
        sd_event(device, kAvt, "LastChange", value.c_str());
        return take();
    }
    Log rcs(const std::string &value) {
        sd_event(device, kRcs, "LastChange", value.c_str());
        return take();
    }
    // Only the period 3 counts as armed: a slot set to another period fails the tests just as a
    // cancelled one does.
    bool poll_armed() const { return vclock_slot_period(&record->posinfo_timer) == 3; }
};

// ---- AVTransport ----------------------------------------------------------

TEST_F(EventDispatcherTest, PlayingThenStoppedWithTheSameDuration) {
    const std::string playing = fixture("avtransport_lastchange_playing_duration.xml");
    // The state comes before the duration in the log, and with the list compared as a whole a
    // reversed order would fail.
    EXPECT_EQ(avt(playing), (Log{state("PLAYING"), duration("0:04:07")}));
    EXPECT_EQ(record->playing, 1);
    EXPECT_TRUE(poll_armed());
    EXPECT_STREQ(record->track_duration, "0:04:07");

    // The same again: the state is reported, the unchanged duration is not.
    EXPECT_EQ(avt(playing), (Log{state("PLAYING")}));

    // STOPPED empties the stored duration, so the same duration is new.
    EXPECT_EQ(avt(fixture("avtransport_lastchange_stopped.xml")),
              (Log{state("STOPPED"), duration("0:04:07")}));
    // The stop has to be handled before the duration of the same event. It empties the stored
    // text, then "0:04:07" is found to be new, reported and stored again, which is why the record
    // holds a duration although the renderer is stopped. In the other order the stop would wipe
    // out the duration just stored.
    EXPECT_EQ(record->playing, 0);
    EXPECT_FALSE(poll_armed());
    EXPECT_STREQ(record->track_duration, "0:04:07");
}

TEST_F(EventDispatcherTest, MetadataReachesMediaInfoAsReadableText) {
    // A media line holds the class, then title, artist, album, art address and genre, parted by
    // "|", with "(null)" for a field that is missing. The metadata was escaped twice on the wire,
    // so a plain "&" in the title, the artist and the address shows that each level was undone.
    EXPECT_EQ(avt(fixture("avtransport_lastchange_playing_with_metadata.xml")),
              (Log{state("PLAYING"), duration("0:04:07"),
                   std::string("media ") + kUdn +
                       " 0 Mrs. Robinson & The Boxer \xE2\x80\x94 Live|Simon & Garfunkel|"
                       "The Concert in Central Park|"
                       "http://192.0.2.20:8200/AlbumArt/27-12.jpg?w=160&h=160|Folk"}));
    EXPECT_EQ(record->media_class, RENDERCLI_CLASS_AUDIO);
    EXPECT_TRUE(poll_armed());
}

// Renderers send the next track's metadata too, often before the current
// one's; its element name ends with the current one's marker.
TEST_F(EventDispatcherTest, NextTrackMetadataIsNotTakenForTheCurrentOne) {
    const auto didl = one_item_didl;
    const std::string event =
        avt_event("<NextAVTransportURIMetaData val=\"" + didl("Next Song") +
                  "\"/><AVTransportURIMetaData val=\"" + didl("Current Song") + "\"/>");
    // The event has neither state nor duration, so one media line is all that may come. A second
    // line for "Next Song" would fail the comparison as much as a wrong title.
    EXPECT_EQ(avt(event),
              (Log{std::string("media ") + kUdn + " 0 Current Song|(null)|(null)|(null)|(null)"}));
}

TEST_F(EventDispatcherTest, ImageMetadataCancelsThePollAndTitleWithoutClassArmsIt) {
    EXPECT_EQ(avt(fixture("avtransport_lastchange_image_item.xml")),
              (Log{state("PLAYING"), std::string("media ") + kUdn +
                                         " 1 Sunset at Point Reyes|(null)|(null)|(null)|(null)"}));
    EXPECT_EQ(record->media_class, RENDERCLI_CLASS_IMAGE);
    // The renderer counts as playing although nothing is polled: the class alone keeps the poll
    // off. The second half of the test builds on this stored 1.
    EXPECT_EQ(record->playing, 1);
    EXPECT_FALSE(poll_armed());

    // Still playing, metadata with a title and no class: audio, poll armed.
    const std::string didl = body(
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"><item id=\"9\" "
        "parentID=\"0\" restricted=\"1\"><dc:title>Kathy's Song</dc:title></item></DIDL-Lite>");
    // This event names no state, so the poll can be armed only from the playing flag the image
    // event left behind together with the class that has just changed to audio. The dc prefix is
    // not declared in this DIDL-Lite, and the title is found all the same.
    EXPECT_EQ(avt(avt_event("<AVTransportURIMetaData val=\"" + didl + "\"/>")),
              (Log{std::string("media ") + kUdn + " 0 Kathy's Song|(null)|(null)|(null)|(null)"}));
    EXPECT_EQ(record->media_class, RENDERCLI_CLASS_AUDIO);
    EXPECT_TRUE(poll_armed());
}

TEST_F(EventDispatcherTest, UnusableLastChangeGoesWholeToEvent) {
    struct Row {
        const char *what;
        std::string inner;
    };
    // None of these rows yields a state, duration or media line, so the document is not split up
    // but passed on as one text. Metadata with a class and no other field belongs here too, as the
    // class alone is nothing to report.
    const std::vector<Row> rows = {
        {"no marker", "<TransportStatus val=\"OK\"/><CurrentTransportActions val=\"Play\"/>"},
        {"unrecognised state", "<TransportState val=\"BUFFERING\"/>"},
        {"metadata without a field",
         "<AVTransportURIMetaData val=\"" +
             body("<DIDL-Lite><item><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
                  "</item></DIDL-Lite>") +
             "\"/>"},
        {"empty metadata", "<AVTransportURIMetaData val=\"\"/>"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row has to begin as playing with the poll armed, since the row before may have
        // ended that. The take() below drops whatever this call logged.
        ASSERT_EQ(rendercli_transport_state(record, "PLAYING"), 0);
        std::snprintf(record->track_duration, sizeof record->track_duration, "0:01:00");
        take();
        EXPECT_EQ(avt(avt_event(row.inner)),
                  (Log{generic(kAvt, "LastChange", avt_document(row.inner))}));
        // An unrecognised state still ends playing and cancels the poll, even though the event
        // goes on to the generic callback. The search picks out just the "BUFFERING" row:
        // "TransportStatus" in the first row differs from "TransportState" in its last two
        // letters, so that row keeps playing at 1.
        const bool state_seen = row.inner.find("TransportState") != std::string::npos;
        EXPECT_EQ(record->playing, state_seen ? 0 : 1);
        EXPECT_EQ(poll_armed(), !state_seen);
    }
}

TEST_F(EventDispatcherTest, DurationWithoutClosingQuoteIsConsumedSilently) {
    // The text is built with body() because avt_event() would add closing tags and their document
    // end. The duration marker is found, but no quote ends its value: the event then counts as
    // handled, with no duration line, no generic line and nothing stored. An unclosed Master
    // volume is treated differently and does go to the generic callback.
    const std::string value =
        body("<Event><InstanceID val=\"0\"><CurrentTrackDuration val=\"0:02:30");
    EXPECT_EQ(avt(value), Log{});
    EXPECT_STREQ(record->track_duration, "");
}

TEST_F(EventDispatcherTest, LongDurationIsStoredCutAndReportedWhole) {
    const std::string whole = "00:04:07.123456789012";  // 21 characters
    const std::string value = avt_event("<CurrentTrackDuration val=\"" + whole + "\"/>");
    EXPECT_EQ(avt(value), (Log{duration(whole)}));
    // The record keeps 19 characters, "00:04:07.1234567890", and drops the final "12", while the
    // callback gets all 21. The comparison for a change is made between the whole and the cut
    // text.
    EXPECT_STREQ(record->track_duration, whole.substr(0, 19).c_str());
    // The whole never equals the stored text, so it is reported every time.
    EXPECT_EQ(avt(value), (Log{duration(whole)}));
}

TEST_F(EventDispatcherTest, WithoutStateOrDurationCallbackEverythingGoesToEvent) {
    const std::string playing = fixture("avtransport_lastchange_playing_with_metadata.xml");
    // Either callback missing is enough to pass the whole LastChange on, although the other one
    // and media_info are set. There is no partial handling in which the state is reported and the
    // duration lost.
    for (int missing = 0; missing < 2; ++missing) {
        SCOPED_TRACE(missing == 0 ? "no trans_state" : "no trans_duration");
        rendercli_callbacks table = rctest::recording_callbacks();
        if (missing == 0)
            table.trans_state = nullptr;
        else
            table.trans_duration = nullptr;
        restart_with(table);
        take();
        Log log = avt(playing);
        ASSERT_EQ(log.size(), 1u);
        // rfind() with position 0 asks whether the line starts with this text, which suffices here
        // as the rest is the long metadata. The "<Event" at the end shows that the value was
        // unescaped.
        EXPECT_EQ(log[0].rfind(std::string("event ") + kUdn + " " + kAvt + " LastChange <Event", 0),
                  0u)
            << log[0];
        // The record must look as if the event had never come: not playing, no class, no duration,
        // and no timer armed anywhere, not just in this record's slot.
        EXPECT_EQ(record->playing, 0);
        EXPECT_EQ(record->media_class, RENDERCLI_CLASS_NONE);
        EXPECT_STREQ(record->track_duration, "");
        EXPECT_EQ(vclock_armed(), 0u);
    }
}

// ---- RenderingControl -----------------------------------------------------

TEST_F(EventDispatcherTest, MasterVolumeAndMute) {
    struct Row {
        const char *what;
        std::string value;
        std::string reported;   // empty: goes to event
        std::string then = {};  // the Master mute state reported after the volume
    };
    // The number is read as atoi would, with clamping: " -3" gives -3, "loud" gives 0 and is still
    // reported, and 99999999999 becomes 2147483647. A Master element without a val attribute, or
    // with one that never closes, has no value at all and the event goes to the generic callback.
    // Volume is reported ahead of mute whichever of them stands first in the document.
    const std::vector<Row> rows = {
        {"volume before mute, lower-case channel",
         fixture("renderingcontrol_lastchange_volume_before_mute.xml"), "VOLUME 24", "MUTE 0"},
        {"mute alone, capitalised Channel", fixture("renderingcontrol_lastchange_mute_only.xml"),
         "MUTE 1"},
        {"Master after other channels, plain quotes",
         fixture("renderingcontrol_lastchange_channel_volumes.xml"), "VOLUME 42"},
        {"mute before volume still reports the volume first",
         rcs_event("<Mute channel=\"Master\" val=\"1\"/><Volume channel=\"Master\" val=\"9\"/>"),
         "VOLUME 9", "MUTE 1"},
        {"value before the channel attribute", rcs_event("<Volume val=\"17\" channel=\"Master\"/>"),
         "VOLUME 17"},
        {"value without digits", rcs_event("<Volume channel=\"Master\" val=\"loud\"/>"),
         "VOLUME 0"},
        {"sign and blanks", rcs_event("<Volume channel=\"Master\" val=\" -3\"/>"), "VOLUME -3"},
        {"beyond the int range", rcs_event("<Volume channel=\"Master\" val=\"99999999999\"/>"),
         "VOLUME 2147483647"},
        {"below the int range", rcs_event("<Volume channel=\"Master\" val=\"-99999999999\"/>"),
         "VOLUME -2147483648"},
        {"only other channels",
         rcs_event("<Volume channel=\"LF\" val=\"30\"/><Mute channel=\"RF\" val=\"0\"/>"), ""},
        {"no volume or mute", rcs_event("<Loudness channel=\"Master\" val=\"1\"/>"), ""},
        {"no value attribute", rcs_event("<Volume channel=\"Master\"/>"), ""},
        {"value never closed", body("<Event><Volume channel=\"Master\" val=\"12"), ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Log log = rcs(row.value);
        // A row without a second report must give exactly one line, so a mute that the row does
        // not name fails here. The check is an ASSERT because log[0] and log[1] are read next.
        ASSERT_EQ(log.size(), row.then.empty() ? 1u : 2u);
        if (!row.then.empty()) {
            EXPECT_EQ(log[1], std::string("value ") + kUdn + " " + row.then);
        }
        if (row.reported.empty())
            EXPECT_EQ(log[0].rfind(std::string("event ") + kUdn + " " + kRcs + " LastChange <", 0),
                      0u)
                << log[0];
        else
            EXPECT_EQ(log[0], std::string("value ") + kUdn + " " + row.reported);
    }
}

TEST_F(EventDispatcherTest, WithoutRenderValueCallbackVolumeGoesToEvent) {
    rendercli_callbacks table = rctest::recording_callbacks();
    table.render_value = nullptr;
    restart_with(table);
    take();
    // The generic callback gets the whole document unescaped once, its quotes included, and no
    // value line may come beside it.
    EXPECT_EQ(
        rcs(rcs_event("<Volume channel=\"Master\" val=\"5\"/>")),
        (Log{generic(kRcs, "LastChange",
                     "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID "
                     "val=\"0\"><Volume channel=\"Master\" val=\"5\"/></InstanceID></Event>")}));
}

// ---- ConnectionManager ----------------------------------------------------

TEST_F(EventDispatcherTest, SinkProtocolInfoByKind) {
    struct Row {
        const char *what;
        std::string value;
        std::string reported;
    };
    // The report holds audio, image and video types, parted by "|". Each type is the third part of
    // a protocol entry: "http-get:*:audio/mpeg:*" gives "audio/mpeg". Parameters stay with the
    // type, so the two audio/L16 entries with different rates are both listed. An empty value is
    // still reported to the sink callback, with three nulls, and not passed to the generic one.
    const std::vector<Row> rows = {
        {"renderer list", fixture("connectionmanager_sinkprotocolinfo_dlna.txt"),
         "audio/mpeg,audio/L16;rate=44100;channels=2,audio/L16;rate=48000;channels=2,"
         "audio/vnd.dlna.adts,audio/mp4,audio/x-ms-wma,audio/x-flac,audio/flac,audio/wav,"
         "audio/x-wav,audio/ogg|image/jpeg,image/png,image/gif|video/mp4,video/mpeg,"
         "video/vnd.dlna.mpeg-tts,video/x-ms-wmv,video/x-matroska,video/avi,video/x-msvideo"},
        {"audio only", "http-get:*:audio/mpeg:*,http-get:*:audio/x-flac:*",
         "audio/mpeg,audio/x-flac|(null)|(null)"},
        {"no type", "", "(null)|(null)|(null)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        sd_event(device, kCm, "SinkProtocolInfo", row.value.c_str());
        EXPECT_EQ(take(),
                  (Log{std::string("sink ") + kUdn + " SINK_PROTOCOL_INFO " + row.reported}));
    }
}

TEST_F(EventDispatcherTest, SinkProtocolInfoWithoutItsCallbackGoesToEvent) {
    rendercli_callbacks table = rctest::recording_callbacks();
    table.sink_protocol_info = nullptr;
    restart_with(table);
    take();
    sd_event(device, kCm, "SinkProtocolInfo", "http-get:*:audio/mpeg:*");
    EXPECT_EQ(take(), (Log{generic(kCm, "SinkProtocolInfo", "http-get:*:audio/mpeg:*")}));
}

// ---- routing --------------------------------------------------------------

TEST_F(EventDispatcherTest, RoutingByServiceTypeAndVariable) {
    // The service id ends in "2" and the type has version 3, so the row that uses it succeeds only
    // if routing goes by the type, whatever its version, and not by the id.
    sd_device_add_service(device, "urn:upnp-org:serviceId:AVTransport2",
                          "urn:schemas-upnp-org:service:AVTransport:3");
    sd_device_add_service(device, "urn:vendor-com:serviceId:Custom",
                          "urn:schemas-vendor-com:service:Custom:1");
    const std::string playing = avt_event("<TransportState val=\"PLAYING\"/>");
    const std::string unescaped =
        "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
        "<TransportState val=\"PLAYING\"/></InstanceID></Event>";
    struct Row {
        const char *what;
        const char *sid;
        const char *variable;
        std::string value;
        Log log;
    };
    // Except for the first row, every event here is left to the generic callback. The same playing
    // text serves three rows: it is read for AVTransport under "LastChange", but passed on unread
    // when the variable is written "lastchange" or the service type is the vendor's.
    const std::vector<Row> rows = {
        {"versioned AVTransport type",
         "urn:upnp-org:serviceId:AVTransport2",
         "LastChange",
         playing,
         {state("PLAYING")}},
        {"other AVTransport variable",
         kAvt,
         "CurrentTrack",
         "3",
         {generic(kAvt, "CurrentTrack", "3")}},
        {"variable compared with case",
         kAvt,
         "lastchange",
         playing,
         {generic(kAvt, "lastchange", unescaped)}},
        {"other ConnectionManager variable",
         kCm,
         "CurrentConnectionIDs",
         "0",
         {generic(kCm, "CurrentConnectionIDs", "0")}},
        {"SinkProtocolInfo of RenderingControl",
         kRcs,
         "SinkProtocolInfo",
         "http-get:*:audio/mpeg:*",
         {generic(kRcs, "SinkProtocolInfo", "http-get:*:audio/mpeg:*")}},
        {"service outside the table",
         "urn:vendor-com:serviceId:Custom",
         "LastChange",
         playing,
         {generic("urn:vendor-com:serviceId:Custom", "LastChange", unescaped)}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        sd_event(device, row.sid, row.variable, row.value.c_str());
        EXPECT_EQ(take(), row.log);
    }
}

TEST_F(EventDispatcherTest, EventsThatAreDropped) {
    // Three devices fail the lookup at different points: one the library was never told of, one
    // that is known but has no service, and one whose service has no type to route by.
    void *stranger = sd_device_new();  // a device of the stack's, never announced
    void *bare = sd_device_new_bare();
    sd_announce(bare, "uuid:bare", "Bare", "http://192.0.2.11/d.xml", nullptr);
    void *untyped = sd_device_new_bare();
    sd_device_add_service(untyped, "urn:upnp-org:serviceId:AVTransport", nullptr);
    sd_announce(untyped, "uuid:untyped", "Untyped", "http://192.0.2.12/d.xml", nullptr);
    take();

    const std::string value = avt_event("<TransportState val=\"PLAYING\"/>");
    const char *v = value.c_str();
    // The null arguments go straight to the library's callback, one in each call. Everything else
    // in these calls would make a valid PLAYING event, so the missing argument alone explains why
    // nothing is reported.
    rendercli_event_callback(nullptr, kAvt, "LastChange", v);
    rendercli_event_callback(device, nullptr, "LastChange", v);
    rendercli_event_callback(device, kAvt, nullptr, v);
    rendercli_event_callback(device, kAvt, "LastChange", nullptr);
    sd_event(stranger, kAvt, "LastChange", v);
    sd_event(device, "urn:upnp-org:serviceId:Unknown", "LastChange", v);
    sd_event(bare, kAvt, "LastChange", v);
    sd_event(untyped, kAvt, "LastChange", v);
    // The copy of the value cannot be made.
    slab_fail_nth_allocation(1);
    sd_event(device, kAvt, "LastChange", v);
    slab_fail_nth_allocation(0);
    // One check covers all the calls above: an event that got through would have left a state line
    // or a generic line. A failed copy is treated as a dropped event and not passed on in its
    // escaped form.
    EXPECT_EQ(take(), Log{});
    EXPECT_EQ(record->playing, 0);
}

TEST_F(EventDispatcherTest, EntriesWithoutServiceInformationArePassedOver) {
    void *odd = sd_device_new_bare();
    // The empty entries stand before the real service, so the search has to step over both of them
    // instead of stopping or reading through them.
    sd_device_add_empty_entry(odd, 0);
    sd_device_add_empty_entry(odd, 1);
    sd_device_add_service(odd, kRcs, "urn:schemas-upnp-org:service:RenderingControl:1");
    sd_announce(odd, "uuid:odd", "Odd", "http://192.0.2.13/d.xml", nullptr);
    take();
    sd_event(odd, kRcs, "LastChange", rcs_event("<Mute channel=\"Master\" val=\"0\"/>").c_str());
    EXPECT_EQ(take(), (Log{"value uuid:odd MUTE 0"}));
}

TEST_F(EventDispatcherTest, WhileStoppedAnEventChangesNothing) {
    rendercli_deinit(nullptr);
    // Events may still arrive from the stack after the stop. The event would otherwise set the
    // state, duration and class, so the checks below cover each field it could have changed in the
    // record.
    EXPECT_EQ(avt(fixture("avtransport_lastchange_playing_with_metadata.xml")), Log{});
    EXPECT_EQ(record->playing, 0);
    EXPECT_EQ(record->media_class, RENDERCLI_CLASS_NONE);
    EXPECT_STREQ(record->track_duration, "");
}

// ---- callbacks that re-enter the library ----------------------------------

void *g_lose_device = nullptr;
// The callbacks are plain functions without a user pointer, so the device to lose and the number
// of calls have to be passed through globals. The test sets both anew for every row.
int g_calls = 0;
// The loss is reported from inside the callback, while the dispatcher is still busy with an event
// of this very renderer. Whatever it looked up before the call may be gone when the call returns.
void state_then_lose(const char *, const char *) {
    ++g_calls;
    renderer_device_lost(g_lose_device, nullptr);
}
void state_then_stop(const char *, const char *) {
    ++g_calls;
    rendercli_deinit(nullptr);
}
void duration_then_lose(const char *, const char *) {
    ++g_calls;
    renderer_device_lost(g_lose_device, nullptr);
}

TEST_F(EventDispatcherTest, CallbacksMayRemoveTheRendererOrStopTheLibrary) {
    // This event has a state, a duration and metadata, so after either callback there is still
    // something left that a careless dispatcher would report.
    const std::string value = fixture("avtransport_lastchange_playing_with_metadata.xml");
    struct Row {
        const char *what;
        void (*trans_state)(const char *, const char *);
        void (*trans_duration)(const char *, const char *);
    };
    // A null entry keeps the recording callback for that part; each row replaces one.
    const Row rows[] = {
        {"state callback loses the renderer", state_then_lose, nullptr},
        {"duration callback loses the renderer", nullptr, duration_then_lose},
        {"state callback stops the library", state_then_stop, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // What the previous row's callback did decides whether the library is still running here,
        // so it is stopped only if needed.
        if (rendercli_running) rendercli_deinit(nullptr);
        rendercli_callbacks table = rctest::recording_callbacks();
        if (row.trans_state) table.trans_state = row.trans_state;
        if (row.trans_duration) table.trans_duration = row.trans_duration;
        start(table);
        // After a row that lost the renderer there is nothing to find, and it is announced again
        // under the same UDN. The new handle must be in place before g_lose_device is set, or the
        // callback would report the loss of the old one.
        if (renderer_device_find_by_udn(kUdn) == nullptr) device = announce(kUdn);
        g_lose_device = device;
        g_calls = 0;
        take();
        sd_event(device, kAvt, "LastChange", value.c_str());
        // Exactly one call: the callback was reached, and removing the renderer or stopping from
        // within it did not bring the event round again.
        EXPECT_EQ(g_calls, 1);
        // Nothing after the callback may reach the application.
        for (const std::string &l : take()) EXPECT_EQ(l.rfind("media ", 0), std::string::npos) << l;
    }
}

}  // namespace

// ---- metadata met before --------------------------------------------------

namespace {

// An AVTransport LastChange with state and one item's metadata; `padding`
// blanks inside the document make its text as long as wanted.
std::string track_event(const std::string &title, const char *cls = "object.item.audioItem",
                        size_t padding = 0) {
    // The blanks stand between the root and the item, outside any field, so they lengthen the text
    // without changing what is read from it.
    const std::string didl = body(
        "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
        "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">" +
        std::string(padding, ' ') + "<item id=\"1\" parentID=\"0\" restricted=\"1\"><dc:title>" +
        title + "</dc:title><upnp:class>" + cls + "</upnp:class></item></DIDL-Lite>");
    return avt_event("<TransportState val=\"PLAYING\"/><AVTransportURIMetaData val=\"" + didl +
                     "\"/>");
}

// The UDN is a parameter here because the tests below use several renderers. The four nulls fit
// track_event(), which sends a title and a class and no other field.
std::string media(const char *udn, int cls, const std::string &title) {
    return std::string("media ") + udn + " " + std::to_string(cls) + " " + title +
           "|(null)|(null)|(null)|(null)";
}

std::vector<std::string> g_titles_seen;
// Stops the library at the second report, the first one met before, and
// reads the title only then.
void media_second_stops(const char *, int, const char *title, const char *, const char *,
                        const char *, const char *) {
    // At the first report the list is empty and nothing is stopped. At the second it holds one
    // title, so the library stops first and the title is read after that; the pointer must still
    // lead to whole text then.
    if (g_titles_seen.size() == 1) rendercli_deinit(nullptr);
    g_titles_seen.push_back(title != nullptr ? title : "(null)");
}

}  // namespace

// A renderer repeats its metadata while a track plays: every repetition is
// reported as the first one was, class, poll and all, and a text that
// changes, or changes back, gives its own fields.
TEST_F(EventDispatcherTest, RepeatedMetadataIsReportedAsTheFirstTime) {
    const std::string song = track_event("Song A");
    const std::string picture = track_event("Picture B", "object.item.imageItem.photo");
    const Log song_log{state("PLAYING"), media(kUdn, 0, "Song A")};
    // In the first round each text is new once and then repeated at once. In the second both come
    // back after the other one was shown, so a kept result must match its own text and not merely
    // the latest.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(avt(song), song_log);
        EXPECT_EQ(avt(song), song_log);
        EXPECT_EQ(record->media_class, RENDERCLI_CLASS_AUDIO);
        EXPECT_TRUE(poll_armed());
        EXPECT_EQ(avt(picture), (Log{state("PLAYING"), media(kUdn, 1, "Picture B")}));
        EXPECT_EQ(avt(picture), (Log{state("PLAYING"), media(kUdn, 1, "Picture B")}));
        // Class and poll have to follow a repeated text as they do a new one: going back to the
        // song in the next round must arm the poll again, although its metadata is not new.
        EXPECT_EQ(record->media_class, RENDERCLI_CLASS_IMAGE);
        EXPECT_FALSE(poll_armed());
    }
    // Texts too long to be kept are decoded each time, with the same result.
    const std::string long_song = track_event("Song C", "object.item.audioItem", 6000);
    EXPECT_EQ(avt(long_song), (Log{state("PLAYING"), media(kUdn, 0, "Song C")}));
    EXPECT_EQ(avt(long_song), (Log{state("PLAYING"), media(kUdn, 0, "Song C")}));
    // A stop and a new start keep nothing from before.
    restart_with(rctest::recording_callbacks());
    EXPECT_EQ(avt(song), song_log);
}

// More renderers than the memo keeps, each playing its own track and two
// playing the same: each always hears of its own.
TEST_F(EventDispatcherTest, EachRendererHearsOfItsOwnTrack) {
    std::vector<std::string> udns;
    std::vector<void *> devices;
    // Twelve renderers play eleven different titles, as number 11 gets "Track 0" like number 0.
    // Their metadata text is the same, so a result kept for one may serve the other, but the
    // report must still carry the UDN of the renderer that sent it.
    for (int i = 0; i < 12; ++i) {
        udns.push_back("uuid:memo-" + std::to_string(i));
        devices.push_back(announce(udns.back().c_str()));
    }
    take();
    // With more texts than places, some have been pushed out by the time their renderer reports
    // again, so the later rounds mix kept and newly decoded metadata. Neither may show in the log.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < devices.size(); ++i) {
            SCOPED_TRACE(udns[i] + " round " + std::to_string(round));
            const std::string title = "Track " + std::to_string(i == 11 ? 0 : i);
            const std::string value = track_event(title);
            sd_event(devices[i], kAvt, "LastChange", value.c_str());
            EXPECT_EQ(take(), (Log{std::string("state ") + udns[i] + " PLAYING",
                                   media(udns[i].c_str(), 0, title)}));
        }
    }
}

// The fields handed over stay whole while the callback stops the library
// (which empties what was kept) and reads them afterwards.
TEST_F(EventDispatcherTest, FieldsMetBeforeStayWholeWhileTheCallbackStops) {
    rendercli_callbacks table = rctest::recording_callbacks();
    table.media_info = media_second_stops;
    restart_with(table);
    g_titles_seen.clear();
    const std::string value = track_event("Song D");
    sd_event(device, kAvt, "LastChange", value.c_str());
    // The second event is identical to the first, so its fields are those kept from before, and
    // these are what the stop inside the callback empties.
    sd_event(device, kAvt, "LastChange", value.c_str());
    EXPECT_EQ(g_titles_seen, (std::vector<std::string>{"Song D", "Song D"}));
    // The stop must really have happened, or the second title would prove nothing about reading it
    // afterwards.
    EXPECT_FALSE(rendercli_running);
}

// The same LastChange is read the same whatever stands where and however
// its quotes are escaped, the first time and when its metadata was met
// before: state and duration before or after the metadata, the next
// track's metadata first, a marker whose quote is a character reference,
// and a first metadata element that only the unescaped text shows as one.
TEST_F(EventDispatcherTest, LastChangeReadsAlikeInEveryOrderAndEscaping) {
    const auto didl = one_item_didl;
    auto meta = [&](const std::string &title) {
        return "<AVTransportURIMetaData val=\"" + didl(title) + "\"/>";
    };
    auto playing = [](const char *d) {
        return std::string("<TransportState val=\"PLAYING\"/><CurrentTrackDuration val=\"") + d +
               "\"/>";
    };
    // Parts written straight in wire form, between the escaped rest.
    auto wire_event = [](const std::string &wire_inner) {
        // The document is escaped around a placeholder, and the wire text then takes the place of
        // the "@", which occurs nowhere else in it. Thus the inner text escapes the second
        // escaping and can hold quotes in a form that escaped() would not give.
        const std::string whole = avt_event("@");
        const size_t at = whole.find('@');
        return whole.substr(0, at) + wire_inner + whole.substr(at + 1);
    };
    // The tag is written already escaped and the given reference stands on both sides of the
    // value. The DIDL-Lite has been escaped once by didl() and is escaped again by body(), as it
    // would be in any other event here.
    auto wire_meta = [&](const char *quote, const std::string &title) {
        return std::string("&lt;AVTransportURIMetaData val=") + quote + body(didl(title)) + quote +
               "/&gt;";
    };
    struct Case {
        const char *name;
        std::string value;  // on the wire
        const char *duration;
        const char *title;
    };
    // The last case sets a trap: on the wire only "Not five" has its quotes in the usual escaped
    // form, so a search of the raw text would settle on it. Unescaped, "Five" comes first and has
    // to be the one reported.
    const Case cases[] = {
        {"state and duration first", avt_event(playing("0:00:01") + meta("One")), "0:00:01", "One"},
        {"metadata first", avt_event(meta("Two") + playing("0:00:02")), "0:00:02", "Two"},
        {"next track first",
         avt_event(playing("0:00:03") + "<NextAVTransportURIMetaData val=\"" + didl("Later") +
                   "\"/>" + meta("Three")),
         "0:00:03", "Three"},
        {"quote as a reference", wire_event(body(playing("0:00:04")) + wire_meta("&#34;", "Four")),
         "0:00:04", "Four"},
        {"first element only once unescaped",
         wire_event(body(playing("0:00:05")) + wire_meta("&#x22;", "Five") +
                    body(meta("Not five"))),
         "0:00:05", "Five"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const std::string media_line = media(kUdn, 0, c.title);
            // Every case has its own duration, so the one stored from the case before always
            // differs and is reported here, even in the second round: "0:00:05" is stored when
            // "0:00:01" comes again.
            EXPECT_EQ(avt(c.value), (Log{state("PLAYING"), duration(c.duration), media_line}));
            // Met before: the duration is known, the rest is the same.
            EXPECT_EQ(avt(c.value), (Log{state("PLAYING"), media_line}));
            EXPECT_EQ(avt(c.value), (Log{state("PLAYING"), media_line}));
        }
    }
}
