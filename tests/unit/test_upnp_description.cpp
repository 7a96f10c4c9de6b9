/*
 * The description reader of platform/upnp_description/: which byte texts
 * read as a document (bytes after the root element are let go, nothing
 * before its end is forgiven), and which renderers of a read document are
 * let in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upnp_description.h"

namespace {

using namespace upnp_description;

const std::string kDescription =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
    "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
    "<friendlyName>Theatre</friendlyName><UDN> uuid:theatre </UDN>"
    "<serviceList><service><SCPDURL>/scpd.xml</SCPDURL><controlURL>/ctl</controlURL>"
    "<eventSubURL>/evt</eventSubURL></service></serviceList></device></root>";

struct ReadCase {
    const char *name;
    std::string text;
    bool read;
};

std::string with_tail(const std::string &tail) { return kDescription + tail; }

TEST(DescriptionDocument, WhatReadsAsADocument) {
    const std::string truncated = kDescription.substr(0, kDescription.size() - 3);
    const ReadCase cases[] = {
        {"well formed", kDescription, true},
        {"white space after the root", with_tail("\r\n\n"), true},
        {"an earlier buffer's end and NULs",
         with_tail("vice>\r\n</root>\r\n" + std::string(3, '\0')), true},
        {"a second root element", with_tail("<root><device/></root>"), true},
        {"a comment, then debris", with_tail("<!-- end -->garbage"), true},
        {"a lone NUL", with_tail(std::string(1, '\0')), true},
        {"the root never closed", truncated, false},
        {"never closed, debris after", truncated + "\x01\x02junk", false},
        {"a fault inside the root, debris after", "<root><device><UDN>x</device></root>trailing",
         false},
        {"an undeclared entity before the end", "<root>&nope;</root>junk", false},
        {"debris only", "\x01\x02 not xml", false},
        {"debris before the root", "junk<root/>", false},
        {"too large", with_tail(std::string(kDescriptionMax, ' ')), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        xmlDoc *doc = read_document(c.text.data(), c.text.size(), "http://127.0.0.2/d.xml");
        EXPECT_EQ(doc != nullptr, c.read);
        if (doc && c.read) {
            xmlNode *renderer = find_renderer(child_element(xmlDocGetRootElement(doc), "device"));
            ASSERT_NE(renderer, nullptr);
            EXPECT_EQ(child_text(renderer, "UDN"), "uuid:theatre");
        }
        if (doc) xmlFreeDoc(doc);
    }
}

// The root's end is found in the document's bytes, not in its UTF-8 form:
// Latin-1 letters before it (one byte each, two in UTF-8) shift nothing,
// and debris straight after `</root>` is cut off exactly.
TEST(DescriptionDocument, BytesAfterTheRootOfALatin1Document) {
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                             "<root><device><friendlyName>\xc4\xd6\xdc"
                             "</friendlyName></device></root>junk\xff";
    xmlDoc *doc = read_document(text.data(), text.size(), nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(child_text(child_element(xmlDocGetRootElement(doc), "device"), "friendlyName"),
              "\xc3\x84\xc3\x96\xc3\x9c");
    xmlFreeDoc(doc);
}

TEST(DescriptionDocument, RenderersOfTheTreeOnTheirHost) {
    const std::string text =
        "<root><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
        "<UDN>uuid:server</UDN><deviceList>"
        "<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:2</deviceType>"
        "<UDN>uuid:zone-a</UDN></device>"
        "<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
        "<UDN>uuid:zone-b</UDN><serviceList><service><SCPDURL>http://10.0.0.9/s.xml</SCPDURL>"
        "</service></serviceList></device>"
        "<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
        "</device></deviceList></device></root>";
    xmlDoc *doc = read_document(text.data(), text.size(), nullptr);
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> refused;
    EXPECT_EQ(renderers_in(doc, "http://127.0.0.2:49152/d.xml", &refused),
              std::vector<std::string>{"uuid:zone-a"});
    EXPECT_EQ(refused, std::vector<std::string>{"uuid:zone-b"});
    EXPECT_TRUE(renderers_in(doc, "not a url", nullptr).empty());
    xmlFreeDoc(doc);
}

}  // namespace
