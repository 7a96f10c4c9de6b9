/*
 * The text of an evented variable as the GUPnP adapter reads it out of a
 * NOTIFY body, for the three forms renderers write a LastChange in: the
 * Event document escaped as text (the usual form), inside CDATA, and as
 * child elements of the variable. All three give the library the same
 * document. No socket is opened.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <glib.h>

#include "gupnp_adapter.h"
#include "xml_tree.h"

namespace {

// The document every form carries, as the library must receive it.
const std::string kEvent =
    "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
    "<TransportState val=\"PLAYING\"/>"
    "<AVTransportURIMetaData val=\"&lt;DIDL-Lite&gt;&lt;item&gt;&lt;dc:title&gt;Tom &amp;amp; "
    "Jerry&lt;/dc:title&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;\"/></InstanceID></Event>";

std::string body(const std::string &lastchange) {
    return "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><LastChange>" +
           lastchange + "</LastChange></e:property></e:propertyset>";
}

// What the adapter reads as the LastChange's plain text.
std::string read_lastchange(const std::string &notify) {
    const rcxml::Document doc = rcxml::read(notify);
    if (!doc.root()) return "(not parsed)";
    const rcxml::Node *property = doc.root()->first_child;
    return gupnp_adapter::variable_text(property->first_child);
}

TEST(AdapterWireText, EveryFormOfLastChangeGivesTheSameDocument) {
    const std::string escaped = gupnp_adapter::escape_once(kEvent.c_str());
    struct Form {
        const char *what;
        std::string notify;
    } forms[] = {
        {"escaped text", body(escaped)},
        {"CDATA", body("<![CDATA[" + kEvent + "]]>")},
        {"child elements", body(kEvent)},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(read_lastchange(f.notify), kEvent);
    }
}

TEST(AdapterWireText, PlainValuesStayAsTheyAre) {
    // A Linkplay-style ConnectionManager property: plain text, no markup.
    const std::string sink = "http-get:*:audio/mpeg:*,http-get:*:audio/flac:*";
    EXPECT_EQ(read_lastchange(body(sink)), sink);
    EXPECT_EQ(read_lastchange(body("")), "");
}

// The variables of a LastChange in document order, each with its val
// (empty when it has none), whatever prefixes the document uses.
TEST(AdapterWireText, LastChangeVariables) {
    using gupnp_adapter::lastchange_variables;
    const struct {
        const char *what;
        const char *lastchange;
        const char *expected;  // "Name=value;" for each variable
    } cases[] = {
        {"the usual form", kEvent.c_str(),
         "TransportState=PLAYING;AVTransportURIMetaData=<DIDL-Lite><item><dc:title>Tom &amp; "
         "Jerry</dc:title></item></DIDL-Lite>;"},
        {"prefixes, a second instance, a variable without val",
         "<e:Event xmlns:e='urn:x'><e:InstanceID val='0'><e:Volume e:val='7' "
         "channel='Master'/><Mute/></e:InstanceID><InstanceID val='1'><Volume "
         "val='9'/></InstanceID></e:Event>",
         "Volume=7;Mute=;Volume=9;"},
        {"debris after the document",
         "<Event><InstanceID><Mute val='1'/></InstanceID></Event>\r\n<junk&", "Mute=1;"},
        {"not a document", "<Event><InstanceID><Mute val='1'/>", ""},
        {"an internal subset",
         "<!DOCTYPE Event [<!ENTITY v '1'>]><Event><InstanceID><Mute val='&v;'/>"
         "</InstanceID></Event>",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        for (const auto &v : lastchange_variables(c.lastchange))
            got += v.name + "=" + v.value + ";";
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
