/*
 * DIDL-Lite objects as media servers return them from Browse and Search:
 * items and containers decoded into plain records, with every res of an
 * item. The reader is lenient in the way servers need (any namespace
 * prefix or none, fields in any order, unknown elements skipped, runs of
 * blanks and newlines of indented markup folded to one space) and bounded
 * in the way a hostile server needs: objects per document, res per object,
 * bytes per field and nesting depth, each from didl_limits. What lies past
 * a bound is dropped and said in the result, never read.
 */
#ifndef RENDERCLI_CONTENT_DIDL_OBJECTS_H
#define RENDERCLI_CONTENT_DIDL_OBJECTS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace content {

// One <res>: the URI (its text) and the attributes a controller chooses by.
// Absent attributes are empty.
struct didl_res {
    std::string uri;
    std::string protocol_info;
    std::string size;
    std::string duration;
    std::string bitrate;
    std::string sample_frequency;
    std::string channels;  // nrAudioChannels
    std::string resolution;
};

struct didl_object {
    bool container = false;
    std::string id;
    std::string parent_id;
    std::string ref_id;  // items only: the object this one stands for
    std::string title;
    std::string creator;
    std::string artist;  // the first upnp:artist, a performer before any other role
    std::string album;
    std::string genre;
    std::string track_number;  // upnp:originalTrackNumber
    std::string date;
    std::string album_art;  // the first upnp:albumArtURI
    std::string upnp_class;
    long child_count = -1;  // containers: -1 when not given or not a number
    bool restricted = false;
    std::vector<didl_res> res;
    // Where the object's element stands in the document, from its '<' to
    // the '>' of its end tag (or of its start tag when it closes itself);
    // length 0 when the document ended before the element did.
    size_t source_offset = 0;
    size_t source_length = 0;
};

struct didl_limits {
    // A page of a Browse is what the controller asked for; a server that
    // sends more gets no more read than this.
    size_t max_objects = 1000;
    // Servers offer an original and a few transcodes; 32 is generous.
    size_t max_res = 32;
    // Titles and URIs of real libraries stay far below a few kilobytes.
    size_t max_field_bytes = 4096;
    // DIDL-Lite nests three deep (DIDL-Lite, object, field); vendor
    // extensions add a level or two.
    size_t max_depth = 16;
};

struct didl_result {
    bool is_didl = false;              // a DIDL-Lite root element was found
    bool objects_cut = false;          // objects past max_objects were not read
    bool too_deep = false;             // markup past max_depth was skipped
    bool res_cut = false;              // some object had more res than max_res
    bool fields_cut = false;           // some field was cut at max_field_bytes
    std::vector<didl_object> objects;  // in document order
    // The root's start tag as it stands in the document (its namespaces
    // with it), and its qualified name: with an object's source they make
    // a document of that object alone.
    size_t root_offset = 0;
    size_t root_length = 0;
    std::string_view root_name;  // a view into the document
};

// The object alone in a DIDL-Lite document of the server's own markup:
// the root's start tag, the object's element, the root's end tag. Empty
// when the object's element or the root tag is not whole in `document`
// (the one `result` was read from).
std::string object_document(std::string_view document, const didl_result &result,
                            const didl_object &object);

didl_result read_didl_objects(std::string_view document, const didl_limits &limits = {});

// Folds runs of blanks (space, tab, CR, LF) to one space and trims both
// ends, in place: how indented markup's text reads as a title.
void fold_blanks(std::string *text);

}  // namespace content

#endif
