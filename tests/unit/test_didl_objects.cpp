/*
 * The DIDL-Lite reader of media-server results (src/rendercli_content/).
 *
 * The texts in tests/data/media_servers are Browse results of real servers
 * (minidlna, Rygel's media export) and of the lenient forms servers write;
 * each NAME.didl stands beside NAME.expect, the objects it must give, read
 * from the same text with a standard XML parser and checked by hand. A new
 * capture is a new pair of files, no code. The cases after them are what
 * no well-formed capture shows: broken markup and every bound.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rendercli_content/didl_objects.h"

namespace {

const std::string kTexts = std::string(RC_TEST_DATA_DIR) + "/media_servers";

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void line(std::string *out, const char *indent, const char *key, const std::string &value) {
    if (!value.empty()) *out += std::string(indent) + key + ": " + value + "\n";
}

// The objects in the form of the .expect files.
std::string render(const std::vector<content::didl_object> &objects) {
    std::string out;
    for (const auto &o : objects) {
        out += std::string("object: ") + (o.container ? "container" : "item") + "\n";
        line(&out, "  ", "id", o.id);
        line(&out, "  ", "parent", o.parent_id);
        line(&out, "  ", "ref", o.ref_id);
        if (o.container && o.child_count != -1)
            line(&out, "  ", "children", std::to_string(o.child_count));
        line(&out, "  ", "title", o.title);
        line(&out, "  ", "creator", o.creator);
        line(&out, "  ", "artist", o.artist);
        line(&out, "  ", "album", o.album);
        line(&out, "  ", "genre", o.genre);
        line(&out, "  ", "track", o.track_number);
        line(&out, "  ", "date", o.date);
        line(&out, "  ", "album_art", o.album_art);
        line(&out, "  ", "class", o.upnp_class);
        for (const auto &r : o.res) {
            out += "  res: " + r.uri + "\n";
            line(&out, "    ", "protocol_info", r.protocol_info);
            line(&out, "    ", "size", r.size);
            line(&out, "    ", "duration", r.duration);
            line(&out, "    ", "bitrate", r.bitrate);
            line(&out, "    ", "sample_frequency", r.sample_frequency);
            line(&out, "    ", "channels", r.channels);
            line(&out, "    ", "resolution", r.resolution);
        }
    }
    return out;
}

std::vector<std::string> captured_texts() {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(kTexts))
        if (entry.path().extension() == ".didl") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DidlTexts : public ::testing::TestWithParam<std::string> {};

TEST_P(DidlTexts, GiveTheirObjects) {
    const std::string didl = read_all(kTexts + "/" + GetParam() + ".didl");
    std::string expected = read_all(kTexts + "/" + GetParam() + ".expect");
    ASSERT_FALSE(didl.empty());
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    const content::didl_result result = content::read_didl_objects(didl);
    EXPECT_TRUE(result.is_didl);
    EXPECT_FALSE(result.objects_cut || result.res_cut || result.fields_cut || result.too_deep);
    std::string got = render(result.objects);
    if (!got.empty()) got.pop_back();
    EXPECT_EQ(got, expected);
}

std::string case_name(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = info.param;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); },
        '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Captured, DidlTexts, ::testing::ValuesIn(captured_texts()), case_name);

const char *const kOpen = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";

struct broken_case {
    const char *name;
    std::string body;      // after kOpen
    std::string expected;  // render() of the objects
};

// Markup as broken servers send it: nothing thrown away that can be read.
TEST(DidlReader, ReadsBrokenMarkupAsFarAsItGoes) {
    const broken_case cases[] = {
        {"an unclosed last object keeps what it had",
         "<item id=\"a\"><dc:title>Kept</dc:title><res>http://h/a.mp3",
         "object: item\n  id: a\n  title: Kept\n  res: http://h/a.mp3\n"},
        {"a lone & and an unknown entity stay as written",
         "<item id=\"b\"><dc:title>R&B &nbsp; x &#1;</dc:title></item>",
         "object: item\n  id: b\n  title: R&B &nbsp; x &#1;\n"},
        {"a field nested below a vendor element is not the object's",
         "<item id=\"c\"><x:v><dc:title>deep</dc:title></x:v><dc:title>own</dc:title></item>",
         "object: item\n  id: c\n  title: own\n"},
        {"a stray < in text is text", "<item id=\"d\"><dc:title>1 < 2</dc:title></item>",
         "object: item\n  id: d\n  title: 1 < 2\n"},
        {"objects outside the root are not read", "</DIDL-Lite><item id=\"e\"/>", ""},
        {"unquoted attributes and a '>' inside a quoted one",
         "<item id=f parentID=\"a>b\"><dc:title>t</dc:title></item>",
         "object: item\n  id: f\n  parent: a>b\n  title: t\n"},
        {"empty elements, known and unknown",
         "<item id=\"h\"><x:rating/><dc:title/><res protocolInfo=\"http-get:*:audio/mpeg:*\"/>"
         "<dc:title>second</dc:title></item>",
         "object: item\n  id: h\n  title: second\n  res: \n    protocol_info: http-get:*:audio/mpeg:*\n"},
        {"a child count that is no count", "<container id=\"g\" childCount=\"1000000000\"/>",
         "object: container\n  id: g\n"},
    };
    for (const auto &c : cases) {
        const content::didl_result result = content::read_didl_objects(std::string(kOpen) + c.body);
        EXPECT_TRUE(result.is_didl) << c.name;
        EXPECT_EQ(render(result.objects), c.expected) << c.name;
    }
}

TEST(DidlReader, ADocumentThatIsNoDidlGivesNothing) {
    const char *const texts[] = {
        "",
        "<s:Envelope><s:Body><s:Fault><faultstring>UPnPError</faultstring></s:Fault></s:Body></s:Envelope>",
        "<item id=\"x\"><dc:title>no root</dc:title></item>",
        "<DIDL-Lite",  // cut inside its start tag
    };
    for (const char *text : texts) {
        const content::didl_result result = content::read_didl_objects(text);
        EXPECT_FALSE(result.is_didl) << text;
        EXPECT_TRUE(result.objects.empty()) << text;
    }
}

std::string repeated(const std::string &piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Each bound: what lies within is read, what lies past is said and dropped.
TEST(DidlReader, StopsAtEachBound) {
    content::didl_limits limits;
    limits.max_objects = 2;
    limits.max_res = 1;
    limits.max_field_bytes = 8;
    limits.max_depth = 6;

    content::didl_result r = content::read_didl_objects(
        std::string(kOpen) + repeated("<item id=\"i\"><dc:title>t</dc:title></item>", 3), limits);
    EXPECT_EQ(r.objects.size(), 2u);
    EXPECT_TRUE(r.objects_cut);

    r = content::read_didl_objects(
        std::string(kOpen) + "<item><res>http://a</res><res>http://b</res></item>", limits);
    ASSERT_EQ(r.objects.size(), 1u);
    ASSERT_EQ(r.objects[0].res.size(), 1u);
    EXPECT_EQ(r.objects[0].res[0].uri, "http://a");
    EXPECT_TRUE(r.res_cut);

    // Five two-byte characters in eight bytes: four whole ones, none cut in half.
    r = content::read_didl_objects(
        std::string(kOpen) +
            "<item><dc:title>\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9</dc:title></item>",
        limits);
    ASSERT_EQ(r.objects.size(), 1u);
    EXPECT_EQ(r.objects[0].title, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_TRUE(r.fields_cut);

    // Markup nested past the bound is skipped, and the object after it read.
    r = content::read_didl_objects(std::string(kOpen) + "<item id=\"a\">" + repeated("<x>", 40) +
                                       "text" + repeated("</x>", 40) +
                                       "</item><item id=\"b\"><dc:title>after</dc:title></item>",
                                   limits);
    EXPECT_TRUE(r.too_deep);
    ASSERT_EQ(r.objects.size(), 2u);
    EXPECT_EQ(r.objects[1].id, "b");
    EXPECT_EQ(r.objects[1].title, "after");
}

// A server that sends a vast page costs no more than the bound: the
// objects past it are skipped, not stored.
TEST(DidlReader, AVastPageKeepsOnlyTheBound) {
    const std::string page =
        std::string(kOpen) +
        repeated("<item id=\"x\"><dc:title>title</dc:title><res>http://h/x</res></item>", 20000);
    const content::didl_result r = content::read_didl_objects(page);
    EXPECT_EQ(r.objects.size(), content::didl_limits().max_objects);
    EXPECT_TRUE(r.objects_cut);
}

TEST(DidlReader, FoldsBlanks) {
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"  ", ""},
        {"a", "a"},
        {"\n\t a \r\n b\t", "a b"},
        {"Stephane\n\t\t\tPompougnac", "Stephane Pompougnac"}};
    for (const auto &c : cases) {
        std::string text = c.first;
        content::fold_blanks(&text);
        EXPECT_EQ(text, c.second) << '"' << c.first << '"';
    }
}

}  // namespace

// An object's own document: the root's start tag as the server wrote it,
// the object's element byte for byte, the root's end tag; none for an
// element the document cut off.
TEST(DidlReader, GivesEachObjectItsOwnDocument) {
    const std::string open =
        "<d:DIDL-Lite xmlns:d=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "a='x>y'>";
    const std::string item = "<d:item id=\"1\" restricted=\"true\"><t>A &amp; B</t>"
                             "<d:res>http://h/a?x=1&amp;y=2</d:res></d:item >";
    const std::string container = "<d:container id=\"2\" restricted=\"0\" childCount=\"3\"/>";
    const std::string cut = "<d:item id=\"3\"><t>cut";
    const std::string doc = open + item + "\n" + container + cut;
    const content::didl_result result = content::read_didl_objects(doc);
    ASSERT_EQ(result.objects.size(), 3u);
    const struct {
        std::string document;
        bool restricted;
    } expected[] = {
        {open + item + "</d:DIDL-Lite>", true},
        {open + container + "</d:DIDL-Lite>", false},
        {"", false},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(content::object_document(doc, result, result.objects[i]), expected[i].document)
            << i;
        EXPECT_EQ(result.objects[i].restricted, expected[i].restricted) << i;
    }
    // The document of the item reads back as that item.
    const content::didl_result again =
        content::read_didl_objects(content::object_document(doc, result, result.objects[0]));
    ASSERT_EQ(again.objects.size(), 1u);
    EXPECT_EQ(again.objects[0].res[0].uri, "http://h/a?x=1&y=2");
}
