/*
 * The inputs every core benchmark and its peer share: one music track's
 * DIDL-Lite, an AVTransport LastChange that carries it, a RenderingControl
 * volume change, and the fields SetAVTransportURI is composed from. Read
 * from bench/data once; the wire forms (escaped once, as a stack hands them
 * to the library) are derived here, so both sides see the same document.
 */
#ifndef RC_BENCH_INPUTS_H
#define RC_BENCH_INPUTS_H

#include <string>

namespace rcbench {

struct track_fields {
    std::string title, artist, album, album_art_uri, genre, upnp_class;
};

// What SetAVTransportURI is given; a null member is left out.
struct compose_fields {
    const char *uri, *item_id, *parent_id, *title, *artist, *album, *album_art_uri, *genre, *size,
        *duration, *protocol_info, *resolution, *date;
    int media_class;
    long duration_seconds;  // the same duration, for a writer that takes seconds
    long long size_bytes;   // the same size as a number
};

struct bench_inputs {
    std::string didl;            // the track's DIDL-Lite document
    std::string didl_wire;       // escaped once: a GetMediaInfo CurrentURIMetaData value
    std::string avt_event;       // AVTransport LastChange document, metadata included
    std::string avt_event_wire;  // escaped once: the NOTIFY property text
    std::string rcs_event_wire;  // RenderingControl LastChange, escaped once
    track_fields expected;       // what a decoder must find in `didl`
    compose_fields compose;
};

// Loads on first use; exits the process when a file is missing.
const bench_inputs &inputs();

// Escapes & < > " ' once, as an XML writer does for attribute values.
std::string xml_escape(const std::string &text);

}  // namespace rcbench

#endif
