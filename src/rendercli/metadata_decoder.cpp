/*
 * DIDL-Lite metadata decoder: reads the media class, title, artist, album,
 * album-art URI and genre out of metadata whose markup stands in
 * entity-escaped form ("&lt;dc:title&gt;...&lt;/dc:title&gt;"), as it comes
 * in a GetMediaInfo reply or inside a LastChange value. No XML parser is
 * involved: each field is found by its fixed opening marker, searched from
 * the start of the text, and ends at the first closing marker of its kind
 * that follows. A content longer than the field's limit, measured as it
 * stands in the text, is skipped.
 *
 * A field's text carries two levels of escaping there: the DIDL-Lite
 * document's own ("Simon &amp; Garfunkel") and, on top, the escaping of the
 * whole document for embedding ("Simon &amp;amp; Garfunkel"). The copies
 * handed out are unescaped twice, so the application gets the text a person
 * reads. The caller's text is only read; it is the same on return.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

#include <string_view>

namespace {

struct field_markers {
    std::string_view open;
    std::string_view close;
    size_t limit;  // longest content taken, in characters of the text
};

constexpr field_markers kClassField = {"&lt;upnp:class&gt;", "&lt;/upnp:class&gt;", 32};

// In the order of the string outputs: title, artist, album, album-art URI,
// genre. Only the albumArtist role with escaped quotes is recognised.
constexpr field_markers kTextFields[] = {
    {"&lt;dc:title&gt;", "&lt;/dc:title&gt;", 128},
    {"&lt;upnp:artist role=&quot;albumArtist&quot;&gt;", "&lt;/upnp:artist&gt;", 128},
    {"&lt;upnp:album&gt;", "&lt;/upnp:album&gt;", 128},
    {"&lt;upnp:albumArtURI&gt;", "&lt;/upnp:albumArtURI&gt;", 256},
    {"&lt;upnp:genre&gt;", "&lt;/upnp:genre&gt;", 128},
};

struct class_text {
    std::string_view text;
    int media_class;
};

// Compared whole: a subclass such as object.item.audioItem.musicTrack is
// not one of these.
constexpr class_text kClasses[] = {
    {"object.item.audioItem", RENDERCLI_CLASS_AUDIO},
    {"object.item.imageItem", RENDERCLI_CLASS_IMAGE},
    {"object.item.videoItem", RENDERCLI_CLASS_VIDEO},
};

// The content of the field in `text`, or false when the field is to be
// skipped: no opening marker, no closing marker after it (so also when the
// opening marker ends the text), or a content over the limit.
bool find_content(std::string_view text, const field_markers &field, std::string_view *content) {
    const size_t open = text.find(field.open);
    if (open == std::string_view::npos) return false;
    const size_t begin = open + field.open.size();
    const size_t close = text.find(field.close, begin);
    if (close == std::string_view::npos || close - begin > field.limit) return false;
    *content = text.substr(begin, close - begin);
    return true;
}

// An owned copy of the content, unescaped twice; null if memory ran out.
char *readable_copy(std::string_view content) {
    char *copy = rc_strndup(content.data(), content.size());
    if (copy != nullptr) MiniXML_unescape_chars(&copy);  // the document's escaping
    if (copy != nullptr) MiniXML_unescape_chars(&copy);  // the DIDL-Lite's own
    return copy;
}

}  // namespace

int rendercli_parse_metadata(char *text, int *media_class, char **title, char **artist,
                             char **album, char **album_art_uri, char **genre) {
    char **const outputs[] = {title, artist, album, album_art_uri, genre};
    static_assert(sizeof outputs / sizeof outputs[0] == sizeof kTextFields / sizeof kTextFields[0],
                  "one output per text field");

    if (media_class != nullptr) *media_class = RENDERCLI_CLASS_AUDIO;
    for (char **out : outputs)
        if (out != nullptr) *out = nullptr;
    if (text == nullptr) return 0;

    const std::string_view metadata(text);
    int count = 0;
    std::string_view content;

    if (find_content(metadata, kClassField, &content)) {
        for (const class_text &known : kClasses) {
            if (content == known.text) {
                if (media_class != nullptr) *media_class = known.media_class;
                ++count;
                break;
            }
        }
    }

    for (size_t i = 0; i < sizeof kTextFields / sizeof kTextFields[0]; ++i) {
        if (!find_content(metadata, kTextFields[i], &content)) continue;
        // The field counts even when its copy fails; its output stays null.
        ++count;
        char *copy = readable_copy(content);
        if (outputs[i] != nullptr)
            *outputs[i] = copy;
        else
            rc_free(copy);
    }
    return count;
}
