/*
 * The text of an evented variable as the GUPnP adapter reads it out of a
 * NOTIFY body, for the three forms renderers write a LastChange in: the
 * Event document escaped as text (the usual form), inside CDATA, and as
 * child elements of the variable. All three give the library the same
 * document. No socket is opened.
 */
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>

#include "gupnp_adapter.h"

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
    xmlDoc *doc = xmlReadMemory(notify.data(), int(notify.size()), "notify.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return "(not parsed)";
    xmlNode *property = xmlDocGetRootElement(doc)->children;
    std::string text = gupnp_adapter::variable_text(property->children);
    xmlFreeDoc(doc);
    return text;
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

}  // namespace
