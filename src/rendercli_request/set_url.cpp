/*
 * SetAVTransportURI: the medium's URI together with a DIDL-Lite document for
 * one item, composed from the metadata the application passes, and the
 * action's completion handler.
 *
 * The document travels as the value of "CurrentURIMetaData", with its own
 * markup entity-escaped ("&lt;item ...&gt;"). Whatever stands inside it as
 * text or attribute value is therefore escaped twice: one unescape yields
 * well-formed DIDL-Lite, a second the text the application gave. Metadata
 * fields are escaped twice as they are written into the document, with no
 * copy of their own; the URI is escaped once for "CurrentURI", and that
 * text once more as it is written as the res element's text. Both composed
 * texts are handed to the argument list as they are, not copied again: the
 * document is written straight into its argument node's block.
 *
 * Every text, the URI included, first loses what XML 1.0 cannot carry at
 * all (ill-formed UTF-8 and U+FFFE/U+FFFF become U+FFFD, C0 controls other
 * than tab, LF and CR are dropped): one such byte would make the whole
 * document malformed, and the renderer would refuse the action. A text
 * without any is used as it stands, so such documents are unchanged.
 *
 * The document is written piece by piece, in a fixed order, into a buffer of
 * exactly its length plus one. The length is computed from the pieces before
 * anything is written, and debug builds check it against what was written.
 */
#define RC_MODULE "rendercli_request"
#include "rendercli_private.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

struct text_release {
    void operator()(char *text) const { rc_free(text); }
};
using owned_text = std::unique_ptr<char, text_release>;

// A field as it goes into the document: the caller's text itself, or its
// repaired copy when it holds what XML cannot carry (rare), escaped twice
// straight into the document as it is written, so that no field needs a
// copy of its own. encode measures its lengths once.
struct field_text {
    owned_text owned;
    const char *text = nullptr;
    size_t length = 0;          // of the text
    size_t escaped_length = 0;  // of the text escaped `times`, as it is written
    int times = 2;
    explicit operator bool() const { return text != nullptr; }
    std::string_view view() const { return {text, length}; }
    void reset() {
        owned.reset();
        text = nullptr;
        length = 0;
        escaped_length = 0;
    }
};

// A repaired copy (xml_chars.cpp) of a text that holds what XML cannot
// carry, which is rare: stored in `owned`, its length in `length`; null
// when the copy fails.
const char *repair(const char *text, owned_text &owned, size_t &length) {
    owned.reset(xml_text_repaired(text));
    length = owned ? std::strlen(owned.get()) : 0;
    return owned.get();
}

// Encodes into `field`, which is empty, in place: a field_text owns its
// repaired copy, so it is not moved about.
void encode(const char *given, field_text &field) {
    if (!given) return;
    const char *text = given;
    size_t length = std::strlen(given);
    if (xml_text_plain(given, length)) {  // most fields: nothing to repair or escape
        field.text = given;
        field.length = field.escaped_length = length;
        return;
    }
    const size_t ascii_escaped = xml_ascii_escaped_length(given, length, 2);
    if (ascii_escaped != SIZE_MAX) {  // most others: nothing to repair either
        field.text = given;
        field.length = length;
        field.escaped_length = ascii_escaped;
        return;
    }
    if (!xml_text_valid(given, length)) {
        text = repair(given, field.owned, length);
        if (!text) return;  // as when the copy fails: the piece is left out
    }
    field.text = text;
    field.length = length;
    field.escaped_length = xml_escaped_length(text, length, 2);
}

// Pieces written into every document. Pieces that always stand next to
// each other are also written as one text (the joined texts below), so that
// each is one copy of a known length. The first is the DIDL-Lite start tag
// joined with the beginning of the item's start tag.
constexpr std::string_view kDidlItemOpen =
    "&lt;DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""
    " xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"&gt;&lt;item id=\"";
// The item's start tag, written around its two ids.
constexpr std::string_view kItemOpen = "&lt;item id=\"";
constexpr std::string_view kDidlOpen =
    kDidlItemOpen.substr(0, kDidlItemOpen.size() - kItemOpen.size());
constexpr std::string_view kItemParent = "\" parentID=\"";
constexpr std::string_view kItemOpenEnd = "\" restricted=\"1\"&gt;";
constexpr size_t kItemFixed = kItemOpen.size() + kItemParent.size() + kItemOpenEnd.size();
constexpr std::string_view kClassOpen = "&lt;upnp:class&gt;";
constexpr std::string_view kClassClose = "&lt;/upnp:class&gt;";
constexpr std::string_view kResOpen = "&lt;res";
constexpr std::string_view kResTextStart = "&gt;";
constexpr std::string_view kResClose = "&lt;/res&gt;";
constexpr std::string_view kItemClose = "&lt;/item&gt;";
constexpr std::string_view kDidlClose = "&lt;/DIDL-Lite&gt;";

constexpr size_t kAlwaysWritten = kDidlOpen.size() + kClassOpen.size() + kClassClose.size() +
                                  kResOpen.size() + kResTextStart.size() + kResClose.size() +
                                  kItemClose.size() + kDidlClose.size();
static_assert(kDidlOpen.size() == 167, "DIDL-Lite start tag");
static_assert(kAlwaysWritten == 258, "fixed pieces of every document");

// The other joined texts; each is checked against the pieces it joins.
constexpr std::string_view kItemOpenEndClassOpen = "\" restricted=\"1\"&gt;&lt;upnp:class&gt;";
constexpr std::string_view kResItemDidlClose = "&lt;/res&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;";

constexpr bool joins(std::string_view whole, std::string_view first, std::string_view second,
                     std::string_view third = {}) {
    return whole.size() == first.size() + second.size() + third.size() &&
           whole.substr(0, first.size()) == first &&
           whole.substr(first.size(), second.size()) == second &&
           whole.substr(first.size() + second.size()) == third;
}
static_assert(joins(kDidlItemOpen, kDidlOpen, kItemOpen) &&
                  joins(kItemOpenEndClassOpen, kItemOpenEnd, kClassOpen) &&
                  joins(kResItemDidlClose, kResClose, kItemClose, kDidlClose),
              "joined pieces");

// Optional pieces, in the order they stand in the document: six elements
// before res, then four attributes of the res start tag.
enum piece {
    kTitle,
    kArtist,
    kAlbum,
    kAlbumArt,
    kGenre,
    kDate,
    kDuration,
    kSize,
    kResolution,
    kProtocolInfo,
    kPieceCount
};
constexpr int kFirstResAttribute = kDuration;

struct optional_piece {
    std::string_view open;
    std::string_view close;
    constexpr size_t fixed() const { return open.size() + close.size(); }
};

constexpr optional_piece kPieces[kPieceCount] = {
    {"&lt;dc:title&gt;", "&lt;/dc:title&gt;"},
    {"&lt;upnp:artist role=\"albumArtist\"&gt;", "&lt;/upnp:artist&gt;"},
    {"&lt;upnp:album&gt;", "&lt;/upnp:album&gt;"},
    {"&lt;upnp:albumArtURI&gt;", "&lt;/upnp:albumArtURI&gt;"},
    {"&lt;upnp:genre&gt;", "&lt;/upnp:genre&gt;"},
    {"&lt;dc:date&gt;", "&lt;/dc:date&gt;"},
    {" duration=\"", "\""},
    {" size=\"", "\""},
    {" resolution=\"", "\""},
    {" protocolInfo=\"", "\""},
};
static_assert(kPieces[kTitle].fixed() == 33 && kPieces[kArtist].fixed() == 58 &&
                  kPieces[kAlbum].fixed() == 37 && kPieces[kAlbumArt].fixed() == 49 &&
                  kPieces[kGenre].fixed() == 37 && kPieces[kDate].fixed() == 31 &&
                  kPieces[kDuration].fixed() == 12 && kPieces[kSize].fixed() == 8 &&
                  kPieces[kResolution].fixed() == 14 && kPieces[kProtocolInfo].fixed() == 16,
              "fixed characters of the optional pieces");

// The class text joined with the class's end tag.
constexpr std::string_view class_text(int media_class) {
    switch (media_class) {
    case RENDERCLI_CLASS_IMAGE: return "object.item.imageItem&lt;/upnp:class&gt;";
    case RENDERCLI_CLASS_VIDEO: return "object.item.videoItem&lt;/upnp:class&gt;";
    default: return "object.item.audioItem.musicTrack&lt;/upnp:class&gt;";
    }
}
static_assert(joins(class_text(0), "object.item.audioItem.musicTrack", kClassClose) &&
                  joins(class_text(RENDERCLI_CLASS_IMAGE), "object.item.imageItem", kClassClose) &&
                  joins(class_text(RENDERCLI_CLASS_VIDEO), "object.item.videoItem", kClassClose),
              "class texts");

/* A duration that holds no digit other than 0 (0:00:00, "") says nothing. */
bool says_nothing(std::string_view duration) {
    return duration.find_first_of("123456789") == std::string_view::npos;
}

/* Copies pieces one after another, never past the buffer's last byte, and
 * ends what it wrote with a NUL. Inlined, so that a fixed piece is a copy of
 * a known length. */
class piece_writer {
public:
    piece_writer(char *buffer, size_t size) : buffer_(buffer), room_(size - 1) {}
    ~piece_writer() { buffer_[used_] = '\0'; }
    void put(std::string_view text) {
        if (text.size() <= room_ - used_) {  // always, with the length computed right
            std::memcpy(buffer_ + used_, text.data(), text.size());
            used_ += text.size();
        } else {
            std::memcpy(buffer_ + used_, text.data(), room_ - used_);
            used_ = room_;
        }
    }
    // A field escaped as it says; its measured length is what it takes.
    void put(const field_text &field) {
        if (field.escaped_length == field.length) return put(field.view());
        if (field.escaped_length > room_ - used_) return;  // the length check below fails
        xml_escape_into(field.text, field.length, field.times, buffer_ + used_);
        used_ += field.escaped_length;
    }
    size_t written() const { return used_; }

private:
    char *buffer_;
    size_t room_;
    size_t used_ = 0;
};

// Everything a document is written from, measured: the encoded ids and
// fields, and the URI escaped once ("CurrentURI"), which stands in the
// document escaped once more. prepare() makes the only allocations besides
// the document's own (the URI's escape and any repaired copy); write()
// makes none, so the document can go into whatever block its caller has.
struct composition {
    owned_text current_uri;
    field_text item_id, parent_id, res;
    field_text fields[kPieceCount];
    std::string_view cls;
    size_t length = 0;  // of the document, without its NUL

    int prepare(const set_url_input *in);
    void write(char *document) const;  // length + 1 bytes, NUL-ended
};

int composition::prepare(const set_url_input *in) {
    owned_text repaired_uri;
    const char *uri = in->uri ? in->uri : "";
    size_t uri_length = std::strlen(uri);
    if (!xml_text_valid(uri, uri_length) && !(uri = repair(uri, repaired_uri, uri_length)))
        return RENDERCLI_E_FAILED;

    // An id that could not be repaired stands as "0".
    encode(in->item_id, item_id);
    encode(in->parent_id, parent_id);
    for (field_text *id : {&item_id, &parent_id})
        if (!*id) encode("0", *id);

    current_uri.reset(MiniXML_escape_chars(uri));
    if (!current_uri) current_uri.reset(rc_strdup(uri));
    if (!current_uri) return RENDERCLI_E_FAILED;
    // Where it stands in the document the URI needs a second level, like
    // every other text there.
    res.text = current_uri.get();
    res.length = std::strlen(res.text);
    res.times = 1;
    res.escaped_length = xml_escaped_length(res.text, res.length, 1);

    // Encoded in the order of the parameters, stored in document order.
    encode(in->title, fields[kTitle]);
    encode(in->artist, fields[kArtist]);
    encode(in->album, fields[kAlbum]);
    encode(in->album_art_uri, fields[kAlbumArt]);
    encode(in->genre, fields[kGenre]);
    encode(in->size, fields[kSize]);
    encode(in->duration, fields[kDuration]);
    encode(in->protocol_info, fields[kProtocolInfo]);
    encode(in->resolution, fields[kResolution]);
    encode(in->date, fields[kDate]);
    if (fields[kDuration] && says_nothing(fields[kDuration].view())) fields[kDuration].reset();

    cls = class_text(in->media_class);
    length = kAlwaysWritten + kItemFixed + item_id.escaped_length + parent_id.escaped_length +
             cls.size() - kClassClose.size() + res.escaped_length;
    for (int p = 0; p < kPieceCount; ++p)
        if (fields[p]) length += fields[p].escaped_length + kPieces[p].fixed();
    return 0;
}

void composition::write(char *document) const {
    piece_writer w(document, length + 1);
    auto put_optional = [&](int p) {
        if (!fields[p]) return;
        w.put(kPieces[p].open);
        w.put(fields[p]);
        w.put(kPieces[p].close);
    };
    w.put(kDidlItemOpen);
    w.put(item_id);
    w.put(kItemParent);
    w.put(parent_id);
    w.put(kItemOpenEndClassOpen);
    w.put(cls);
    for (int p = 0; p < kFirstResAttribute; ++p) put_optional(p);
    w.put(kResOpen);
    for (int p = kFirstResAttribute; p < kPieceCount; ++p) put_optional(p);
    w.put(kResTextStart);
    w.put(res);
    w.put(kResItemDidlClose);
    assert(w.written() == length && "document length computed from its pieces");
}

}  // namespace

extern "C" {

int set_url_compose(const set_url_input *in, set_url_texts *out) {
    *out = set_url_texts{};
    composition c;
    if (c.prepare(in) != 0) return RENDERCLI_E_FAILED;
    char *document = static_cast<char *>(rc_malloc(c.length + 1));
    if (!document) return RENDERCLI_E_FAILED;
    c.write(document);
    out->current_uri = c.current_uri.release();
    out->metadata = document;
    out->metadata_size = c.length + 1;
    return 0;
}

void set_url_texts_release(set_url_texts *texts) {
    rc_free(texts->current_uri);
    rc_free(texts->metadata);
    *texts = set_url_texts{};
}

int set_url_request(void *device, const char *instance_id, const char *uri, const char *item_id,
                    const char *parent_id, const char *title, const char *artist, const char *album,
                    const char *album_art_uri, const char *genre, const char *size,
                    const char *duration, const char *protocol_info, const char *resolution,
                    const char *date, int media_class) {
    if (!device || !instance_id) return RENDERCLI_E_FAILED;

    const set_url_input input{uri,           item_id,       parent_id, title,      artist,
                              album,         album_art_uri, genre,     size,       duration,
                              protocol_info, resolution,    date,      media_class};
    composition c;
    if (c.prepare(&input) != 0) return RENDERCLI_E_FAILED;

    // The document is written straight into the block of its argument node,
    // and the list takes the CurrentURI text over; the retry record keeps
    // that list for a resubmission.
    varstruct *metadata = rc_argument_with_room("CurrentURIMetaData", c.length + 1);
    if (!metadata) return RENDERCLI_E_FAILED;
    c.write(metadata->value);
    varstruct *args = nullptr;
    const bool built = rc_append_argument(&args, "InstanceID", instance_id) &&
                       rc_append_argument_taking(&args, "CurrentURI", c.current_uri.get());
    if (!built) {
        rendercli_free_varlist(args);
        rendercli_free_varstruct(metadata);
        return RENDERCLI_E_FAILED;  // the CurrentURI text goes with `c`
    }
    c.current_uri.release();
    rc_append_node(&args, metadata);
    const rc_operation &op = rc_operation_of(RENDERCLI_OP_SET_URL);
    return rc_submit_arguments(device, op.action, set_url_request_done, args, op.restartable);
}

/* 714 (illegal MIME type) will not change by asking again: the operation's
 * row makes it final. */
int set_url_request_done(void *device, void *, int error, varstruct *) {
    return rc_restartable_action_done(device, error, RENDERCLI_OP_SET_URL);
}

}  // extern "C"
