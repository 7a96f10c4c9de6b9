/*
 * Loading and deriving the shared benchmark inputs (see bench_inputs.h and
 * bench/data/README.md).
 */
#include "bench_inputs.h"

#include "runtime_services.h"
#include "upnpapi_cli.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rcbench {

namespace {

// Reads in binary so the bytes arrive unchanged, then strips every trailing CR and LF, so that a
// file's final line ending does not become part of the document or its escaped form.
std::string load(const char *name) {
    const std::string path = std::string(RC_BENCH_DATA_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "bench: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

bench_inputs build() {
    bench_inputs in;
    in.didl = load("music_track.didl");
    in.didl_wire = xml_escape(in.didl);

    std::string event = load("avtransport_lastchange.xml");
    const std::string placeholder = "@METADATA@";
    // Only the first placeholder is replaced. Stopping when there is none keeps an event without
    // metadata from being measured.
    const size_t at = event.find(placeholder);
    if (at == std::string::npos) {
        std::fprintf(stderr, "bench: avtransport_lastchange.xml lacks %s\n", placeholder.c_str());
        std::exit(2);
    }
    // The DIDL-Lite goes in as attribute text, so it is escaped here and again with the whole
    // event below: its `<` is `&lt;` in avt_event and `&amp;lt;` in avt_event_wire.
    event.replace(at, placeholder.size(), xml_escape(in.didl));
    in.avt_event = event;
    in.avt_event_wire = xml_escape(event);
    in.rcs_event_wire = xml_escape(load("renderingcontrol_lastchange.xml"));

    // Positional, in the member order of track_fields, with entities already decoded; must be kept
    // in step with music_track.didl.
    in.expected = {"Mrs. Robinson & The Boxer (Live)",
                   "Simon & Garfunkel",
                   "The Concert in Central Park",
                   "http://192.0.2.20:8200/AlbumArt/27-12.jpg?w=160&h=160",
                   "Folk",
                   "object.item.audioItem.musicTrack"};

    // Also positional. The null is resolution, which is thus left out; 4 * 60 + 7 = 247 seconds
    // repeats "0:04:07", and 5934112 repeats the size string.
    in.compose = {"http://192.0.2.10:8080/media/27.mp3?session=1&track=7",
                  "64$1$2$7",
                  "64$1$2",
                  "Mrs. Robinson & The Boxer (Live)",
                  "Simon & Garfunkel",
                  "The Concert in Central Park",
                  "http://192.0.2.10:8080/art/27.jpg?w=160&h=160",
                  "Folk",
                  "5934112",
                  "0:04:07",
                  "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01",
                  nullptr,
                  "1982-02-16",
                  0,
                  4 * 60 + 7,
                  5934112};
    return in;
}

}  // namespace

std::string xml_escape(const std::string &text) {
    // The library's own escaper; the inputs are built once, before timing.
    char *escaped = MiniXML_escape_chars(text.c_str());
    if (escaped == nullptr) {
        std::fprintf(stderr, "bench: out of memory escaping an input\n");
        std::exit(1);
    }
    std::string out(escaped);
    // The escaped text is a slab block, so it goes back to that allocator once copied.
    slab_cbcontext_free(escaped, "bench", __LINE__);
    return out;
}

// The static is built on the first call and the reference stays valid until exit.
const bench_inputs &inputs() {
    static const bench_inputs in = build();
    return in;
}

}  // namespace rcbench
