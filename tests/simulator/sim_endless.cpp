/*
 * Endless documents of a simulated renderer: the AVTransport SCPD, or the
 * description, streamed chunk by chunk for as long as the reader takes
 * them, or the SCPD a few bytes at a time. The stream holds one chunk at a time, so what
 * grows while it runs is the reader. It stops at kCap (a reader without a
 * bound then gets a whole, very large document) or when the reader goes.
 */
#include <glib.h>
#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "sim_renderer_impl.h"

namespace rcsim {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kCap = size_t(64) << 20;
constexpr unsigned kTrickleMs = 100;
constexpr size_t kTrickleBytes = 16;

const char kScpdHead[] =
    "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion><actionList><!--";
const char kScpdTail[] = "--></actionList><serviceStateTable/></scpd>\n";

struct Stream {
    std::shared_ptr<std::vector<EndlessRead>> reads;
    size_t index = 0;
    std::string tail;
    SoupServerMessage *msg = nullptr;  // owns this stream
    bool trickle = false;              // kTrickleBytes every kTrickleMs
    guint next = 0;                    // the trickle's next write

    EndlessRead &read() { return (*reads)[index]; }
};

const std::string &filler() {
    static const std::string text(kChunk, ' ');
    return text;
}

void append(SoupServerMessage *msg, Stream *stream, const std::string &text) {
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                             text.data(), text.size());
    stream->read().sent += text.size();
}

gboolean trickle_on(gpointer data) {
    auto *stream = static_cast<Stream *>(data);
    stream->next = 0;
    append(stream->msg, stream, std::string(kTrickleBytes, ' '));
    soup_server_message_unpause(stream->msg);
    return G_SOURCE_REMOVE;
}

void on_wrote_chunk(SoupServerMessage *msg, gpointer data) {
    auto *stream = static_cast<Stream *>(data);
    if (stream->read().done || stream->read().sent > kCap) return;
    if (stream->trickle) {
        if (!stream->next) stream->next = g_timeout_add(kTrickleMs, trickle_on, stream);
        return;
    }
    if (stream->read().sent + kChunk > kCap) {
        append(msg, stream, stream->tail);
        soup_message_body_complete(soup_server_message_get_response_body(msg));
        stream->read().sent = kCap + 1;  // the cap was reached: nothing more
    } else {
        append(msg, stream, filler());
    }
    soup_server_message_unpause(msg);
}

void on_finished(SoupServerMessage *, gpointer data) {
    auto *stream = static_cast<Stream *>(data);
    if (stream->next) g_source_remove(stream->next);
    stream->next = 0;
    EndlessRead &read = stream->read();
    read.cut = read.sent <= kCap;
    if (!read.cut) read.sent = kCap;
    read.done = true;
}

void free_stream(gpointer data) {
    auto *stream = static_cast<Stream *>(data);
    if (stream->next) g_source_remove(stream->next);
    delete stream;
}

void stream_endless(Renderer::Impl &impl, SoupServerMessage *msg, const std::string &head,
                    const std::string &tail) {
    auto *stream = new Stream{impl.endless_reads, impl.endless_reads->size(), tail, msg,
                              impl.options.endless == Endless::kScpdTrickle};
    impl.endless_reads->push_back({});
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders *headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "text/xml", nullptr);
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), stream);
    g_signal_connect(msg, "finished", G_CALLBACK(on_finished), stream);
    g_object_set_data_full(G_OBJECT(msg), "rcsim-endless", stream, free_stream);
    append(msg, stream, head);
}

bool read_file(const std::string &path, std::string *out) {
    char *text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return false;
    out->assign(text, length);
    g_free(text);
    return true;
}

// Serves a document whole; false when it cannot be read.
bool serve_whole(SoupServerMessage *msg, const std::string &path, std::string *text) {
    if (!read_file(path, text)) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return false;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, "text/xml", SOUP_MEMORY_COPY, text->data(), text->size());
    return true;
}

// The first read of the SCPD is the renderer's own: GUPnP's device side
// reads the SCPD of each of its services once, at start.
void on_scpd(SoupServer *, SoupServerMessage *msg, const char *, GHashTable *, gpointer data) {
    auto &impl = *static_cast<Renderer::Impl *>(data);
    std::string text;
    if (impl.scpd_reads++ == 0) {
        serve_whole(msg, impl.scpd_file, &text);
        return;
    }
    stream_endless(impl, msg, kScpdHead, kScpdTail);
}

// Every read of the description, the announcement gate's first.
void on_description(SoupServer *, SoupServerMessage *msg, const char *, GHashTable *,
                    gpointer data) {
    auto &impl = *static_cast<Renderer::Impl *>(data);
    std::string description;
    if (!read_file(impl.description_file, &description)) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    // The whole description, then a comment that never closes.
    stream_endless(impl, msg, description + "<!--", "-->\n");
}

}  // namespace

void serve_endless(Renderer::Impl &impl, const std::string &scpd_dir) {
    SoupServer *server = gupnp_context_get_server(impl.context);
    switch (impl.options.endless) {
    case Endless::kNone: return;
    case Endless::kScpd:
    case Endless::kScpdTrickle:
        impl.scpd_file = scpd_dir + "/AVTransport.xml";
        soup_server_add_handler(server, "/AVTransport.xml", on_scpd, &impl, nullptr);
        return;
    case Endless::kDescription: {
        GUri *uri = g_uri_parse(impl.location.c_str(), G_URI_FLAGS_NONE, nullptr);
        if (!uri) return;
        soup_server_add_handler(server, g_uri_get_path(uri), on_description, &impl, nullptr);
        g_uri_unref(uri);
        return;
    }
    }
}

}  // namespace rcsim
