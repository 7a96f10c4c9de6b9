/*
 * The floor of the GetVolume comparison: one SOAP POST written by hand on a
 * fresh TCP connection, the reply read until its body is complete, and the
 * connection closed. No library, no main loop, no XML parser: what is left
 * is the network and the renderer.
 */
#ifndef RC_BENCH_RAW_SOAP_H
#define RC_BENCH_RAW_SOAP_H

#ifdef __cplusplus
extern "C" {
#endif

/* A control URL taken apart: "http://HOST:PORT/PATH". */
typedef struct raw_soap_target {
    char host[64]; /* an IPv4 address in dotted form */
    int port;
    char path[256];
    char service_type[128]; /* e.g. urn:schemas-upnp-org:service:RenderingControl:1 */
} raw_soap_target;

/* 0 when the URL is http:// with a dotted IPv4 host; -1 otherwise. */
int raw_soap_parse_url(const char *control_url, const char *service_type, raw_soap_target *out);

/* GetVolume of InstanceID 0, channel Master. Returns 0 and stores the
 * volume, or -1 (connection, timeout, a status other than 200, or no
 * CurrentVolume in the reply). Every step is bounded by timeout_ms. The
 * connection is closed as soon as the reply's body is complete, unless
 * server_closed is not NULL: then the client waits (within the same bound)
 * for the server to close, and sets *server_closed to 1 if it did. */
int raw_soap_get_volume(const raw_soap_target *target, int timeout_ms, int *volume,
                        int *server_closed);

#ifdef __cplusplus
}
#endif

#endif
