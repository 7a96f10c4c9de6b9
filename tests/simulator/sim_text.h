/*
 * Texts a simulated renderer sends: the LastChange documents of
 * AVTransport and RenderingControl, DIDL-Lite metadata, protocol-info
 * lists, and the garbled variants of each that fault tests ask for.
 *
 * Every text here is the value as the renderer means it (the unescaped
 * text of a SOAP out-argument or of an evented variable); GUPnP escapes it
 * once on the wire.
 */
#ifndef RCSIM_SIM_TEXT_H
#define RCSIM_SIM_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "sim_fault.h"

namespace rcsim {

// Where a text goes; garbled variants differ by place.
enum class TextRole {
    kMetadata,       // DIDL-Lite (CurrentURIMetaData, TrackMetaData)
    kTimeValue,      // RelTime, TrackDuration
    kStateValue,     // CurrentTransportState
    kNumberValue,    // CurrentVolume
    kProtocolInfo,   // Sink of GetProtocolInfo, SinkProtocolInfo
    kAvtLastChange,  // LastChange of AVTransport
    kRcsLastChange,  // LastChange of RenderingControl
};

std::string xml_escape(std::string_view text);

// The state an AVTransport LastChange reports.
struct TransportView {
    std::string state;     // "PLAYING", ...
    std::string duration;  // "0:03:00"
    std::string uri;
    std::string metadata;  // DIDL-Lite, unescaped
};

// Full LastChange of AVTransport (initial event and every change).
std::string avt_lastchange(const TransportView &view);
// LastChange of RenderingControl with the Master volume and mute.
std::string rcs_lastchange(unsigned volume, bool mute);
std::string rcs_lastchange_without_values();

// DIDL-Lite of one audio item, the simulator's default media.
std::string default_metadata(const std::string &title, const std::string &uri);

// The sink protocol-info list: a handful of common types, or `entries`
// distinct audio types followed by one image and one video type.
std::string sink_protocol_info(size_t entries = 0);

// The garbled text for one place. `size` is the byte count of oversized
// content or the number of entries of long lists (0: a sensible default).
std::string garbled_text(Garble garble, TextRole role, size_t size);

// A SOAP response body that is not well-formed XML (an entity that never
// ends, an element that never closes), for replies written on the wire
// by hand.
std::string malformed_soap_body(const std::string &action);

}  // namespace rcsim

#endif
