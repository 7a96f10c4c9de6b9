/*
 * A small HTTP/1.1 file server on the library's loop, for handing local
 * files to renderers: GET and HEAD, single byte ranges (206, 416),
 * Content-Type and Content-Length, Connection: close after every response.
 * Only files and buffers added by the caller are reachable; a request path
 * (compared percent-decoded) never opens anything else, and a file is served
 * only while it is the one that was added (a path replaced later is 404).
 * Connections are limited in number, per client address and in time, with
 * slots kept for the renderers a file was offered to. Behind the library's
 * rendercli_app_serve_* calls; also used by mediaserve and the tests.
 */
#ifndef MEDIA_SERVER_H
#define MEDIA_SERVER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct media_server media_server;

/* Listen on bind_address (IPv4 text; NULL = all) and port (0 = any free
 * one), on the library's loop (chosen now if it is not yet: under GLib, on
 * the thread-default main context). NULL on failure. */
media_server *media_server_start(const char *bind_address, unsigned short port);
unsigned short media_server_port(const media_server *server);
/* Serve `path` with this MIME type. Returns the URL path under which it is
 * served (owned by the server, e.g. "/media/1/tone.wav"), or NULL when the
 * file cannot be opened. */
const char *media_server_add_file(media_server *server, const char *path, const char *mime_type);
/* Serve a copy of `size` bytes under the name `name` (the last part of
 * the URL path). Returns the URL path as media_server_add_file does, or
 * NULL for a missing name. */
const char *media_server_add_buffer(media_server *server, const void *data, size_t size,
                                    const char *name, const char *mime_type);
/* Keep connection slots for `address` (IPv4 text), a renderer a file was
 * offered to: other hosts that crowd the server cannot take them. The
 * latest 64 addresses are kept. */
void media_server_prefer_peer(media_server *server, const char *address);
/* Number of requests answered so far (for tests). */
unsigned long media_server_requests(const media_server *server);
/* Connections open now (for tests). */
size_t media_server_connections(const media_server *server);
/* Seconds a write may make no progress before the connection is closed
 * (default 20; for tests). */
void media_server_set_stall_seconds(media_server *server, unsigned seconds);
void media_server_free(media_server *server);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_SERVER_H */
