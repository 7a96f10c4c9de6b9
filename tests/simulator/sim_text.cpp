/*
 * Composition of the texts of a simulated renderer, well-formed and
 * garbled. The garbled ones aim at the places where a reader of these
 * texts goes wrong: content past every limit, markers that begin but never
 * end, entities cut off at the end of the text, bytes that are not UTF-8,
 * and lists far longer than any real renderer's.
 */
#include "sim_text.h"

#include <string>

namespace rcsim {

namespace {

constexpr size_t kDefaultOversize = 2 * 1024 * 1024;
constexpr size_t kDefaultEntries = 5000;

constexpr std::string_view kAvtEventOpen =
    "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">";
constexpr std::string_view kRcsEventOpen =
    "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID val=\"0\">";
constexpr std::string_view kEventClose = "</InstanceID></Event>";

constexpr std::string_view kDidlOpen =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
    "<item id=\"1\" parentID=\"0\" restricted=\"1\">";
constexpr std::string_view kDidlClose = "</item></DIDL-Lite>";

// Bytes that no UTF-8 decoder accepts: a lone continuation byte, an
// overlong slash, a surrogate, bytes that never occur, and a truncated
// sequence. Plain text follows the truncated sequence: GLib's escaping
// steps over a whole sequence by its first byte and would read past the
// end of a text that stopped inside one.
constexpr std::string_view kBadUtf8 = "\x80 \xc0\xaf \xed\xa0\x80 \xfe\xff \xe2\x82 end";

size_t or_default(size_t size, size_t fallback) { return size ? size : fallback; }

std::string didl(std::string_view inner) {
    std::string out(kDidlOpen);
    out += inner;
    out += kDidlClose;
    return out;
}

std::string garbled_metadata(Garble garble, size_t size) {
    switch (garble) {
    case Garble::kOversized:
        // A recognised class and a title far past any field limit.
        return didl("<upnp:class>object.item.audioItem</upnp:class><dc:title>" +
                    std::string(or_default(size, kDefaultOversize), 'T') + "</dc:title>");
    case Garble::kNoMarkers:
        return didl(
            "<upnp:originalTrackNumber>7</upnp:originalTrackNumber><res>http://192.0.2.1/x</res>");
    case Garble::kUnterminatedEntity:
        // Entities without their semicolon, a reference that never ends,
        // a closing marker cut short, and an entity cut off by the end.
        return std::string(kDidlOpen) + "<upnp:class>object.item.audioItem</upnp:class>"
                                        "<dc:title>Cut &amp &#x41 &#99999999999; &lt</dc:title>"
                                        "<upnp:album>Album</upnp:alb"
                                        "<upnp:genre>&#";
    case Garble::kInvalidUtf8:
        return didl("<upnp:class>object.item.audioItem</upnp:class><dc:title>" +
                    std::string(kBadUtf8) + "</dc:title>");
    case Garble::kManyEntries: {
        // Many items, each with every field: the first of each counts.
        std::string inner;
        const size_t items = or_default(size, 2000);
        for (size_t i = 0; i < items; ++i)
            inner += "<upnp:class>object.item.audioItem</upnp:class><dc:title>Item " +
                     std::to_string(i) + "</dc:title><upnp:genre>Genre</upnp:genre>";
        return didl(inner);
    }
    }
    return {};
}

std::string garbled_value(Garble garble, TextRole role, size_t size) {
    const size_t big = or_default(size, kDefaultOversize);
    switch (garble) {
    case Garble::kOversized:
        if (role == TextRole::kNumberValue) return std::string(big, '9');
        if (role == TextRole::kStateValue) return "PLAYING" + std::string(big, 'X');
        return "0:00:01" + std::string(big, '9');
    case Garble::kNoMarkers: return role == TextRole::kNumberValue ? "loud" : "";
    case Garble::kUnterminatedEntity: return role == TextRole::kNumberValue ? "&#x3" : "0:00:0&#";
    case Garble::kInvalidUtf8: return std::string(kBadUtf8);
    case Garble::kManyEntries: {
        std::string out;
        for (size_t i = 0; i < or_default(size, 1000); ++i) out += "0:00:00,";
        return out;
    }
    }
    return {};
}

std::string garbled_protocol_info(Garble garble, size_t size) {
    switch (garble) {
    case Garble::kOversized:
        return "http-get:*:audio/" + std::string(or_default(size, kDefaultOversize), 'm') + ":*";
    case Garble::kNoMarkers: return "nothing here at all";
    case Garble::kUnterminatedEntity:
        // The pattern at the very end, without the colon that ends a type.
        return "http-get:*:audio/mpeg&amp:*,http-get:*:image/jpeg&#x3a;*,http-get:*:audio";
    case Garble::kInvalidUtf8:
        return "http-get:*:audio/" + std::string(kBadUtf8) + ":*,http-get:*:video/mp4:*";
    case Garble::kManyEntries: return sink_protocol_info(or_default(size, kDefaultEntries));
    }
    return {};
}

std::string garbled_avt_lastchange(Garble garble, size_t size) {
    std::string out(kAvtEventOpen);
    switch (garble) {
    case Garble::kOversized:
        // A usable state and duration next to metadata of megabytes.
        out += "<TransportState val=\"PLAYING\"/><CurrentTrackDuration val=\"0:04:00\"/>"
               "<AVTransportURIMetaData val=\"";
        out += xml_escape(garbled_metadata(Garble::kOversized, size));
        out += "\"/>";
        break;
    case Garble::kNoMarkers:
        out += "<CurrentPlayMode val=\"NORMAL\"/><NumberOfTracks val=\"1\"/>";
        break;
    case Garble::kUnterminatedEntity:
        // A duration whose quote never comes, and metadata that ends inside
        // an entity: the document stops in the middle.
        out += "<CurrentTrackDuration val=\"0:01:0";
        out += "<AVTransportURIMetaData val=\"&lt;DIDL-Lite&gt;&lt;item&gt;"
               "&lt;upnp:class&gt;object.item.audioItem&lt;/upnp:class&gt;"
               "&lt;dc:title&gt;Cut &amp &#x4&lt;/dc:title&gt;&lt;upnp:album&gt;&#";
        return out;
    case Garble::kInvalidUtf8:
        out += "<TransportState val=\"PLAYING\"/><AVTransportURIMetaData val=\"";
        out += xml_escape(garbled_metadata(Garble::kInvalidUtf8, size));
        out += "\"/>";
        break;
    case Garble::kManyEntries:
        for (size_t i = 0; i < or_default(size, 2000); ++i)
            out += "<TransportState val=\"TRANSITIONING\"/>";
        out += "<TransportState val=\"PLAYING\"/>";
        break;
    }
    out += kEventClose;
    return out;
}

std::string garbled_rcs_lastchange(Garble garble, size_t size) {
    std::string out(kRcsEventOpen);
    switch (garble) {
    case Garble::kOversized:
        out += "<Volume channel=\"Master\" val=\"" +
               std::string(or_default(size, kDefaultOversize), '9') + "\"/>";
        break;
    case Garble::kNoMarkers: out += "<Loudness channel=\"Master\" val=\"1\"/>"; break;
    case Garble::kUnterminatedEntity: out += "<Volume channel=\"Master\" val=\"&#x3"; return out;
    case Garble::kInvalidUtf8:
        out += "<Volume channel=\"Ma" + std::string(kBadUtf8) + "\" val=\"5\"/>";
        break;
    case Garble::kManyEntries:
        for (size_t i = 0; i < or_default(size, 2000); ++i)
            out += "<Volume channel=\"LF" + std::to_string(i) + "\" val=\"1\"/>";
        out += "<Volume channel=\"Master\" val=\"42\"/>";
        break;
    }
    out += kEventClose;
    return out;
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string avt_lastchange(const TransportView &view) {
    std::string out(kAvtEventOpen);
    out += "<TransportState val=\"" + xml_escape(view.state) + "\"/>";
    out += "<TransportStatus val=\"OK\"/>";
    out += "<CurrentTrackDuration val=\"" + xml_escape(view.duration) + "\"/>";
    out += "<AVTransportURI val=\"" + xml_escape(view.uri) + "\"/>";
    out += "<AVTransportURIMetaData val=\"" + xml_escape(view.metadata) + "\"/>";
    out += kEventClose;
    return out;
}

std::string rcs_lastchange(unsigned volume, bool mute) {
    std::string out(kRcsEventOpen);
    out += "<Volume channel=\"Master\" val=\"" + std::to_string(volume) + "\"/>";
    out += "<Mute channel=\"Master\" val=\"" + std::string(mute ? "1" : "0") + "\"/>";
    out += kEventClose;
    return out;
}

std::string rcs_lastchange_without_values() {
    std::string out(kRcsEventOpen);
    out += kEventClose;
    return out;
}

std::string default_metadata(const std::string &title, const std::string &uri) {
    return didl("<dc:title>" + xml_escape(title) +
                "</dc:title><upnp:class>object.item.audioItem</upnp:class>"
                "<upnp:artist role=\"albumArtist\">Simulator</upnp:artist>"
                "<upnp:album>Faults</upnp:album><upnp:genre>Test</upnp:genre>"
                "<res protocolInfo=\"http-get:*:audio/mpeg:*\" duration=\"0:03:00\">" +
                xml_escape(uri) + "</res>");
}

std::string sink_protocol_info(size_t entries) {
    if (entries == 0)
        return "http-get:*:audio/mpeg:*,http-get:*:audio/L16:*,http-get:*:audio/x-wav:*,"
               "http-get:*:audio/flac:*,http-get:*:image/jpeg:*,http-get:*:image/png:*,"
               "http-get:*:video/mp4:*";
    std::string out;
    out.reserve(entries * 32);
    for (size_t i = 0; i < entries; ++i)
        out += "http-get:*:audio/x-sim-" + std::to_string(i) + ":*,";
    out += "http-get:*:image/jpeg:*,http-get:*:video/mp4:*";
    return out;
}

std::string garbled_text(Garble garble, TextRole role, size_t size) {
    switch (role) {
    case TextRole::kMetadata: return garbled_metadata(garble, size);
    case TextRole::kProtocolInfo: return garbled_protocol_info(garble, size);
    case TextRole::kAvtLastChange: return garbled_avt_lastchange(garble, size);
    case TextRole::kRcsLastChange: return garbled_rcs_lastchange(garble, size);
    case TextRole::kTimeValue:
    case TextRole::kStateValue:
    case TextRole::kNumberValue: return garbled_value(garble, role, size);
    }
    return {};
}

std::string malformed_soap_body(const std::string &action) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
           action +
           "Response xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
           "<CurrentVolume>4&amp 2</CurrentVolume><RelTime>0:00:01&#x3";
}

}  // namespace rcsim
