/*
 * Reading the next track out of an AVTransport LastChange. The metadata is
 * read from a copy of the value of NextAVTransportURIMetaData alone, so
 * that the current track's fields after it are never taken for the next
 * one's; the decoder is the one of the current track, with the lenient
 * forms.
 */
#define RC_MODULE "rendercli_next"
#include "rendercli_private.h"
#include "rendercli/decoded_metadata.h"
#include "rendercli_next/next_track.h"

#include <cstring>
#include <string_view>

namespace {

next_track_observer g_observer = nullptr;

constexpr std::string_view kAVTransport = "urn:schemas-upnp-org:service:AVTransport";
constexpr std::string_view kNextUri = "NextAVTransportURI";
constexpr std::string_view kNextMetadata = "NextAVTransportURIMetaData";

}  // namespace

void rc_set_next_track_observer(next_track_observer observer) { g_observer = observer; }

bool rc_next_track_observed() { return g_observer != nullptr; }

void rc_next_track_scan(const char *udn, const char *service_type, const char *variable,
                        char *copy) {
    if (g_observer == nullptr || udn == nullptr || service_type == nullptr ||
        std::strcmp(variable, "LastChange") != 0 ||
        std::string_view(service_type).substr(0, kAVTransport.size()) != kAVTransport)
        return;
    const std::string_view text(copy);
    size_t meta_begin = 0, meta_end = 0, uri_begin = 0, uri_end = 0;
    const bool has_metadata =
        lenient::element_attribute(text, kNextMetadata, "val", &meta_begin, &meta_end);
    const bool has_uri = lenient::element_attribute(text, kNextUri, "val", &uri_begin, &uri_end);
    if (!has_metadata && !has_uri) return;

    decoded_metadata decoded;
    int fields = 0;
    if (has_metadata && meta_end > meta_begin) {
        // The value alone, so that nothing after it is read as its own.
        char *value = rc_strndup(copy + meta_begin, meta_end - meta_begin);
        if (value != nullptr) fields = decoded.decode(value);
        rc_free(value);
    }
    char *uri = has_uri ? rc_strndup(copy + uri_begin, uri_end - uri_begin) : nullptr;
    if (uri != nullptr) MiniXML_unescape_chars(&uri);
    next_track_fields next{};
    next.fields = fields > 0 ? fields : 0;
    if (fields > 0) {
        next.media_class = decoded.media_class;
        next.title = decoded.title;
        next.artist = decoded.artist;
        next.album = decoded.album;
        next.album_art_uri = decoded.album_art_uri;
        next.genre = decoded.genre;
    }
    next.uri = uri != nullptr && *uri != '\0' ? uri : nullptr;
    g_observer(udn, &next);
    rc_free(uri);
}
