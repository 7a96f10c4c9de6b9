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

#include <array>
#include <cstring>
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

constexpr bool lengths_match() {
    for (const rc_class_text &known : rc_class_texts)
        if (std::string_view(known.text).size() != known.length) return false;
    return true;
}
static_assert(lengths_match(), "each class text's length is its own");

// The opening markers in decoding order: the class, then the text fields.
// Each holds exactly one ':', after its namespace prefix, and escaped
// metadata holds far fewer colons than '&'s (every marker begins with
// "&lt;"), so all six are found in one pass from colon to colon.
struct anchored_marker {
    std::string_view text;
    size_t colon;  // offset of its ':'
};

constexpr anchored_marker anchored(std::string_view marker) { return {marker, marker.find(':')}; }

constexpr size_t kTextFieldCount = sizeof kTextFields / sizeof kTextFields[0];
constexpr size_t kFieldCount = 1 + kTextFieldCount;
constexpr anchored_marker kOpenings[kFieldCount] = {
    anchored(kClassField.open),    anchored(kTextFields[0].open), anchored(kTextFields[1].open),
    anchored(kTextFields[2].open), anchored(kTextFields[3].open), anchored(kTextFields[4].open),
};

constexpr bool one_inner_colon(const anchored_marker &m) {
    return m.colon != std::string_view::npos && m.colon > 0 && m.colon + 1 < m.text.size() &&
           m.text.find(':', m.colon + 1) == std::string_view::npos;
}
static_assert(one_inner_colon(kOpenings[0]) && one_inner_colon(kOpenings[1]) &&
                  one_inner_colon(kOpenings[2]) && one_inner_colon(kOpenings[3]) &&
                  one_inner_colon(kOpenings[4]) && one_inner_colon(kOpenings[5]),
              "every opening marker holds one colon with text on both sides");

// For each character, the markers whose colon it may follow: a bit per
// marker. Most colons in metadata (URLs, times, protocol info) are followed
// by a character no marker has there.
constexpr std::array<unsigned, 256> kMarkersAfterColon = [] {
    std::array<unsigned, 256> table{};
    for (size_t i = 0; i < kFieldCount; ++i) {
        const anchored_marker &m = kOpenings[i];
        table[static_cast<unsigned char>(m.text[m.colon + 1])] |= 1u << i;
    }
    return table;
}();

// The first occurrence of each opening marker in the whole text (npos when
// it has none). An occurrence has its colon at a fixed offset, and colons
// are visited in order, so the first match of a marker is its first
// occurrence.
void find_openings(std::string_view text, size_t (&at)[kFieldCount]) {
    unsigned missing = (1u << kFieldCount) - 1;
    for (size_t &a : at) a = std::string_view::npos;
    size_t from = 0;
    while (missing != 0) {
        const void *hit = std::memchr(text.data() + from, ':', text.size() - from);
        if (hit == nullptr) return;
        const size_t colon = static_cast<size_t>(static_cast<const char *>(hit) - text.data());
        from = colon + 1;
        if (from == text.size()) return;  // no marker ends in its colon
        unsigned candidates = kMarkersAfterColon[static_cast<unsigned char>(text[from])] & missing;
        for (size_t i = 0; candidates != 0; ++i, candidates >>= 1) {
            if ((candidates & 1u) == 0) continue;
            const anchored_marker &m = kOpenings[i];
            if (colon < m.colon) continue;
            const size_t start = colon - m.colon;
            if (text.substr(start, m.text.size()) == m.text) {
                at[i] = start;
                missing &= ~(1u << i);
            }
        }
    }
}

// The content of the field whose opening marker stands at `open`, or false
// when the field is to be skipped: no opening marker, no closing marker
// after it (so also when the opening marker ends the text), or a content
// over the limit. A closing marker further on than the limit allows would
// be skipped anyway, so it is looked for only that far.
bool find_content(std::string_view text, size_t open, const field_markers &field,
                  std::string_view *content) {
    if (open == std::string_view::npos) return false;
    const size_t begin = open + field.open.size();
    const std::string_view reach = text.substr(begin, field.limit + field.close.size());
    const size_t close = reach.find(field.close);
    if (close == std::string_view::npos) return false;
    *content = reach.substr(0, close);
    return true;
}

constexpr bool fields_fit(size_t row) {
    for (const field_markers &field : kTextFields)
        if (field.limit >= row) return false;
    return true;
}
static_assert(fields_fit(sizeof(rc_field_room::text[0])), "every field's content fits a row");

// A copy of the content, unescaped twice: in `row` when given, else owned
// (null if memory ran out).
char *readable_copy(std::string_view content, char *row) {
    char *copy = row;
    if (copy != nullptr) {
        MiniXML_unescape_into(content.data(), content.size(), copy);  // the document's escaping
    } else {
        copy = rc_strndup(content.data(), content.size());
        if (copy != nullptr) MiniXML_unescape_chars(&copy);  // the document's escaping
    }
    if (copy != nullptr) MiniXML_unescape_chars(&copy);  // the DIDL-Lite's own
    return copy;
}

}  // namespace

int rendercli_parse_metadata(char *text, int *media_class, char **title, char **artist,
                             char **album, char **album_art_uri, char **genre) {
    return rc_parse_metadata_seen(text, media_class, title, artist, album, album_art_uri, genre,
                                  nullptr, nullptr);
}

int rc_parse_metadata_seen(char *text, int *media_class, char **title, char **artist, char **album,
                           char **album_art_uri, char **genre, rc_class_seen *seen,
                           rc_field_room *room) {
    char **const outputs[] = {title, artist, album, album_art_uri, genre};
    if (seen != nullptr) *seen = rc_class_seen{nullptr, 0, 0};
    static_assert(sizeof outputs / sizeof outputs[0] == kTextFieldCount,
                  "one output per text field");

    if (media_class != nullptr) *media_class = RENDERCLI_CLASS_AUDIO;
    for (char **out : outputs)
        if (out != nullptr) *out = nullptr;
    if (text == nullptr) return 0;

    const std::string_view metadata(text);
    size_t openings[kFieldCount];
    find_openings(metadata, openings);
    int count = 0;
    std::string_view content;

    if (find_content(metadata, openings[0], kClassField, &content)) {
        int recognised = 0;
        // Compared whole: a subclass such as object.item.audioItem.musicTrack
        // is not one of these.
        for (const rc_class_text &known : rc_class_texts) {
            if (content == std::string_view(known.text, known.length)) {
                if (media_class != nullptr) *media_class = known.media_class;
                ++count;
                recognised = 1;
                break;
            }
        }
        if (seen != nullptr) *seen = rc_class_seen{content.data(), content.size(), recognised};
    }

    for (size_t i = 0; i < kTextFieldCount; ++i) {
        if (!find_content(metadata, openings[1 + i], kTextFields[i], &content)) continue;
        // The field counts even when its copy fails; its output stays null.
        ++count;
        if (room != nullptr) {
            if (outputs[i] != nullptr) *outputs[i] = readable_copy(content, room->text[i]);
            continue;
        }
        char *copy = readable_copy(content, nullptr);
        if (outputs[i] != nullptr)
            *outputs[i] = copy;
        else
            rc_free(copy);
    }
    return count;
}
