/*
 * The DIDL-Lite document sent with SetAVTransportURI: exact texts for the
 * combinations that shape it, a buffer of exactly the document's length
 * plus one for every combination of present and absent pieces, and a read
 * back through a real XML parser (after the one unescape a renderer's SOAP
 * layer makes) that must return every field as the application gave it.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core_fixture.h"

// Defined ahead of rendercli_private.h so that the macro is already visible while the header is
// read.
#define RC_MODULE "test_set_url"
#include "rendercli_private.h"

namespace {

constexpr const char *kUri = "http://192.0.2.10:8080/media/track01.mp3";
constexpr const char *kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr const char *kUpnpNs = "urn:schemas-upnp-org:metadata-1-0/upnp/";
constexpr const char *kDidlNs = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";

// Reads the whole file in binary mode and drops one final newline, since the composed document has
// none. A file that can't be opened yields an empty string instead of an error, so callers have to
// check for that before they compare.
std::string data_file(const char *name) {
    std::ifstream in(std::string(RC_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Replaces the first occurrence only. When the text isn't found it comes back unchanged, which
// would make an expectation silently equal to its starting document.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The unescape of the five predefined entities that a SOAP layer applies.
std::string unescape_once(const std::string &text) {
    // Order doesn't matter here, because each position of the input is looked at once and decoded
    // output is never scanned again. That is what makes it a single unescape: "&amp;lt;" becomes
    // "&lt;" and stays so, it does not go on to "<".
    static const std::pair<const char *, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool matched = false;
        for (const auto &e : kEntities) {
            const size_t n = std::char_traits<char>::length(e.first);
            if (text.compare(i, n, e.first) == 0) {
                out += e.second;
                i += n;
                matched = true;
                break;
            }
        }
        // An ampersand that starts none of the five entities is copied like any other character.
        if (!matched) out += text[i++];
    }
    return out;
}

struct composed {
    int result = -1;
    std::string current_uri;
    std::string metadata;
    size_t reported_size = 0;
    size_t allocated = 0;  // bytes the composer's module holds with the texts
};

// Runs the composer and turns its output into owned strings, so that a test can look at it after
// the buffers are released. When the composer fails, the strings stay empty and the sizes of the
// texts stay 0, and only the result tells why.
composed compose(const set_url_input &input) {
    composed c;
    const size_t before = slab_live_bytes("rendercli_request");
    set_url_texts texts;
    c.result = set_url_compose(&input, &texts);
    // Has to be read before the release below, while the composed texts are still held. Taking the
    // difference leaves out whatever the module held earlier.
    c.allocated = slab_live_bytes("rendercli_request") - before;
    if (c.result == 0) {
        c.current_uri = texts.current_uri;
        c.metadata = texts.metadata;
        c.reported_size = texts.metadata_size;
    }
    set_url_texts_release(&texts);
    return c;
}

class SetUrlTest : public rctest::CoreTest {};

// The smallest input: value initialisation leaves every other pointer null and the media class 0,
// so a case built on it differs only in what it sets itself.
set_url_input uri_only() {
    set_url_input in{};
    in.uri = kUri;
    return in;
}

// Must match set_url_all_fields.didl, which two tests compare against byte for byte. The
// ampersands in the URI and the artist make sure that this document needs escaping too.
set_url_input all_fields() {
    set_url_input in{};
    in.uri = "http://192.0.2.10:8080/media/track01.mp3?id=7&fmt=mp3";
    in.item_id = "42";
    in.parent_id = "7";
    in.title = "Bridge Over Troubled Water";
    in.artist = "Simon & Garfunkel";
    in.album = "Greatest Hits";
    in.album_art_uri = "http://192.0.2.10:8080/art/7.jpg";
    in.genre = "Folk";
    in.size = "4321987";
    in.duration = "0:04:52";
    in.protocol_info = "http-get:*:audio/mpeg:*";
    in.resolution = "640x480";
    in.date = "1970-01-26";
    in.media_class = RENDERCLI_CLASS_AUDIO;
    return in;
}

// The input holds bare pointers. Copying it into the table is fine because the cases point at
// string literals, which outlive it.
struct document_case {
    const char *label;
    set_url_input input;
    std::string expected;
};

TEST_F(SetUrlTest, DocumentsForTheCombinationsThatShapeThem) {
    const std::string none = data_file("set_url_no_fields.didl");
    const std::string all = data_file("set_url_all_fields.didl");
    ASSERT_FALSE(none.empty());
    ASSERT_FALSE(all.empty());
    const std::string audio = "object.item.audioItem.musicTrack";
    // Builds a case from the minimal input plus one change. The parameter is a plain function
    // pointer, so the lambdas passed in can't capture anything.
    auto with = [](void (*set)(set_url_input &)) {
        set_url_input in = uri_only();
        set(in);
        return in;
    };
    // Expected texts are cut from the two data files, so a change in the document's fixed parts is
    // made in those files alone. Patterns such as "&lt;res&gt;" are in escaped form because the
    // metadata is. The cases pin these rules: classes other than 1 and 2 fall back to musicTrack;
    // a duration that is empty or all zeros is left out, while "00:00:00.500" is kept; an empty
    // title still gets its element; a null URI leaves the res element empty.
    const document_case cases[] = {
        {"no optional piece", uri_only(), none},
        {"every piece", all_fields(), all},
        {"image", with([](set_url_input &i) { i.media_class = 1; }),
         replaced(none, audio, "object.item.imageItem")},
        {"video", with([](set_url_input &i) { i.media_class = 2; }),
         replaced(none, audio, "object.item.videoItem")},
        {"class unknown", with([](set_url_input &i) { i.media_class = -1; }), none},
        {"class 3", with([](set_url_input &i) { i.media_class = 3; }), none},
        {"duration 0:00:00", with([](set_url_input &i) { i.duration = "0:00:00"; }), none},
        {"duration 00:00:00.000", with([](set_url_input &i) { i.duration = "00:00:00.000"; }),
         none},
        {"duration empty", with([](set_url_input &i) { i.duration = ""; }), none},
        {"duration 0:03:20", with([](set_url_input &i) { i.duration = "0:03:20"; }),
         replaced(none, "&lt;res&gt;", "&lt;res duration=\"0:03:20\"&gt;")},
        {"duration 00:00:00.500", with([](set_url_input &i) { i.duration = "00:00:00.500"; }),
         replaced(none, "&lt;res&gt;", "&lt;res duration=\"00:00:00.500\"&gt;")},
        {"empty title is written", with([](set_url_input &i) { i.title = ""; }),
         replaced(none, "&lt;res&gt;", "&lt;dc:title&gt;&lt;/dc:title&gt;&lt;res&gt;")},
        {"null uri", with([](set_url_input &i) { i.uri = nullptr; }), replaced(none, kUri, "")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const composed got = compose(c.input);
        ASSERT_EQ(got.result, 0);
        EXPECT_EQ(got.metadata, c.expected);
        // The reported size counts the terminating zero, hence the plus one.
        EXPECT_EQ(got.reported_size, got.metadata.size() + 1);
    }
    EXPECT_EQ(compose(all_fields()).current_uri,
              "http://192.0.2.10:8080/media/track01.mp3?id=7&amp;fmt=mp3");
    // A null URI becomes an empty string in CurrentURI, not a null pointer.
    EXPECT_EQ(compose(with([](set_url_input &i) { i.uri = nullptr; })).current_uri, "");
}

// Inputs with every character that needs escaping, and text beyond ASCII.
constexpr const char *kTrickyUri = "http://192.0.2.10:8080/a b/\xc3\xbc.mp3?x=1&y=\"2\"&z='3'<>";
// The index is the piece number used throughout: it has to agree with kPlaces and with the pointer
// table in tricky_input. The first text is split before "a" because a hex escape takes all hex
// digits that follow, so "\x87a" would be read as one number. The duration has non-zero digits,
// otherwise it would be left out.
constexpr const char *kTricky[10] = {
    "Simon & Garfunkel <Live> \"The Concert\" 'in' Central Park \xe2\x80\x94 \xc3\x87"
    "a \xe6\x9d\xb1\xe4\xba\xac",
    "Tom & Jerry's \"Band\" <x>",
    "\xc3\x84 & \xc3\x96 <\xc3\x9c>",
    "http://192.0.2.10/art.jpg?a=1&b=\"2\"&c='3'",
    "Rock & Roll",
    "2001-02-03 <&>",
    "0:03:20 & <\"'>",
    "123 & \"456\"",
    "640x480 <'>",
    "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;x=\"a&b\"",
};

// Where each optional piece stands: element (namespace, name) or res attribute.
struct piece_place {
    const char *ns;
    const char *name;
    bool attribute;
};
// Same order as kTricky. Attributes have a null namespace because they are looked up without one;
// for them only the name is used.
constexpr piece_place kPlaces[10] = {
    {kDcNs, "title", false},         {kUpnpNs, "artist", false}, {kUpnpNs, "album", false},
    {kUpnpNs, "albumArtURI", false}, {kUpnpNs, "genre", false},  {kDcNs, "date", false},
    {nullptr, "duration", true},     {nullptr, "size", true},    {nullptr, "resolution", true},
    {nullptr, "protocolInfo", true},
};

// Bit p of the mask decides whether piece p is given: mask 5 (binary 101) sets title and album and
// leaves the other eight null. URI, item id and parent id are given for every mask.
set_url_input tricky_input(unsigned mask) {
    set_url_input in{};
    in.uri = kTrickyUri;
    in.item_id = "id & \"1\" <'>";
    in.parent_id = "p/\xc3\xa4 & <2>";
    const char **fields[10] = {&in.title,      &in.artist,       &in.album,    &in.album_art_uri,
                               &in.genre,      &in.date,         &in.duration, &in.size,
                               &in.resolution, &in.protocol_info};
    for (int p = 0; p < 10; ++p)
        if (mask & (1u << p)) *fields[p] = kTricky[p];
    // Cycles the class through -1, 0, 1 and 2. The cast comes before the subtraction so that 0
    // gives -1 and doesn't wrap around as an unsigned number. Mask 5 gives 5 % 4 - 1 = 0, and mask
    // 3 gives 2, a video.
    in.media_class = static_cast<int>(mask % 4) - 1;
    return in;
}

// libxml returns a fresh copy with entities decoded, which has to be freed here. No content gives
// an empty string.
std::string text_of(xmlNode *node) {
    xmlChar *content = xmlNodeGetContent(node);
    std::string s = content ? reinterpret_cast<const char *>(content) : "";
    xmlFree(content);
    return s;
}

// The attribute's value, or "(absent)".
std::string attribute(xmlNode *node, const char *name) {
    // The marker keeps a missing attribute apart from one that is present but empty. The lookup
    // only finds attributes without a namespace prefix, as DIDL-Lite's own are.
    xmlChar *value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar *>(name));
    std::string s = value ? reinterpret_cast<const char *>(value) : "(absent)";
    xmlFree(value);
    return s;
}

// Text of every child element with that namespace and name, in order.
std::vector<std::string> children(xmlNode *parent, const char *ns, const char *name) {
    std::vector<std::string> out;
    for (xmlNode *n = parent->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, BAD_CAST ns) &&
            xmlStrEqual(n->name, BAD_CAST name))
            out.push_back(text_of(n));
    return out;
}

// Null when there is no such child. The node belongs to its document and must not be used after
// xmlFreeDoc.
xmlNode *first_child(xmlNode *parent, const char *ns, const char *name) {
    for (xmlNode *n = parent->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, BAD_CAST ns) &&
            xmlStrEqual(n->name, BAD_CAST name))
            return n;
    return nullptr;
}

TEST_F(SetUrlTest, EveryCombinationIsSizedExactlyAndReadsBack) {
    // Ten optional pieces give 2^10 = 1024 masks, so each combination is composed once.
    for (unsigned mask = 0; mask < 1024; ++mask) {
        SCOPED_TRACE("pieces present: " + std::to_string(mask));
        const set_url_input input = tricky_input(mask);
        const composed got = compose(input);
        ASSERT_EQ(got.result, 0);
        // The composer's module held the document alone: its buffer.
        ASSERT_EQ(got.allocated, got.metadata.size() + 1);
        ASSERT_EQ(got.reported_size, got.metadata.size() + 1);
        // CurrentURI is escaped once, so one unescape must bring back the URI itself.
        ASSERT_EQ(unescape_once(got.current_uri), kTrickyUri);

        // Only the outer escape is undone here. The fields are still escaped inside the XML, and
        // the parser undoes that second layer.
        const std::string didl = unescape_once(got.metadata);
        // Without the recover option a malformed document gives null, which is how a broken escape
        // shows up. The other options keep the parser off the network and silent, since the
        // assertion prints the document itself.
        xmlDoc *doc = xmlReadMemory(didl.data(), static_cast<int>(didl.size()), "didl.xml", "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        ASSERT_NE(doc, nullptr) << didl;
        xmlNode *root = xmlDocGetRootElement(doc);
        ASSERT_TRUE(root && root->ns && xmlStrEqual(root->name, BAD_CAST "DIDL-Lite") &&
                    xmlStrEqual(root->ns->href, BAD_CAST kDidlNs));
        xmlNode *item = first_child(root, kDidlNs, "item");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(attribute(item, "id"), input.item_id);
        EXPECT_EQ(attribute(item, "parentID"), input.parent_id);
        EXPECT_EQ(attribute(item, "restricted"), "1");
        // Mirrors the composer's fallback: -1 and 0 both have to come out as a music track.
        const char *cls = input.media_class == 1   ? "object.item.imageItem"
                          : input.media_class == 2 ? "object.item.videoItem"
                                                   : "object.item.audioItem.musicTrack";
        // Comparing whole lists demands exactly one class element.
        EXPECT_EQ(children(item, kUpnpNs, "class"), std::vector<std::string>{cls});
        xmlNode *res = first_child(item, kDidlNs, "res");
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(text_of(res), kTrickyUri);
        for (int p = 0; p < 10; ++p) {
            SCOPED_TRACE(kPlaces[p].name);
            const bool present = mask & (1u << p);
            if (kPlaces[p].attribute) {
                // An absent piece must leave no attribute at all, not an empty one.
                EXPECT_EQ(attribute(res, kPlaces[p].name), present ? kTricky[p] : "(absent)");
            } else {
                const std::vector<std::string> found =
                    children(item, kPlaces[p].ns, kPlaces[p].name);
                // Exactly one element when the piece was given, and none when it wasn't.
                EXPECT_EQ(found, present ? std::vector<std::string>{kTricky[p]}
                                         : std::vector<std::string>{});
            }
        }
        // Bit 1 is the artist, the second entry of kPlaces. Its element carries a role attribute
        // that the loop above doesn't look at.
        if (mask & 2) {
            xmlNode *artist = first_child(item, kUpnpNs, "artist");
            EXPECT_EQ(attribute(artist, "role"), "albumArtist");
        }
        xmlFreeDoc(doc);
        // Stops at the first mask that fails, since one fault would otherwise be reported for
        // hundreds of combinations.
        if (::testing::Test::HasFailure()) break;
    }
}

// Null for text that isn't well-formed, because no recovery is asked for. The caller frees the
// document.
xmlDoc *parse_strictly(const std::string &xml) {
    return xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "didl.xml", "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// The replacement character U+FFFD in UTF-8. It is a macro because the table below joins it to
// neighbouring literals, which a constant would not allow.
#define FFFD "\xef\xbf\xbd"

// Texts that XML cannot carry as they are, and what the renderer reads
// instead. Each holds a digit, so that a duration keeps it.
struct unfit_case {
    const char *label;
    const char *given;
    const char *read_back;
};
// C0 controls vanish without a trace, while bytes that aren't valid UTF-8 turn into replacement
// characters. A sequence cut off at the end counts as one: E2 82 gives a single mark. The
// surrogate ED A0 80 gives three marks and the overlong C0 AF two, one for each byte, but the
// well-formed U+FFFF gives one for its three bytes. Some literals are split so that the digit 1
// isn't taken into the hex escape before it.
constexpr unfit_case kUnfit[] = {
    {"C0 controls", "Side 1\x01\x1b[5m\x07 \x1f", "Side 1[5m "},
    {"Latin-1 with reserved characters", "Caf\xe9 & <1> M\xfcller",
     "Caf" FFFD " & <1> M" FFFD "ller"},
    {"truncated sequence at the end", "1 \xe2\x82", "1 " FFFD},
    {"surrogate and U+FFFF",
     "a\xed\xa0\x80"
     "1\xef\xbf\xbf",
     "a" FFFD FFFD FFFD "1" FFFD},
    {"stray continuation and overlong",
     "\x80"
     "1\xc0\xaf",
     FFFD "1" FFFD FFFD},
};

// Every text of the document, one at a time, given each unfit text: the
// document stays well-formed and carries the repaired text where the
// given one stood. The URI is repaired alike in CurrentURI.
TEST_F(SetUrlTest, TextsXmlCannotCarryAreRepairedEverywhere) {
    // These continue the piece numbers 0 to 9 of kPlaces. Within this test kUri is such a number
    // and hides the URL constant of the same name.
    constexpr int kUri = 10, kItemId = 11, kParentId = 12;
    for (const unfit_case &c : kUnfit) {
        for (int place = 0; place <= kParentId; ++place) {
            SCOPED_TRACE(std::string(c.label) + ", text " + std::to_string(place));
            // Starts afresh for each place, so just one text is unfit at a time and the rest of
            // the document is known to be good.
            set_url_input input = all_fields();
            // The first ten must stand in the order of kPlaces, because the same number is used
            // below to find the piece in the parsed document.
            const char **texts[13] = {&input.title,         &input.artist, &input.album,
                                      &input.album_art_uri, &input.genre,  &input.date,
                                      &input.duration,      &input.size,   &input.resolution,
                                      &input.protocol_info, &input.uri,    &input.item_id,
                                      &input.parent_id};
            *texts[place] = c.given;
            const composed got = compose(input);
            ASSERT_EQ(got.result, 0);
            ASSERT_EQ(got.reported_size, got.metadata.size() + 1);

            xmlDoc *doc = parse_strictly(unescape_once(got.metadata));
            ASSERT_NE(doc, nullptr) << got.metadata;
            xmlNode *item = first_child(xmlDocGetRootElement(doc), kDidlNs, "item");
            ASSERT_NE(item, nullptr);
            xmlNode *res = first_child(item, kDidlNs, "res");
            ASSERT_NE(res, nullptr);
            // Fetches the text from where its place number puts it: the content of res, an
            // attribute of item, an attribute of res, or a child element of item.
            std::string read;
            if (place == kUri)
                read = text_of(res);
            else if (place == kItemId)
                read = attribute(item, "id");
            else if (place == kParentId)
                read = attribute(item, "parentID");
            else if (kPlaces[place].attribute)
                read = attribute(res, kPlaces[place].name);
            else
                read = children(item, kPlaces[place].ns, kPlaces[place].name).at(0);
            EXPECT_EQ(read, c.read_back);
            xmlFreeDoc(doc);

            // CurrentURI travels as the text of an element too.
            xmlDoc *uri_doc = parse_strictly("<u>" + got.current_uri + "</u>");
            ASSERT_NE(uri_doc, nullptr) << got.current_uri;
            // CurrentURI is put inside an element since bare text is no XML document, and the
            // parser then undoes its one escape, so unescape_once isn't needed. When another text
            // was the unfit one, the URI has to arrive untouched.
            EXPECT_EQ(text_of(xmlDocGetRootElement(uri_doc)),
                      place == kUri ? c.read_back : input.uri);
            xmlFreeDoc(uri_doc);
        }
    }
}

// Refuses the first allocation of a request, then the second, and so on, until a request finishes
// without reaching the refused one. By then every allocation on the path has failed once.
TEST_F(SetUrlTest, FailedAllocationsLeaveNothingBehind) {
    start();
    void *device = sd_device_new();  // no renderer record: nothing is retried
    const set_url_input in = all_fields();
    auto send = [&] {
        return set_url_request(device, "0", in.uri, in.item_id, in.parent_id, in.title, in.artist,
                               in.album, in.album_art_uri, in.genre, in.size, in.duration,
                               in.protocol_info, in.resolution, in.date, in.media_class);
    };
    size_t refused = 0;
    for (unsigned long n = 1;; ++n) {
        // A bound for the loop, in case a request never gets through without hitting the failure.
        ASSERT_LT(n, 200u);
        SCOPED_TRACE(n);
        // Fresh baselines for each round. The action count taken before sending is also the index
        // that a newly recorded action will have.
        const size_t live = slab_live_blocks(nullptr);
        const size_t sent = sd_action_count();
        const unsigned long before = slab_allocation_count();
        slab_fail_nth_allocation(n);
        const int result = send();
        // The request made at least n allocations, so the nth one was really refused. If it made
        // fewer, the failure was never met and this round is an ordinary success.
        const bool failure_hit = slab_allocation_count() - before >= n;
        // Disarmed before anything else runs, so that a failure not yet used up can't strike the
        // checks or the next round.
        slab_fail_nth_allocation(0);
        // Holds for every outcome, including success: once the call returns, the request keeps no
        // block of its own.
        EXPECT_EQ(slab_live_blocks(nullptr), live);
        // The last round: nothing failed, so the complete document must have been sent.
        if (!failure_hit) {
            ASSERT_EQ(result, 0);
            ASSERT_NE(sd_action_arg(sent, "CurrentURIMetaData"), nullptr);
            EXPECT_EQ(sd_action_arg(sent, "CurrentURIMetaData"),
                      data_file("set_url_all_fields.didl"));
            break;
        }
        if (result == 0) {
            // Only the escape of CurrentURI may fail and be replaced by a
            // plain copy; the action then still carries all three arguments.
            ASSERT_EQ(sd_action_count(), sent + 1);
            EXPECT_EQ(sd_action_at(sent)->argc, 3u);
        } else {
            // A refused request reports the general failure and submits nothing, not even an
            // action with part of its arguments.
            EXPECT_EQ(result, RENDERCLI_E_FAILED);
            EXPECT_EQ(sd_action_count(), sent);
            ++refused;
        }
    }
    // The three argument nodes, the document's holding the document itself;
    // an ignored failure of any of them would lower the count.
    EXPECT_EQ(refused, 3u);
}

}  // namespace
