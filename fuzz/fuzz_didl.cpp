/*
 * Fuzz target: DIDL-Lite composition. set_url_request sends
 * SetAVTransportURI through the stack double; the CurrentURIMetaData it
 * sends, unescaped once as a renderer's SOAP stack would, is parsed with
 * libxml2 and every field compared with what went in. The input is the
 * media class selector and thirteen NUL-separated texts (URI, item id,
 * parent id, title, artist, album, album-art URI, genre, size, duration,
 * protocol info, resolution, date); an empty text stands for none.
 *
 * Every document must be well-formed. What XML cannot carry (ill-formed
 * UTF-8, C0 controls, U+FFFE, U+FFFF) the composer repairs, so the fields
 * read back as xml_text_repaired makes them; texts with CR, tab or newline,
 * which XML normalises, are composed and parsed but not compared.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "stack_double.h"

#define RC_MODULE "rendercli_request"
#include "rendercli_private.h"

namespace {

enum Field {
    kUri,
    kItemId,
    kParentId,
    kTitle,
    kArtist,
    kAlbum,
    kArt,
    kGenre,
    kSize,
    kDuration,
    kProtocol,
    kResolution,
    kDate,
    kFieldCount
};

// Characters an XML 1.0 document can hold as they are: well-formed UTF-8
// (no overlong forms, no surrogates) of the XML Char production, without
// the white space that attribute values and line ends normalise.
bool xml_safe(const std::string &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        unsigned c = *p;
        size_t more = c < 0x80             ? 0
                      : (c & 0xe0) == 0xc0 ? 1
                      : (c & 0xf0) == 0xe0 ? 2
                      : (c & 0xf8) == 0xf0 ? 3
                                           : 9;
        if (more == 9 || static_cast<size_t>(end - p) <= more) return false;
        unsigned code = more == 0 ? c : c & (0x3f >> more);
        for (size_t i = 1; i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            code = code << 6 | (p[i] & 0x3f);
        }
        constexpr unsigned kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[more] || code < 0x20 || (code >= 0xd800 && code <= 0xdfff) ||
            code == 0xfffe || code == 0xffff || code > 0x10ffff)
            return false;
        p += more + 1;
    }
    return true;
}

std::string unescape_once(const char *text) {
    char *copy = rc_strdup(text);
    FUZZ_CHECK(copy != nullptr);
    MiniXML_unescape_chars(&copy);
    std::string out = copy;
    rc_free(copy);
    return out;
}

std::string content(xmlNode *node) {
    xmlChar *text = xmlNodeGetContent(node);
    std::string out = text ? reinterpret_cast<const char *>(text) : "";
    xmlFree(text);
    return out;
}

std::string attribute(xmlNode *node, const char *name, bool *present) {
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    *present = value != nullptr;
    std::string out = value ? reinterpret_cast<const char *>(value) : "";
    xmlFree(value);
    return out;
}

xmlNode *child(xmlNode *parent, const char *name) {
    for (xmlNode *n = parent ? parent->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE &&
            std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0)
            return n;
    return nullptr;
}

void expect_element(xmlNode *item, const char *name, const char *given) {
    xmlNode *node = child(item, name);
    if (!given) {
        FUZZ_CHECK(node == nullptr);
        return;
    }
    FUZZ_CHECK(node != nullptr);
    FUZZ_CHECK(content(node) == given);
}

void expect_attribute(xmlNode *node, const char *name, const char *given) {
    bool present = false;
    const std::string value = attribute(node, name, &present);
    FUZZ_CHECK(present == (given != nullptr));
    if (given) FUZZ_CHECK(value == given);
}

bool says_something(const char *duration) {
    return duration && std::strpbrk(duration, "123456789");
}

void compare(const char *const in[kFieldCount], int media_class, const std::string &document,
             bool fields_too) {
    xmlDoc *doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr,
                                "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    FUZZ_CHECK(doc != nullptr);
    if (!fields_too) {
        xmlFreeDoc(doc);
        return;
    }
    xmlNode *root = xmlDocGetRootElement(doc);
    FUZZ_CHECK(root && std::strcmp(reinterpret_cast<const char *>(root->name), "DIDL-Lite") == 0);
    xmlNode *item = child(root, "item");
    FUZZ_CHECK(item != nullptr);
    expect_attribute(item, "id", in[kItemId] ? in[kItemId] : "0");
    expect_attribute(item, "parentID", in[kParentId] ? in[kParentId] : "0");
    const char *cls = media_class == RENDERCLI_CLASS_IMAGE   ? "object.item.imageItem"
                      : media_class == RENDERCLI_CLASS_VIDEO ? "object.item.videoItem"
                                                             : "object.item.audioItem.musicTrack";
    expect_element(item, "class", cls);
    expect_element(item, "title", in[kTitle]);
    expect_element(item, "artist", in[kArtist]);
    expect_element(item, "album", in[kAlbum]);
    expect_element(item, "albumArtURI", in[kArt]);
    expect_element(item, "genre", in[kGenre]);
    expect_element(item, "date", in[kDate]);
    xmlNode *res = child(item, "res");
    FUZZ_CHECK(res != nullptr);
    FUZZ_CHECK(content(res) == (in[kUri] ? in[kUri] : ""));
    expect_attribute(res, "duration", says_something(in[kDuration]) ? in[kDuration] : nullptr);
    expect_attribute(res, "size", in[kSize]);
    expect_attribute(res, "resolution", in[kResolution]);
    expect_attribute(res, "protocolInfo", in[kProtocol]);
    xmlFreeDoc(doc);
}

void ignore_errors(void *, const char *, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const bool quiet = [] {
        xmlSetGenericErrorFunc(nullptr, ignore_errors);
        return true;
    }();
    (void)quiet;
    rcfuzz::recycle_after(2000);
    void *device = rcfuzz::start_on_double(rendercli_callbacks{});
    const int media_class = static_cast<int>(data[0] % 5) - 1;  // -1 .. 3
    const auto fields = rcfuzz::split_fields(data + 1, size - 1, kFieldCount);
    const char *in[kFieldCount];
    // What each field reads back as: the text as XML can carry it.
    std::string fit[kFieldCount];
    const char *expected[kFieldCount];
    bool safe = true;
    for (int i = 0; i < kFieldCount; ++i) {
        in[i] = fields[i].empty() ? nullptr : fields[i].c_str();
        char *repaired = xml_text_repaired(fields[i].c_str());
        FUZZ_CHECK(repaired != nullptr);
        fit[i] = repaired;
        rc_free(repaired);
        expected[i] = in[i] ? fit[i].c_str() : nullptr;
        safe = safe && xml_safe(fit[i]);
    }
    const size_t live = slab_live_blocks(nullptr);
    const size_t actions = sd_action_count();

    const int result =
        set_url_request(device, "0", in[kUri], in[kItemId], in[kParentId], in[kTitle], in[kArtist],
                        in[kAlbum], in[kArt], in[kGenre], in[kSize], in[kDuration], in[kProtocol],
                        in[kResolution], in[kDate], media_class);
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(sd_action_count() == actions + 1);
    const sd_action *action = sd_last_action();
    FUZZ_CHECK(std::strcmp(action->action, "SetAVTransportURI") == 0);
    const char *uri = sd_action_arg(actions, "CurrentURI");
    const char *metadata = sd_action_arg(actions, "CurrentURIMetaData");
    FUZZ_CHECK(uri && metadata);
    FUZZ_CHECK(unescape_once(uri) == fit[kUri]);
    compare(expected, media_class, unescape_once(metadata), safe);

    // Completing the action releases what the retry record held for it.
    sd_complete(actions, 0, nullptr);
    FUZZ_CHECK(slab_live_blocks(nullptr) == live);
    FUZZ_CHECK(sd_misuse_count() == 0);
    return 0;
}
