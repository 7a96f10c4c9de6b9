/*
 * Every bound of the HTTP module in one place, each with the reason for
 * its value. Everything read from the network is bounded by one of these:
 * a head, a line, a field count, a body, a chunk-size line and its
 * extensions, a trailer, the connections a server takes, the total time an
 * exchange may take, and the bytes one connection may read per wake-up of
 * the main loop.
 *
 * The values are the ones the adapter's readers used before they shared
 * this module, so that no case that worked is refused now; where a bound
 * is new, it is set well above what any renderer sends. docs/design.md
 * holds the same table for readers of the design.
 */
#ifndef RC_HTTP_LIMITS_H
#define RC_HTTP_LIMITS_H

#include <cstddef>

namespace rc_http {

namespace limits {

// A head (start line and fields, up to the empty line).
constexpr size_t head_bytes = 64 * 1024;
// One line of a head; a longer line is refused before the head's bound.
constexpr size_t line_bytes = 16 * 1024;
// Fields in one head.
constexpr size_t field_count = 128;
// A reply's body (SOAP answers with metadata documents).
constexpr size_t reply_body_bytes = 8 * 1024 * 1024;
// An event's body (NOTIFY).
constexpr size_t event_body_bytes = 4 * 1024 * 1024;
// A chunk-size line, extensions included.
constexpr size_t chunk_line_bytes = 1024;
// The extensions of one chunk-size line.
constexpr size_t chunk_extension_bytes = 1024;
// The trailer section after the last chunk, in bytes and in lines.
constexpr size_t trailer_bytes = 16 * 1024;
constexpr size_t trailer_lines = 64;
// The head of a request to the media file server.
constexpr size_t file_request_head_bytes = 8192;
// Connections the media file server takes at once, and from one address.
constexpr size_t file_connections = 64;
constexpr size_t file_connections_per_peer = 8;
// Beyond file_connections, the slots only the renderers a file was offered
// to may take: two renderers' worth.
constexpr size_t file_reserved_connections = 2 * file_connections_per_peer;
// Connections the event port reads or answers at once, whatever their method.
constexpr size_t event_connections = 256;
// All the time one client exchange may take, from its start to the last
// byte of the reply, whatever the peer's pace.
constexpr unsigned exchange_deadline_ms = 30 * 1000;
// All the time an event connection has to send its request.
constexpr unsigned event_request_deadline_ms = 10 * 1000;
// Bytes one connection may read in one wake-up of the main loop.
constexpr size_t read_budget_bytes = 64 * 1024;
// The server engine (http_server.h), on every port the library listens on.
// Connections one address may hold at once.
constexpr size_t server_connections_per_peer = 32;
// Of a server's connections, the slots only its preferred peers may take
// (on the event port: the renderers we subscribed at).
constexpr size_t server_reserved_connections = 64;
// Answered connections waiting for the peer's close.
constexpr size_t server_lingering_connections = 128;
// How long an answered connection waits for the peer's close.
constexpr unsigned server_linger_ms = 500;
// An answer that makes no progress for this long ends its connection.
constexpr unsigned server_write_stall_ms = 10 * 1000;
// The listening socket's rest when accept() runs out of descriptors.
constexpr unsigned server_accept_backoff_ms = 250;
// Connections accepted in one wake-up of the loop.
constexpr size_t server_accepts_per_wake = 64;
// Interim (1xx) heads before a reply's final one.
constexpr size_t interim_heads = 8;

}  // namespace limits

// The same bounds as rows, for readers that list them (docs, diagnostics).
struct limit_row {
    const char *name;
    unsigned long value;
    const char *unit;
    const char *reason;
};

constexpr limit_row limit_table[] = {
    {"head_bytes", limits::head_bytes, "bytes",
     "the largest head the readers took before; renderers send under 2 KiB"},
    {"line_bytes", limits::line_bytes, "bytes",
     "one start line or field line; URLs and SIDs are far shorter, and a peer cannot make the "
     "parser hold a single line of the whole head"},
    {"field_count", limits::field_count, "fields",
     "renderers send about 15 fields; bounds the table of fields a head keeps"},
    {"reply_body_bytes", limits::reply_body_bytes, "bytes",
     "SOAP replies carry metadata documents; megabytes are seen from broken renderers and still "
     "answered, more is not"},
    {"event_body_bytes", limits::event_body_bytes, "bytes",
     "a NOTIFY's property set, LastChange included; larger events are refused unread (413)"},
    {"chunk_line_bytes", limits::chunk_line_bytes, "bytes",
     "a chunk size is a few hex digits; the readers allowed a kilobyte"},
    {"chunk_extension_bytes", limits::chunk_extension_bytes, "bytes",
     "extensions are ignored; bounded with the line they are on"},
    {"trailer_bytes", limits::trailer_bytes, "bytes",
     "trailer fields are read and dropped; an endless trailer is an error, not a wait"},
    {"trailer_lines", limits::trailer_lines, "lines",
     "as trailer_bytes: `0\\r\\n` repeated ends here"},
    {"file_request_head_bytes", limits::file_request_head_bytes, "bytes",
     "a renderer's GET or HEAD for a file, Range included"},
    {"file_connections", limits::file_connections, "connections",
     "the media file server's descriptors; more are answered 503"},
    {"file_connections_per_peer", limits::file_connections_per_peer, "connections",
     "one renderer opens two or three at once (probe, range reads)"},
    {"file_reserved_connections", limits::file_reserved_connections, "connections",
     "beyond file_connections, for the renderers a file was offered to: hosts that crowd "
     "the file server leave them room"},
    {"event_connections", limits::event_connections, "connections",
     "connections to the event port read or answered at once, whatever their method; more "
     "are answered 503 and closed"},
    {"exchange_deadline_ms", limits::exchange_deadline_ms, "ms",
     "a peer that drips bytes or repeats 100 Continue cannot hold an exchange longer; above "
     "every action timeout of the core"},
    {"event_request_deadline_ms", limits::event_request_deadline_ms, "ms",
     "an event connection's whole request, from accept (408 after)"},
    {"read_budget_bytes", limits::read_budget_bytes, "bytes",
     "per connection per wake-up: one fast peer cannot hold the loop; the rest is read on the "
     "next turn"},
    {"server_connections_per_peer", limits::server_connections_per_peer, "connections",
     "one host cannot take every slot of a port; a renderer sends its events on a few at once"},
    {"server_reserved_connections", limits::server_reserved_connections, "connections",
     "kept for the renderers we subscribed at: hosts that flood the port leave them room"},
    {"server_lingering_connections", limits::server_lingering_connections, "connections",
     "answered and shut, waiting for the close; past this the oldest is closed at once"},
    {"server_linger_ms", limits::server_linger_ms, "ms",
     "an answer drains before the close, which would reset it while a request is unread"},
    {"server_write_stall_ms", limits::server_write_stall_ms, "ms",
     "a peer that takes no byte of its answer gives its slot up"},
    {"server_accept_backoff_ms", limits::server_accept_backoff_ms, "ms",
     "out of descriptors, the listening socket rests instead of waking the loop at once again"},
    {"server_accepts_per_wake", limits::server_accepts_per_wake, "connections",
     "accepting is work per wake-up too: a burst of connections cannot hold the loop"},
    {"interim_heads", limits::interim_heads, "heads",
     "1xx heads skipped before the final one; more end the exchange"},
};

}  // namespace rc_http

#endif
