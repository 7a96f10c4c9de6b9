/*
 * GUPnP-AV's side of the decoding and composing comparisons, on the same
 * documents as the library's side: its DIDL-Lite parser reading the six
 * fields the library's decoder returns, its LastChange parser reading the
 * three variables the library's dispatcher interprets (and, as a second
 * measure, the same followed by the DIDL-Lite parser on the metadata, which
 * is what an application needs to learn what the library reports), and its
 * DIDL-Lite writer producing the document SetAVTransportURI carries.
 *
 * Where a choice exists it favours the peer: the parsers and the protocol
 * info are made once, outside the timed loop; decoded fields are copied
 * into strings that keep their capacity (the objects die with the signal
 * handler); the writer's document is not escaped for a SOAP argument.
 * Each benchmark first checks the peer's answer.
 */
#include <libgupnp-av/gupnp-av.h>

#include <cstring>
#include <string>

#include "bench_inputs.h"
#include "bench_support.h"

namespace rcbench {
namespace {

// The fields copied out of the object, which dies when the signal handler
// returns. The strings keep their capacity from one parse to the next, so
// in the steady state the copies allocate nothing.
struct peer_fields {
    int media_class = -1;
    std::string title, artist, album, album_art_uri, genre, upnp_class;
    bool seen = false;
};

void keep(std::string &to, const char *text) {
    if (text)
        to.assign(text);
    else
        to.clear();
}

int class_number(const char *upnp_class) {
    static constexpr const char *kClasses[] = {"object.item.audioItem", "object.item.imageItem",
                                               "object.item.videoItem"};
    for (int i = 0; i < 3; ++i)
        if (upnp_class && std::strncmp(upnp_class, kClasses[i], std::strlen(kClasses[i])) == 0)
            return i;
    return 0;
}

void on_object(GUPnPDIDLLiteParser *, GUPnPDIDLLiteObject *object, gpointer data) {
    auto *out = static_cast<peer_fields *>(data);
    out->seen = true;
    keep(out->title, gupnp_didl_lite_object_get_title(object));
    keep(out->album, gupnp_didl_lite_object_get_album(object));
    keep(out->album_art_uri, gupnp_didl_lite_object_get_album_art(object));
    keep(out->genre, gupnp_didl_lite_object_get_genre(object));
    const char *upnp_class = gupnp_didl_lite_object_get_upnp_class(object);
    keep(out->upnp_class, upnp_class);
    out->media_class = class_number(upnp_class);
    GList *artists = gupnp_didl_lite_object_get_artists(object);
    out->artist.clear();
    for (GList *l = artists; l; l = l->next) {
        auto *who = GUPNP_DIDL_LITE_CONTRIBUTOR(l->data);
        const char *role = gupnp_didl_lite_contributor_get_role(who);
        if (role && std::strcmp(role, "albumArtist") == 0) {
            const char *name = gupnp_didl_lite_contributor_get_name(who);
            keep(out->artist, name);
            break;
        }
    }
    g_list_free_full(artists, g_object_unref);
    benchmark::DoNotOptimize(out->media_class);
}

bool matches(const peer_fields &f, const track_fields &e) {
    return f.seen && f.title == e.title && f.artist == e.artist && f.album == e.album &&
           f.album_art_uri == e.album_art_uri && f.genre == e.genre &&
           f.upnp_class == e.upnp_class && f.media_class == 0;
}

class didl_reader {
public:
    didl_reader() : parser_(gupnp_didl_lite_parser_new()) {
        g_signal_connect(parser_, "object-available", G_CALLBACK(on_object), &fields_);
    }
    ~didl_reader() { g_object_unref(parser_); }
    didl_reader(const didl_reader &) = delete;
    didl_reader &operator=(const didl_reader &) = delete;

    bool read(const char *didl) {
        fields_.seen = false;
        GError *error = nullptr;
        const gboolean ok = gupnp_didl_lite_parser_parse_didl(parser_, didl, &error);
        g_clear_error(&error);
        return ok && fields_.seen;
    }
    const peer_fields &fields() const { return fields_; }

private:
    GUPnPDIDLLiteParser *parser_;
    peer_fields fields_;
};

void BM_DecodeMetadata_gupnp_av(benchmark::State &state) {
    const bench_inputs &in = inputs();
    didl_reader reader;
    if (!reader.read(in.didl.c_str()) || !matches(reader.fields(), in.expected)) {
        state.SkipWithError("GUPnP-AV did not return the track's fields");
        return;
    }
    auto op = [&] { benchmark::DoNotOptimize(reader.read(in.didl.c_str())); };
    for (auto _ : state) op();
    count_heap(state, op);
}
BENCHMARK(BM_DecodeMetadata_gupnp_av)->Name("codec/decode_metadata/gupnp_av");

struct lastchange_values {
    char *state = nullptr, *duration = nullptr, *metadata = nullptr;
    ~lastchange_values() {
        g_free(state);
        g_free(duration);
        g_free(metadata);
    }
};

bool read_lastchange(GUPnPLastChangeParser *parser, const char *xml, lastchange_values &v) {
    GError *error = nullptr;
    const gboolean ok = gupnp_last_change_parser_parse_last_change(
        parser, 0, xml, &error, "TransportState", G_TYPE_STRING, &v.state, "CurrentTrackDuration",
        G_TYPE_STRING, &v.duration, "AVTransportURIMetaData", G_TYPE_STRING, &v.metadata, nullptr);
    g_clear_error(&error);
    return ok;
}

void BM_LastChange_gupnp_av(benchmark::State &state) {
    const bench_inputs &in = inputs();
    GUPnPLastChangeParser *parser = gupnp_last_change_parser_new();
    {
        lastchange_values v;
        if (!read_lastchange(parser, in.avt_event.c_str(), v) || !v.state ||
            std::strcmp(v.state, "PLAYING") != 0 || !v.duration ||
            std::strcmp(v.duration, "0:04:07") != 0 || !v.metadata || in.didl != v.metadata) {
            state.SkipWithError("GUPnP-AV did not return state, duration and metadata");
            g_object_unref(parser);
            return;
        }
    }
    auto op = [&] {
        lastchange_values v;
        benchmark::DoNotOptimize(read_lastchange(parser, in.avt_event.c_str(), v));
    };
    for (auto _ : state) op();
    count_heap(state, op);
    g_object_unref(parser);
}
BENCHMARK(BM_LastChange_gupnp_av)->Name("codec/lastchange/gupnp_av");

void BM_LastChangeAndDidl_gupnp_av(benchmark::State &state) {
    const bench_inputs &in = inputs();
    GUPnPLastChangeParser *parser = gupnp_last_change_parser_new();
    didl_reader reader;
    auto op = [&] {
        lastchange_values v;
        return read_lastchange(parser, in.avt_event.c_str(), v) && v.metadata &&
               reader.read(v.metadata);
    };
    if (!op() || !matches(reader.fields(), in.expected)) {
        state.SkipWithError("GUPnP-AV did not return the event's metadata fields");
        g_object_unref(parser);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(op());
    count_heap(state, op);
    g_object_unref(parser);
}
BENCHMARK(BM_LastChangeAndDidl_gupnp_av)->Name("codec/lastchange_and_didl/gupnp_av");

// One document, written the way an application would with the writer.
char *write_document(GUPnPProtocolInfo *protocol_info) {
    const compose_fields &f = inputs().compose;
    GUPnPDIDLLiteWriter *writer = gupnp_didl_lite_writer_new(nullptr);
    GUPnPDIDLLiteItem *item = gupnp_didl_lite_writer_add_item(writer);
    auto *object = GUPNP_DIDL_LITE_OBJECT(item);
    gupnp_didl_lite_object_set_id(object, f.item_id);
    gupnp_didl_lite_object_set_parent_id(object, f.parent_id);
    gupnp_didl_lite_object_set_restricted(object, TRUE);
    gupnp_didl_lite_object_set_upnp_class(object, "object.item.audioItem.musicTrack");
    gupnp_didl_lite_object_set_title(object, f.title);
    GUPnPDIDLLiteContributor *artist = gupnp_didl_lite_object_add_artist(object);
    gupnp_didl_lite_contributor_set_name(artist, f.artist);
    gupnp_didl_lite_contributor_set_role(artist, "albumArtist");
    g_object_unref(artist);
    gupnp_didl_lite_object_set_album(object, f.album);
    gupnp_didl_lite_object_set_album_art(object, f.album_art_uri);
    gupnp_didl_lite_object_set_genre(object, f.genre);
    gupnp_didl_lite_object_set_date(object, f.date);
    GUPnPDIDLLiteResource *res = gupnp_didl_lite_object_add_resource(object);
    gupnp_didl_lite_resource_set_uri(res, f.uri);
    gupnp_didl_lite_resource_set_duration(res, f.duration_seconds);
    gupnp_didl_lite_resource_set_size64(res, f.size_bytes);
    gupnp_didl_lite_resource_set_protocol_info(res, protocol_info);
    g_object_unref(res);
    char *document = gupnp_didl_lite_writer_get_string(writer);
    g_object_unref(item);
    g_object_unref(writer);
    return document;
}

void BM_Compose_gupnp_av(benchmark::State &state) {
    GError *error = nullptr;
    GUPnPProtocolInfo *protocol_info =
        gupnp_protocol_info_new_from_string(inputs().compose.protocol_info, &error);
    g_clear_error(&error);
    if (!protocol_info) {
        state.SkipWithError("GUPnP-AV refused the protocol info");
        return;
    }
    char *check = write_document(protocol_info);
    const bool right = check && std::strstr(check, "Mrs. Robinson &amp; The Boxer") &&
                       std::strstr(check, "albumArtist") && std::strstr(check, "5934112") &&
                       std::strstr(check, "0:04:07");
    g_free(check);
    if (!right) {
        state.SkipWithError("the writer's document lacks the track's fields");
        g_object_unref(protocol_info);
        return;
    }
    auto op = [&] { g_free(write_document(protocol_info)); };
    for (auto _ : state) op();
    count_heap(state, op);
    g_object_unref(protocol_info);
}
BENCHMARK(BM_Compose_gupnp_av)->Name("codec/compose/gupnp_av");

}  // namespace
}  // namespace rcbench
