/*
 * Metadata fields in the forms the exact markers of the metadata decoder
 * miss, as renderers send them:
 *
 *   - an element with attributes, <upnp:albumArtURI dlna:profileID="JPEG_TN">;
 *   - the artist without the albumArtist role: after the albumArtist form
 *     come a role-less <upnp:artist>, then any <upnp:artist>, then
 *     <dc:creator>;
 *   - a media subclass (object.item.videoItem.movie) read as its base class;
 *   - DIDL-Lite whose markup stands unescaped in the text, or escaped once
 *     more than usual, and a field's text inside CDATA.
 *
 * Only outputs the exact markers left empty are filled. The escaping level
 * is taken from the markup: the usual one first, then the others, each only
 * while no field has been found. Contents are bounded by the same limits as
 * the exact markers', measured in the text as it stands.
 */
#define RC_MODULE "rendercli_lenient"
#include "rendercli_private.h"
#include "rendercli_lenient/lenient_texts.h"

#include <cstring>

namespace lenient {

namespace {

struct escaping {
    std::string_view lt, gt;
    int unescapes;  // how often a field's text is unescaped to be readable
};

// The usual level first: DIDL-Lite escaped once inside the text.
constexpr escaping kLevels[] = {
    {"&lt;", "&gt;", 2},
    {"<", ">", 1},
    {"&amp;lt;", "&amp;gt;", 3},
};

enum class form { bare, any, album_artist };

struct candidate {
    std::string_view element;
    form shape;
};

struct field_rule {
    candidate tried[4];
    size_t count;
    size_t limit;
};

// In the order of the decoder's string outputs: title, artist, album,
// album-art URI, genre.
constexpr field_rule kFields[] = {
    {{{"dc:title", form::any}}, 1, 128},
    {{{"upnp:artist", form::album_artist},
      {"upnp:artist", form::bare},
      {"upnp:artist", form::any},
      {"dc:creator", form::any}},
     4,
     128},
    {{{"upnp:album", form::any}}, 1, 128},
    {{{"upnp:albumArtURI", form::any}}, 1, 256},
    {{{"upnp:genre", form::any}}, 1, 128},
};

constexpr size_t kClassLimit = 32;
// The longest start tag looked through for its end, so that a text full of
// unclosed tags costs no more than one pass per tag.
constexpr size_t kMaxStartTag = 512;

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool at(std::string_view text, size_t offset, std::string_view what) {
    return offset <= text.size() && text.substr(offset, what.size()) == what;
}

// The closing tag of `element` at `level`, built in place.
class closing_tag {
public:
    closing_tag(const escaping &level, std::string_view element) {
        append(level.lt);
        append("/");
        append(element);
        append(level.gt);
    }
    std::string_view text() const { return {buffer_, size_}; }

private:
    void append(std::string_view part) {
        const size_t n =
            part.size() < sizeof buffer_ - size_ ? part.size() : sizeof buffer_ - size_;
        std::memcpy(buffer_ + size_, part.data(), n);
        size_ += n;
    }
    char buffer_[48];
    size_t size_ = 0;
};

struct content {
    std::string_view text;
    int unescapes;
};

// A content wrapped in CDATA carries no escaping of its own level.
content unwrap_cdata(std::string_view text, const escaping &level) {
    const std::string_view open = "![CDATA[";
    if (at(text, 0, level.lt) && at(text, level.lt.size(), open)) {
        const size_t begin = level.lt.size() + open.size();
        const size_t end_size = 2 + level.gt.size();
        if (text.size() >= begin + end_size && at(text, text.size() - end_size, "]]") &&
            at(text, text.size() - level.gt.size(), level.gt))
            return {text.substr(begin, text.size() - begin - end_size), level.unescapes - 1};
    }
    return {text, level.unescapes};
}

// The content of the first `element` in the shape asked for whose closing
// tag follows within `limit` characters.
bool find_content(std::string_view text, const escaping &level, const candidate &c, size_t limit,
                  content *found) {
    const closing_tag close(level, c.element);
    for (size_t name = text.find(c.element); name != kNone; name = text.find(c.element, name + 1)) {
        if (name < level.lt.size() || !at(text, name - level.lt.size(), level.lt)) continue;
        const size_t after = name + c.element.size();
        size_t begin;
        if (at(text, after, level.gt)) {
            if (c.shape == form::album_artist) continue;
            begin = after + level.gt.size();
        } else {
            if (c.shape == form::bare || after >= text.size() || !is_blank(text[after])) continue;
            const size_t tag_length = text.substr(after, kMaxStartTag).find(level.gt);
            if (tag_length == kNone) continue;
            const size_t tag_end = after + tag_length;
            const std::string_view attributes = text.substr(after, tag_length);
            if (attributes.back() == '/') continue;  // an empty element
            if (c.shape == form::album_artist && attributes.find("albumArtist") == kNone) continue;
            begin = tag_end + level.gt.size();
        }
        const std::string_view reach = text.substr(begin, limit + close.text().size());
        const size_t end = reach.find(close.text());
        if (end == kNone) continue;
        *found = unwrap_cdata(reach.substr(0, end), level);
        return true;
    }
    return false;
}

char *readable_copy(const content &c) {
    char *copy = rc_strndup(c.text.data(), c.text.size());
    for (int i = 0; i < c.unescapes && copy != nullptr; ++i) MiniXML_unescape_chars(&copy);
    return copy;
}

// The media class at this level, when the exact markers gave none. At the
// usual level, the content they found (and did not recognise) is taken as
// it is; it is looked for only when they found none.
int complete_class(std::string_view text, const escaping &level, bool counted,
                   const rc_class_seen *seen, int *media_class) {
    content found;
    if (seen != nullptr && seen->content != nullptr) {
        if (seen->recognised) return 0;
        found.text = std::string_view(seen->content, seen->length);
    } else if (!find_content(text, level, {"upnp:class", form::any}, kClassLimit, &found)) {
        return 0;
    }
    for (const rc_class_text &known : rc_class_texts) {
        const std::string_view base(known.text, known.length);
        if (found.text == base) {
            *media_class = known.media_class;
            // Counted by the exact markers already if they saw it.
            return counted ? 0 : 1;
        }
        if (found.text.size() > base.size() && at(found.text, 0, base) &&
            found.text[base.size()] == '.') {
            *media_class = known.media_class;
            return 0;
        }
    }
    return 0;
}

int complete_level(std::string_view text, const escaping &level, int decoded,
                   const rc_class_seen *seen, int *media_class, char **outputs[5]) {
    int added = 0;
    if (media_class != nullptr && *media_class == RENDERCLI_CLASS_AUDIO)
        added += complete_class(text, level, decoded > 0, seen, media_class);
    for (size_t i = 0; i < 5; ++i) {
        if (outputs[i] == nullptr || *outputs[i] != nullptr) continue;
        const field_rule &rule = kFields[i];
        for (size_t k = 0; k < rule.count; ++k) {
            content found;
            if (!find_content(text, level, rule.tried[k], rule.limit, &found)) continue;
            *outputs[i] = readable_copy(found);
            ++added;
            break;
        }
    }
    return added;
}

}  // namespace

int complete_metadata(std::string_view text, int decoded, const rc_class_seen &seen,
                      int *media_class, char **outputs[5]) {
    int added = 0;
    for (const escaping &level : kLevels) {
        // What the exact markers saw belongs to the usual level only.
        const rc_class_seen *at_level = &level == &kLevels[0] ? &seen : nullptr;
        added += complete_level(text, level, decoded, at_level, media_class, outputs);
        // Another level only for a text in which this one found nothing.
        if (decoded + added > 0) break;
    }
    return added;
}

}  // namespace lenient
