/*
 * The description reader of platform/upnp_description/: which byte texts
 * read as a document (bytes after the root element are let go, nothing
 * before its end is forgiven, no DTD is read), which renderers of a read
 * document are let in, and how a service URL is resolved against its base
 * before its host is checked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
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

// The description's device wrapped in `levels` embedded devices.
std::string nested(unsigned levels) {
    std::string open, close;
    for (unsigned i = 0; i < levels; ++i) {
        open += "<device><deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType><deviceList>";
        close += "</deviceList></device>";
    }
    const size_t from = kDescription.find("<device>");
    const size_t to = kDescription.rfind("</root>");
    return "<root>" + open + kDescription.substr(from, to - from) + close + "</root>";
}

TEST(DescriptionDocument, WhatReadsAsADocument) {
    const std::string truncated = kDescription.substr(0, kDescription.size() - 3);
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<root><device><UDN>&c;</UDN></device></root>";
    const ReadCase cases[] = {
        {"well formed", kDescription, true},
        {"white space after the root", with_tail("\r\n\n"), true},
        {"an earlier buffer's end and NULs",
         with_tail("vice>\r\n</root>\r\n" + std::string(3, '\0')), true},
        {"a second root element", with_tail("<root><device/></root>"), true},
        {"a comment, then debris", with_tail("<!-- end -->garbage"), true},
        {"a lone NUL", with_tail(std::string(1, '\0')), true},
        {"bytes that are not UTF-8 after the root", with_tail("\xff\xfe\x80"), true},
        {"no namespace at all", nested(0), true},
        {"a prefix nobody declared",
         "<d:root><d:device><d:deviceType>urn:schemas-upnp-org:device:MediaRenderer:1"
         "</d:deviceType><d:UDN>uuid:theatre</d:UDN></d:device></d:root>",
         true},
        {"a DOCTYPE naming an external DTD, never fetched",
         "<!DOCTYPE root SYSTEM \"http://192.0.2.1/d.dtd\">" + kDescription.substr(22), true},
        {"embedded devices twenty levels down", nested(20), true},
        {"the root never closed", truncated, false},
        {"never closed, debris after", truncated + "\x01\x02junk", false},
        {"a fault inside the root, debris after", "<root><device><UDN>x</device></root>trailing",
         false},
        {"an undeclared entity before the end", "<root>&nope;</root>junk", false},
        {"an undeclared entity beside an external DTD",
         "<!DOCTYPE root SYSTEM \"d.dtd\"><root><device><UDN>&x;</UDN></device></root>", false},
        {"entities declared in an internal subset", laughs, false},
        {"an empty internal subset", "<!DOCTYPE root []>" + kDescription.substr(22), false},
        {"debris only", "\x01\x02 not xml", false},
        {"debris before the root", "junk<root/>", false},
        {"embedded devices past the depth bound", nested(40), false},
        {"too large", with_tail(std::string(kDescriptionMax, ' ')), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const rcxml::Document doc = read_document(c.text.data(), c.text.size());
        EXPECT_EQ(doc.root() != nullptr, c.read);
        if (doc.root()) {
            const rcxml::Node *renderer = find_renderer(child_element(doc.root(), "device"));
            ASSERT_NE(renderer, nullptr);
            EXPECT_EQ(child_text(renderer, "UDN"), "uuid:theatre");
        }
    }
}

// A Latin-1 document reads as UTF-8, and debris straight after `</root>`
// is cut off exactly.
TEST(DescriptionDocument, BytesAfterTheRootOfALatin1Document) {
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                             "<root><device><friendlyName>\xc4\xd6\xdc"
                             "</friendlyName></device></root>junk\xff";
    const rcxml::Document doc = read_document(text.data(), text.size());
    ASSERT_NE(doc.root(), nullptr);
    EXPECT_EQ(child_text(child_element(doc.root(), "device"), "friendlyName"),
              "\xc3\x84\xc3\x96\xc3\x9c");
    EXPECT_EQ(doc.root_end(), text.size() - 5);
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
    const rcxml::Document doc = read_document(text.data(), text.size());
    ASSERT_NE(doc.root(), nullptr);
    std::vector<std::string> refused;
    EXPECT_EQ(renderers_in(doc, "http://127.0.0.2:49152/d.xml", &refused),
              std::vector<std::string>{"uuid:zone-a"});
    EXPECT_EQ(refused, std::vector<std::string>{"uuid:zone-b"});
    EXPECT_TRUE(renderers_in(doc, "not a url", nullptr).empty());
}

// Resolution as RFC 3986 gives it (its examples of section 5.4, on its
// base), and the texts no URL reader may take two ways.
TEST(DescriptionUrls, ResolvedAgainstTheBase) {
    const char *base = "http://a/b/c/d;p?q";
    const struct {
        const char *url;
        const char *resolved;  // null: refused
    } cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"./../g", "http://a/b/g"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"http:g", "http:g"},
        {"HTTP://Other/x", "HTTP://Other/x"},
        {"g h", nullptr},
        {"g\tx", nullptr},
        {"%zz", nullptr},
        {"x%4", nullptr},
        {"\\\\evil/x", nullptr},
        {"caf\xc3\xa9", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        std::string out;
        EXPECT_EQ(resolve_url(base, c.url, &out), c.resolved != nullptr);
        if (c.resolved) {
            EXPECT_EQ(out, c.resolved);
        }
    }
    std::string out;
    EXPECT_FALSE(resolve_url("/relative/base", "g", &out));
}

TEST(DescriptionUrls, OnTheHostOnlyWhereTheClientWouldConnectThere) {
    const char *base = "http://10.0.0.2:49152/desc/d.xml";
    const struct {
        const char *url;
        bool on_host;
    } cases[] = {
        {"/ctl", true},
        {"ctl/../ctl", true},
        {"http://10.0.0.2:8080/x", true},
        {"HTTP://10.0.0.2/x", true},
        {"//10.0.0.2/x", true},
        {"", true},
        {"http://10.0.0.9/x", false},
        {"//10.0.0.9/x", false},
        {"https://10.0.0.2/x", false},
        {"http://10.0.0.9@10.0.0.2/x", true},
        {"http://10.0.0.2@10.0.0.9/x", false},
        {"http:///x", false},
        {"http://10.0.0.2:0/x", false},
        {"http://10%2e0.0.2/x", false},
        {"file:///etc/passwd", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(http_on_host(base, c.url, "10.0.0.2"), c.on_host);
    }
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The simulated renderer's RenderingControl SCPD: every action is listed
// with its out-arguments only, in order.
TEST(ScpdActions, TheTableOfARenderingControl) {
    const std::string text =
        read_file(std::string(RC_TEST_DATA_DIR) + "/../simulator/xml/RenderingControl.xml");
    const rcxml::Document doc = read_document(text.data(), text.size());
    ASSERT_NE(doc.root(), nullptr);
    const std::string table = scpd_action_table(doc.root());
    const struct {
        const char *action;
        std::vector<std::string> outs;
    } cases[] = {
        {"ListPresets", {"CurrentPresetNameList"}},
        {"SelectPreset", {}},
        {"GetVolume", {"CurrentVolume"}},
        {"SetVolume", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        const char *outs = find_action(table, c.action);
        ASSERT_NE(outs, nullptr);
        std::vector<std::string> got;
        for (; *outs; outs += got.back().size() + 1) got.emplace_back(outs);
        EXPECT_EQ(got, c.outs);
    }
    EXPECT_EQ(find_action(table, "InstanceID"), nullptr);
    const rcxml::Node *volume = state_variable(doc.root(), "Volume");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(child_text(volume, "dataType"), "ui2");
    EXPECT_EQ(state_variable(doc.root(), "Nothing"), nullptr);
}

// What renderers write beside the usual form: a direction in capitals and
// padded, a prefix, an argument without a direction, a nameless action,
// a comment among the actions.
TEST(ScpdActions, OddFormsOfAnSCPD) {
    const std::string text =
        "<s:scpd xmlns:s=\"urn:schemas-upnp-org:service-1-0\"><s:actionList><!-- x -->"
        "<s:action><s:name> GetA </s:name><s:argumentList>"
        "<s:argument><s:name>One</s:name><s:direction> OUT </s:direction></s:argument>"
        "<s:argument><s:name>Two</s:name></s:argument>"
        "<s:argument><s:name>Three</s:name><s:direction>out</s:direction></s:argument>"
        "</s:argumentList></s:action><s:action><s:argumentList><s:argument><s:name>Orphan"
        "</s:name><s:direction>out</s:direction></s:argument></s:argumentList></s:action>"
        "<s:notAnAction><s:name>Fake</s:name></s:notAnAction></s:actionList></s:scpd>";
    const rcxml::Document doc = read_document(text.data(), text.size());
    ASSERT_NE(doc.root(), nullptr);
    const std::string table = scpd_action_table(doc.root());
    EXPECT_EQ(table, std::string("GetA\0One\0Three\0\0", 16));
    EXPECT_EQ(scpd_action_table(nullptr), "");
}

}  // namespace
