/*
 * The XML tree of platform/xml/: what is read and what refused (each bound
 * at its edge, DTDs, entities, bytes after the root), names with and
 * without prefixes, text and attributes unescaped, and the markup written
 * back from a tree.
 */
#include <gtest/gtest.h>

#include <string>

#include "xml_tree.h"

namespace {

using rcxml::Fault;

rcxml::Limits small() {
    rcxml::Limits l;
    l.bytes = 200;
    l.depth = 3;
    l.elements = 4;
    l.text_bytes = 10;
    l.attributes = 2;
    return l;
}

TEST(XmlTree, ReadOrRefused) {
    const struct {
        const char *name;
        std::string text;
        Fault fault;
    } cases[] = {
        {"a root alone", "<r/>", Fault::kNone},
        {"depth at the bound", "<r><a><b/></a></r>", Fault::kNone},
        {"depth past it", "<r><a><b><c/></b></a></r>", Fault::kDepth},
        {"elements at the bound", "<r><a/><b/><c/></r>", Fault::kNone},
        {"elements past it", "<r><a/><b/><c/><d/></r>", Fault::kElements},
        {"text at the bound", "<r>12345<a x='12345'/></r>", Fault::kNone},
        {"text past it, attributes counted", "<r>12345<a x='123456'/></r>", Fault::kText},
        {"text past it by references",
         "<r>&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&amp;&lt;</r>", Fault::kText},
        {"attributes at the bound", "<r a='1' b='2'/>", Fault::kNone},
        {"attributes past it", "<r a='1' b='2' c='3'/>", Fault::kAttributes},
        {"bytes past the bound", "<r>" + std::string(200, ' ') + "</r>", Fault::kTooLarge},
        {"empty", "", Fault::kEmpty},
        {"bytes after the root", std::string("<r/>\0<<<&&&\xff", 12) + std::string(150, 'x'),
         Fault::kNone},
        {"elements after the root are not counted", "<r><a/><b/><c/></r><d/><e/>", Fault::kNone},
        {"unclosed", "<r><a></r>", Fault::kMalformed},
        {"no root", "   ", Fault::kMalformed},
        {"names as namespaces allow them", "<p:r q:a='1' xmlns:q='urn:q'/>", Fault::kNone},
        {"a name with two colons", "<p:q:r/>", Fault::kMalformed},
        {"a local name that cannot start a name", "<p:1r/>", Fault::kMalformed},
        {"an attribute with an empty prefix", "<r :a='1'/>", Fault::kMalformed},
        {"a version that is not 1.x", "<?xml version='2.0'?><r/>", Fault::kMalformed},
        {"an undeclared entity", "<r>&x;</r>", Fault::kMalformed},
        {"a reference to no character", "<r>&#0;</r>", Fault::kMalformed},
        {"an internal subset", "<!DOCTYPE r [<!ENTITY x 'y'>]><r>&x;</r>", Fault::kDoctype},
        {"an empty internal subset", "<!DOCTYPE r []><r/>", Fault::kDoctype},
        {"an external DTD, never read", "<!DOCTYPE r SYSTEM 'file:///etc/passwd'><r/>",
         Fault::kNone},
        {"an external DTD and an entity it might declare", "<!DOCTYPE r SYSTEM 'r.dtd'><r>&x;</r>",
         Fault::kMalformed},
        {"an external parameter entity never fetched",
         "<!DOCTYPE r PUBLIC '-//x//y' 'http://192.0.2.1/r.dtd'><r/>", Fault::kNone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const rcxml::Document doc = rcxml::read(c.text, small());
        EXPECT_EQ(doc.fault(), c.fault);
        EXPECT_EQ(doc.root() != nullptr, c.fault == Fault::kNone);
    }
}

// Entity expansion cannot be had at all: the classic bomb is refused at
// its DOCTYPE, before a single entity is declared, under default bounds.
TEST(XmlTree, EntityBombsAreRefusedAtTheirDoctype) {
    std::string bomb = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>";
    std::string previous = "lol";
    for (int level = 1; level <= 9; ++level) {
        const std::string name = "lol" + std::to_string(level);
        bomb += "<!ENTITY " + name + " '";
        for (int i = 0; i < 10; ++i) bomb += "&" + previous + ";";
        bomb += "'>";
        previous = name;
    }
    bomb += "]><lolz>&" + previous + ";</lolz>";
    EXPECT_EQ(rcxml::read(bomb).fault(), Fault::kDoctype);
    const std::string external = "<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><r>&e;</r>";
    EXPECT_EQ(rcxml::read(external).fault(), Fault::kDoctype);
}

TEST(XmlTree, NamesTextAndAttributes) {
    const std::string with_ns =
        "<?xml version='1.0'?><s:Envelope xmlns:s='urn:s' s:enc='e'><s:Body>"
        "<u:Reply xmlns:u='urn:u'><Title a:val='x &amp; y' xmlns:val='no'>Tom &amp; "
        "<![CDATA[<Jerry>]]>&#x41;&#66;</Title><p:Undeclared/></u:Reply></s:Body></s:Envelope>";
    const std::string without_ns =
        "<Envelope enc='e'><Body><Reply><Title val=\"x &amp; y\">Tom &amp; <![CDATA[<Jerry>]]>"
        "&#x41;&#66;</Title><Undeclared/></Reply></Body></Envelope>";
    for (const std::string &text : {with_ns, without_ns}) {
        SCOPED_TRACE(text);
        const rcxml::Document doc = rcxml::read(text);
        const rcxml::Node *root = doc.root();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(rcxml::local_name(root), "Envelope");
        ASSERT_NE(rcxml::attribute(root, "enc"), nullptr);
        EXPECT_EQ(*rcxml::attribute(root, "enc"), "e");
        const rcxml::Node *reply = rcxml::child(rcxml::child(root, "Body"), "Reply");
        const rcxml::Node *title = rcxml::child(reply, "Title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(rcxml::text(title), "Tom & <Jerry>AB");
        ASSERT_NE(rcxml::attribute(title, "val"), nullptr);
        EXPECT_EQ(*rcxml::attribute(title, "val"), "x & y");
        EXPECT_NE(rcxml::child(reply, "Undeclared"), nullptr);
        EXPECT_EQ(rcxml::child(reply, "Missing"), nullptr);
        EXPECT_EQ(rcxml::child(title, "Title"), nullptr);
    }
}

TEST(XmlTree, ContentAndMarkupOfMixedChildren) {
    const std::string text =
        "<v> a <E xmlns=\"urn:x\"><I val=\"&lt;&quot;&amp;\"/>b<J>c</J></E> d &gt; </v>";
    const rcxml::Document doc = rcxml::read(text);
    ASSERT_NE(doc.root(), nullptr);
    EXPECT_EQ(rcxml::text(doc.root()), " a  d > ");
    EXPECT_EQ(rcxml::content(doc.root()), " a bc d > ");
    EXPECT_EQ(rcxml::inner_markup(doc.root()),
              " a <E xmlns=\"urn:x\"><I val=\"&lt;&quot;&amp;\"/>b<J>c</J></E> d &gt; ");
    EXPECT_EQ(rcxml::content(nullptr), "");
    EXPECT_EQ(rcxml::child(nullptr, "v"), nullptr);
}

// Encodings expat knows are read into UTF-8; the caller may override a
// declaration.
TEST(XmlTree, EncodingsBecomeUtf8) {
    const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xe9</r>";
    EXPECT_EQ(rcxml::text(rcxml::read(latin1).root()), "\xc3\xa9");
    const std::string utf16{"\xff\xfe<\0r\0>\0\xe9\0<\0/\0r\0>\0", 18};
    EXPECT_EQ(rcxml::text(rcxml::read(utf16).root()), "\xc3\xa9");
    const std::string declared = "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xc3\xa9</r>";
    EXPECT_EQ(rcxml::text(rcxml::read(declared, rcxml::Limits(), "UTF-8").root()), "\xc3\xa9");
    EXPECT_EQ(rcxml::read("<r>\xe9</r>").fault(), Fault::kMalformed);
}

}  // namespace
