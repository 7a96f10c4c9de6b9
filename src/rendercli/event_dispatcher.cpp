/*
 * The event dispatcher: the handler the stack calls for every change of an
 * evented state variable of a renderer. It finds the type of the service
 * that sent the event in the device handle's service list, works on an
 * unescaped copy of the value, and interprets three variables itself:
 *
 *   AVTransport LastChange        transport state, track duration, metadata
 *   RenderingControl LastChange   Master volume or mute
 *   ConnectionManager SinkProtocolInfo   accepted MIME types per media kind
 *
 * Everything else, and each of these that yields nothing usable, goes to
 * the generic event callback with the unescaped copy. Values are read by
 * searching fixed markers, never parsed as XML; where a marker finds
 * nothing, the forms other renderers write are tried (rendercli_lenient).
 *
 * Application callbacks may call back into the library, even stop it or
 * remove the renderer record. Callback slots are therefore read at the
 * moment of each call, and the record is looked up again after every
 * callback before it is touched once more.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"
#include "rendercli/decoded_metadata.h"
#include "rendercli/metadata_memo.h"
#include "rendercli_lenient/lenient_texts.h"
#include "rendercli_next/next_track.h"
#include "rendercli_state_text/state_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t kNone = std::string_view::npos;

// An element marker counts only where an element name begins: at the start
// of the text or after a character that cannot be part of a name ("<", a
// blank, or the colon of a namespace prefix). Otherwise the metadata marker
// would be found inside "NextAVTransportURIMetaData", which renderers send
// before the current track's metadata, and report the next track's fields.
constexpr bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// ---- the working copy ----------------------------------------------------

// The unescaped copy of an event value, released on every path. It is
// unescaped on demand, front to back: an AVTransport LastChange is mostly
// its track's metadata, escaped once more inside, and when that text is
// the one the memo already knows, what stands before it is all the
// dispatcher reads. `text` always holds the unescaping of the first
// `wire_done` bytes of the value and ends there; cutting the value only
// right after a reference that the whole text's unescaping also takes as
// one makes that exactly a prefix of the whole copy.
struct event_copy {
    const char *wire;
    size_t wire_length;
    char *text;
    size_t wire_done = 0;
    size_t length = 0;

    event_copy(const char *value, size_t value_length)
        : wire(value), wire_length(value_length),
          // Nothing past the NUL is read, so the copy is not zeroed first.
          text(static_cast<char *>(rc_malloc(value_length + 1))) {
        if (text != nullptr) text[0] = '\0';
    }
    event_copy(const event_copy &) = delete;
    event_copy &operator=(const event_copy &) = delete;
    ~event_copy() { rc_free(text); }

    bool complete() const { return wire_done == wire_length; }
    std::string_view view() const { return {text, length}; }
    std::string_view rest_of_wire() const { return {wire + wire_done, wire_length - wire_done}; }

    // The whole copy, unescaped in one pass from where it stands.
    char *whole() {
        if (!complete()) {
            length +=
                MiniXML_unescape_into(wire + wire_done, wire_length - wire_done, text + length);
            wire_done = wire_length;
        }
        return text;
    }

    // Unescapes the value up to the end of the first `marker` (ending in
    // "&quot;") that no name character stands right before; false, with
    // nothing unescaped, when there is none. A reference's body never holds
    // '&', so no reference can run across the "&quot;" that ends the
    // marker: the cut lies between two references of the whole text.
    bool through(std::string_view marker) {
        const std::string_view wire_text(wire, wire_length);
        for (size_t at = wire_text.find(marker); at != kNone; at = wire_text.find(marker, at + 1)) {
            if (at > 0 && is_name_char(wire[at - 1])) continue;
            const size_t end = at + marker.size();
            length = MiniXML_unescape_into(wire, end, text);
            wire_done = end;
            return true;
        }
        return false;
    }
};

// Ends the text at `at` for the lifetime of the guard, then puts the
// character back, so that no NUL written here outlives its use.
class momentary_nul {
public:
    explicit momentary_nul(char *at) : at_(at), saved_(*at) { *at_ = '\0'; }
    momentary_nul(const momentary_nul &) = delete;
    momentary_nul &operator=(const momentary_nul &) = delete;
    ~momentary_nul() { *at_ = saved_; }

private:
    char *at_;
    char saved_;
};

// True while the record is still the one listed for the handle: a callback
// may have removed it.
bool still_listed(void *device, const renderer_device *record) {
    return renderer_device_find_by_handle(device) == record;
}

// ---- AVTransport LastChange ---------------------------------------------

constexpr std::string_view kStateMarker = "TransportState val=\"";
constexpr std::string_view kDurationMarker = "CurrentTrackDuration val=\"";
constexpr std::string_view kMetadataMarker = "AVTransportURIMetaData val=\"";

size_t find_element_marker(std::string_view text, std::string_view marker) {
    for (size_t at = text.find(marker); at != kNone; at = text.find(marker, at + 1))
        if (at == 0 || !is_name_char(text[at - 1])) return at;
    return kNone;
}

constexpr size_t kStoredDurationLength = sizeof(renderer_device::track_duration) - 1;

void store_duration(renderer_device *record, const char *duration) {
    const size_t length = std::min(std::strlen(duration), kStoredDurationLength);
    std::memcpy(record->track_duration, duration, length);
    record->track_duration[length] = '\0';
}

// Where the value of an AVTransport variable begins: after its exact
// marker, or else after the opening quote of its val attribute in any of
// the other forms renderers write (single quotes, blanks around "=").
// `end` is the value's closing quote when the lenient reader found it;
// `exact` tells which of the two found it.
size_t find_variable(std::string_view text, std::string_view marker, std::string_view element,
                     size_t *end = nullptr, bool *exact = nullptr) {
    const size_t at = find_element_marker(text, marker);
    if (exact != nullptr) *exact = at != kNone;
    if (at != kNone) {
        if (end != nullptr) *end = text.find('"', at + marker.size());
        return at + marker.size();
    }
    size_t begin, close;
    if (!lenient::element_attribute(text, element, "val", &begin, &close)) return kNone;
    if (end != nullptr) *end = close;
    return begin;
}

// Takes the decoded class for the record and hands the fields to the
// media_info callback, if one is registered.
void report_fields(renderer_device *record, int media_class, const char *const field[5]) {
    record->media_class = media_class;
    if (media_class == RENDERCLI_CLASS_IMAGE)
        renderer_remove_posinfo_timer(record);
    else if (record->playing != 0)
        renderer_set_posinfo_timer(record);
    if (auto media_info = rc_state().media_info)
        media_info(record->udn, media_class, field[0], field[1], field[2], field[3], field[4]);
}

// Reports the metadata that begins at `from`; false when no field was
// decoded from it. With `end`, the value's closing quote, the value alone is
// read first, so that fields of the next track's metadata further on are not
// taken for this one's; a value that held a quote of its own (unescaped
// DIDL-Lite) is then read uncut. A text decoded before is answered from
// the memo (metadata_memo.cpp) with what it gave then; `wire`, the event
// text `from` was unescaped from, is kept with it.
bool report_metadata(renderer_device *record, char *from, char *end = nullptr,
                     rc_memo_wire wire = {}) {
    const size_t length = std::strlen(from);
    const size_t cut = end != nullptr ? static_cast<size_t>(end - from) : SIZE_MAX;
    rc_memo_fields kept;
    if (rc_metadata_memo_find(from, length, cut, &kept, wire)) {
        report_fields(record, kept.media_class, kept.field);
        return true;
    }
    decoded_metadata fields;
    int decoded = 0;
    if (end != nullptr) {
        momentary_nul cut_here(end);
        decoded = fields.decode(from);
    }
    if (decoded <= 0) decoded = fields.decode(from);
    if (decoded <= 0) return false;
    const char *const field[5] = {fields.title, fields.artist, fields.album, fields.album_art_uri,
                                  fields.genre};
    rc_metadata_memo_keep(record, from, length, cut, fields.media_class, field, wire);
    report_fields(record, fields.media_class, field);
    return true;
}

// Reports the metadata that the rest of the value, not yet unescaped,
// holds: from the memo when it knows that escaped text, else unescaped and
// read as above.
bool report_rest_metadata(renderer_device *record, event_copy &copy) {
    const std::string_view rest = copy.rest_of_wire();
    const rc_memo_wire wire{rest.data(), rest.size()};
    rc_memo_fields kept;
    if (rc_metadata_memo_find_wire(wire, &kept)) {
        report_fields(record, kept.media_class, kept.field);
        return true;
    }
    const size_t from = copy.length;
    return report_metadata(record, copy.whole() + from, nullptr, wire);
}

// The metadata in the val attribute of `element`, read up to the value's
// closing quote first.
bool report_value_metadata(renderer_device *record, char *copy, std::string_view marker,
                           std::string_view element) {
    size_t end = kNone;
    const size_t at = find_variable(copy, marker, element, &end);
    return at != kNone && report_metadata(record, copy + at, end == kNone ? nullptr : copy + end);
}

constexpr std::string_view kTrackMetadataMarker = "CurrentTrackMetaData val=\"";

// Where the three variables stand in the copy.
struct avt_places {
    size_t state = kNone, state_end = kNone;
    bool state_exact = false;
    size_t duration = kNone, duration_end = kNone;
    bool duration_exact = false;
    size_t metadata = kNone;  // the metadata's exact marker

    explicit avt_places(std::string_view text) {
        state = find_variable(text, kStateMarker, "TransportState", &state_end, &state_exact);
        duration = find_variable(text, kDurationMarker, "CurrentTrackDuration", &duration_end,
                                 &duration_exact);
        metadata = find_element_marker(text, kMetadataMarker);
    }

    // Whether, found in a prefix of `length` bytes that ends with the
    // metadata's marker, the places are those of the whole copy: each exact
    // marker found there is the first of the whole too, and so is each
    // closing quote; a lenient find is not (the exact marker may follow).
    // The state's value then has the metadata marker after it, so reading
    // the longest state name from it stays within the prefix as well.
    bool same_in_whole(size_t length) const {
        return state_exact && state_end != kNone && duration_exact && duration_end != kNone &&
               metadata != kNone && metadata + kMetadataMarker.size() == length;
    }
};

// The metadata marker as it stands in the value on the wire.
constexpr std::string_view kWireMetadataMarker = "AVTransportURIMetaData val=&quot;";

// Transport state, duration and metadata are each looked for in the whole
// copy, whatever the others gave; the event is consumed if any was usable.
// When state and duration stand before the metadata, the copy is
// unescaped only up to the metadata, and the rest only when the memo does
// not know it.
bool on_avtransport_change(void *device, renderer_device *record, event_copy &copy) {
    if (rc_state().trans_state == nullptr || pFktRendererTransDurationEvent == nullptr)
        return false;
    bool partial = copy.through(kWireMetadataMarker);
    avt_places places(copy.view());
    if (partial && !places.same_in_whole(copy.length)) partial = false;
    if (!partial && !copy.complete()) {
        copy.whole();
        places = avt_places(copy.view());
    }
    char *text = copy.text;
    int consumed = 0;

    size_t at = places.state;
    if (at != kNone)
        rc_report_state_text(record->udn, text + at,
                             places.state_end != kNone ? places.state_end - at : kStateTextMax);
    if (at != kNone && rendercli_transport_state(record, text + at) == 0) {
        consumed = 1;
        if (!still_listed(device, record)) return true;
    }

    at = places.duration;
    if (at != kNone) {
        // Counted even when the value is not closed: the renderer did send
        // a duration, only not a usable one.
        ++consumed;
        if (places.duration_end != kNone) {
            momentary_nul cut(text + places.duration_end);
            const char *duration = text + at;
            // The whole duration is compared with the stored one, which may
            // be cut short, and the whole is reported.
            if (std::strcmp(duration, record->track_duration) != 0) {
                store_duration(record, duration);
                if (auto trans_duration = pFktRendererTransDurationEvent)
                    trans_duration(record->udn, duration);
                if (!still_listed(device, record)) return true;
            }
        }
    }

    // The rest of the copy, not cut at the attribute's closing quote: the
    // escaped DIDL-Lite holds no plain quote of its own. Renderers that
    // leave the transport URI's metadata empty (or absent, or a word such
    // as NOT_IMPLEMENTED) name the track in CurrentTrackMetaData.
    at = places.metadata;
    bool reported = false;
    if (at != kNone)
        reported = partial ? report_rest_metadata(record, copy)
                           : report_metadata(record, text + at + kMetadataMarker.size());
    if (!reported) text = copy.whole();  // the other forms are read from all of it
    if (!reported && at == kNone)
        reported = report_value_metadata(record, text, kMetadataMarker, "AVTransportURIMetaData");
    if (!reported)
        reported =
            report_value_metadata(record, text, kTrackMetadataMarker, "CurrentTrackMetaData");
    if (reported) ++consumed;
    return consumed > 0;
}

// ---- RenderingControl LastChange ----------------------------------------

constexpr std::string_view kVolumeMarker = "Volume ";
constexpr std::string_view kMuteMarker = "Mute ";
// The first letter of "channel" is left out so that "Channel" matches too.
constexpr std::string_view kMasterValueMarker = "hannel=\"Master\" val=\"";
constexpr std::string_view kValueMarker = "val=\"";
constexpr std::string_view kMasterMarker = "hannel=\"Master\"";

// The volume, or the mute state when there is no volume, read by the exact
// markers. "Volume " is sought in the whole copy first.
bool report_by_markers(renderer_device *record, char *copy, bool *was_volume) {
    const std::string_view text(copy);
    const char *what = "VOLUME";
    size_t from = text.find(kVolumeMarker);
    if (from != kNone) {
        from += kVolumeMarker.size();
    } else {
        from = text.find(kMuteMarker);
        if (from == kNone) return false;
        from += kMuteMarker.size();
        what = "MUTE";
    }

    size_t value = text.find(kMasterValueMarker, from);
    if (value != kNone) {
        value += kMasterValueMarker.size();
    } else {
        // The value attribute may stand before the channel attribute.
        value = text.find(kValueMarker, from);
        if (value == kNone) return false;
        value += kValueMarker.size();
        if (text.find(kMasterMarker, value) == kNone) return false;
    }

    auto render_value = rc_state().render_value;
    if (render_value == nullptr || text.find('"', value) == kNone) return false;
    // The conversion stops at the closing quote, which is not a digit.
    *was_volume = what[0] == 'V';
    render_value(record->udn, what, rc_atoi(copy + value));
    return true;
}

// The Master value of the first `element` that names the Master channel,
// in whatever form its attributes are written.
bool report_master(renderer_device *record, char *copy, std::string_view element,
                   const char *what) {
    const std::string_view text(copy);
    for (size_t at = lenient::find_element(text, element, 0); at != kNone;
         at = lenient::find_element(text, element, at)) {
        size_t begin, end;
        if (!lenient::read_attribute(text, at, "channel", &begin, &end) ||
            text.substr(begin, end - begin) != "Master" ||
            !lenient::read_attribute(text, at, "val", &begin, &end))
            continue;
        auto render_value = rc_state().render_value;
        if (render_value == nullptr) return false;
        render_value(record->udn, what, rc_atoi(copy + begin));
        return true;
    }
    return false;
}

// The volume first; an event that holds the Master mute state as well (a
// renderer's first event, or one that reports volume 0 while muted) then
// reports MUTE too. Forms the markers miss are read leniently.
bool on_rendering_control_change(void *device, renderer_device *record, event_copy &whole) {
    char *copy = whole.whole();
    bool was_volume = false;
    if (report_by_markers(record, copy, &was_volume)) {
        if (was_volume && still_listed(device, record)) report_master(record, copy, "Mute", "MUTE");
        return true;
    }
    const bool volume = report_master(record, copy, "Volume", "VOLUME");
    if (volume && !still_listed(device, record)) return true;
    return report_master(record, copy, "Mute", "MUTE") || volume;
}

// ---- ConnectionManager SinkProtocolInfo ---------------------------------

constexpr const char *kMediaKinds[] = {"audio", "image", "video"};

bool on_sink_protocol_info(void *, renderer_device *record, event_copy &whole) {
    char *copy = whole.whole();
    auto sink_protocol_info = rc_state().sink_protocol_info;
    if (sink_protocol_info == nullptr) return false;

    // A kind without types, or whose join fails, is reported as null.
    struct joined_types {
        char *text = nullptr;
        ~joined_types() { rc_free(text); }
    } joined[3];
    for (size_t i = 0; i < 3; ++i) {
        stringlist *types = rendercli_protocolinfo_types(copy, kMediaKinds[i]);
        if (types == nullptr) continue;
        joined[i].text = stringlist_join(types, ",");
        stringlist_free(&types);
    }
    sink_protocol_info(record->udn, "SINK_PROTOCOL_INFO", joined[0].text, joined[1].text,
                       joined[2].text);
    return true;
}

// ---- services ------------------------------------------------------------

struct service_rule {
    std::string_view type_prefix;  // compared over its own length only
    std::string_view variable;     // compared exactly
    // Unescapes as much of the copy as it reads.
    bool (*interpret)(void *device, renderer_device *record, event_copy &copy);
};

// Tried in this order; the version that follows a type is not looked at.
constexpr service_rule kServices[] = {
    {"urn:schemas-upnp-org:service:AVTransport", "LastChange", on_avtransport_change},
    {"urn:schemas-upnp-org:service:RenderingControl", "LastChange", on_rendering_control_change},
    {"urn:schemas-upnp-org:service:ConnectionManager", "SinkProtocolInfo", on_sink_protocol_info},
};

// The type of the service with this id in the handle's list, or null when
// the id is not listed or its entry has no type.
const char *service_type_of(void *device, const char *service_id) {
    const auto *handle = static_cast<const UpnpapiCliDevice *>(device);
    for (const UpnpapiCliServiceEntry *entry = handle->services; entry; entry = entry->next) {
        const UpnpapiCliServiceInfo *info = entry->info;
        if (info == nullptr || info->service_id == nullptr) continue;
        if (std::strcmp(info->service_id, service_id) == 0) return info->service_type;
    }
    return nullptr;
}

const service_rule *rule_for(std::string_view type) {
    for (const service_rule &rule : kServices)
        if (type.substr(0, rule.type_prefix.size()) == rule.type_prefix) return &rule;
    return nullptr;
}

}  // namespace

void rendercli_event_callback(void *device, const char *service_id, const char *variable,
                              const char *value) {
    if (device == nullptr || service_id == nullptr || variable == nullptr || value == nullptr)
        return;
    const char *service_type = service_type_of(device, service_id);
    if (service_type == nullptr) return;

    // Unescaped straight from the value into the copy, as far as it is
    // read: no copy of the escaped text first.
    event_copy copy(value, std::strlen(value));
    if (copy.text == nullptr) return;

    renderer_device *record = renderer_device_find_by_handle(device);
    if (record == nullptr || record->udn == nullptr) return;

    // The next track goes its own way and leaves the copy as it was.
    if (rc_next_track_observed())
        rc_next_track_scan(record->udn, service_type, variable, copy.whole());
    if (!still_listed(device, record)) return;

    const service_rule *rule = rule_for(service_type);
    if (rule != nullptr && rule->variable == variable && rule->interpret(device, record, copy))
        return;

    // The generic path; a callback of a rule may have removed the record.
    auto event = rc_state().event;
    if (event != nullptr && still_listed(device, record))
        event(record->udn, service_id, variable, copy.whole());
}
