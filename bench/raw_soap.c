/*
 * A hand-written SOAP client for one action (see raw_soap.h). Plain C and
 * POSIX sockets; the whole reply must fit the buffer, which a GetVolume
 * reply does many times over.
 */
#define _POSIX_C_SOURCE 200809L
#include "raw_soap.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Carries out one HTTP exchange on a non-blocking socket, with poll() supplying the waits.
// raw_soap_parse_url fills and checks a target, and raw_soap_get_volume relies on those checks
// when it connects. The latter turns its timeout into one absolute deadline shared by connecting,
// sending, receiving and the optional wait for the server to close, so the steps together stay
// within a single bound. The reply gathers in one buffer, which is scanned again after each read
// until the body is complete.
enum { kReplyMax = 8192 };

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Fields are written as they are checked, so after -1 the target may be partly filled and must not
// be used.
int raw_soap_parse_url(const char *url, const char *service_type, raw_soap_target *out) {
    const char *prefix = "http://";
    if (!url || !service_type || strncmp(url, prefix, strlen(prefix)) != 0) return -1;
    const char *host = url + strlen(prefix);
    const char *colon = strchr(host, ':');
    const char *slash = strchr(host, '/');
    if (!slash) return -1;
    // A colon counts as the port separator only before the first slash. In "HOST/a:b" it belongs
    // to the path, and the port falls back to 80.
    const char *host_end = colon && colon < slash ? colon : slash;
    size_t host_len = (size_t)(host_end - host);
    if (host_len == 0 || host_len >= sizeof out->host) return -1;
    memcpy(out->host, host, host_len);
    out->host[host_len] = '\0';
    struct in_addr probe;
    // The parsed address is discarded; this only proves that the conversion before connecting will
    // succeed.
    if (inet_pton(AF_INET, out->host, &probe) != 1) return -1;
    // atoi stops at the slash, so ":8080/ctl" gives 8080. Text without leading digits gives 0,
    // which the range check refuses.
    out->port = colon && colon < slash ? atoi(colon + 1) : 80;
    if (out->port <= 0 || out->port > 65535) return -1;
    // Using >= keeps room for the terminator, which the two strcpy calls below depend on.
    if (strlen(slash) >= sizeof out->path || strlen(service_type) >= sizeof out->service_type)
        return -1;
    strcpy(out->path, slash);
    strcpy(out->service_type, service_type);
    return 0;
}

/* Waits for `events` on fd until the deadline; 1 when ready, 0 otherwise. */
static int wait_for(int fd, short events, long long deadline) {
    for (;;) {
        // Recomputed on each turn, so a wait interrupted by a signal resumes with the remaining
        // time rather than the full one.
        long long left = deadline - now_ms();
        if (left <= 0) return 0;
        struct pollfd p = {fd, events, 0};
        int n = poll(&p, 1, (int)left);
        // An error or hang-up on the socket also counts as ready; the caller learns of it from its
        // next socket call.
        if (n > 0) return 1;
        if (n < 0 && errno != EINTR) return 0;
    }
}

static int send_all(int fd, const char *data, size_t len, long long deadline) {
    while (len > 0) {
        if (!wait_for(fd, POLLOUT, deadline)) return -1;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process. A partial send advances the pointer and loops.
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return -1;
        data += n;
        len -= (size_t)n;
    }
    return 0;
}

/* The header block's end and the Content-Length it states (-1 if none). */
static const char *headers_end(const char *reply, long *content_length) {
    const char *end = strstr(reply, "\r\n\r\n");
    if (!end) return NULL;
    *content_length = -1;
    // Each match points at the CRLF before a header, so the status line is skipped and the name
    // starts 2 bytes further on. If the header is repeated, the last one wins.
    for (const char *line = strstr(reply, "\r\n"); line && line < end;
         line = strstr(line + 2, "\r\n")) {
        // 17 is the CRLF plus the 15 characters of the name with its colon; atol skips the blank,
        // so "Content-Length: 312" gives 312.
        if (strncasecmp(line + 2, "Content-Length:", 15) == 0) *content_length = atol(line + 17);
    }
    return end + 4;
}

int raw_soap_get_volume(const raw_soap_target *t, int timeout_ms, int *volume, int *server_closed) {
    const long long deadline = now_ms() + timeout_ms;
    char body[1024], request[2048];
    int body_len = snprintf(body, sizeof body,
                            "<?xml version=\"1.0\"?>"
                            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                            "<s:Body><u:GetVolume xmlns:u=\"%s\">"
                            "<InstanceID>0</InstanceID><Channel>Master</Channel>"
                            "</u:GetVolume></s:Body></s:Envelope>",
                            t->service_type);
    // snprintf returns the length the full text would have had, so a value at or above the buffer
    // size means it was cut.
    if (body_len < 0 || body_len >= (int)sizeof body) return -1;
    int request_len = snprintf(request, sizeof request,
                               "POST %s HTTP/1.1\r\n"
                               "Host: %s:%d\r\n"
                               "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                               "SOAPAction: \"%s#GetVolume\"\r\n"
                               "Content-Length: %d\r\n"
                               "Connection: close\r\n"
                               "\r\n%s",
                               t->path, t->host, t->port, t->service_type, body_len, body);
    if (request_len < 0 || request_len >= (int)sizeof request) return -1;

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)t->port);
    inet_pton(AF_INET, t->host, &addr.sin_addr);

    int result = -1;
    // Static storage is shared between calls, so two threads must not run this function at once.
    // The extra byte holds the terminator when the buffer is full.
    static char reply[kReplyMax + 1];
    size_t got = 0;
    int closed_by_peer = 0;
    // EINPROGRESS is the normal answer of a non-blocking connect. The socket turns writable when
    // the attempt ends, and SO_ERROR then tells success from failure.
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0 && errno != EINPROGRESS) goto done;
    if (!wait_for(fd, POLLOUT, deadline)) goto done;
    int err = 0;
    socklen_t err_len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0 || err != 0) goto done;
    if (send_all(fd, request, (size_t)request_len, deadline) != 0) goto done;

    for (;;) {
        // headers_end searches with strstr, so the bytes read so far must be terminated before
        // every scan.
        reply[got] = '\0';
        long content_length = -1;
        const char *body_at = headers_end(reply, &content_length);
        // With 120 bytes of headers and a stated length of 300, the reply is complete once got
        // reaches 420. Without a stated length, only the server's close ends the loop
        // successfully.
        if (body_at && content_length >= 0 &&
            (long)(got - (size_t)(body_at - reply)) >= content_length)
            break;
        if (got == kReplyMax || !wait_for(fd, POLLIN, deadline)) goto done;
        ssize_t n = recv(fd, reply + got, kReplyMax - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) goto done;
        if (n == 0) {  // closed: the body ends here when no length was given
            closed_by_peer = 1;
            break;
        }
        got += (size_t)n;
    }
    reply[got] = '\0';
    {
        long ignored;
        const char *body_at = headers_end(reply, &ignored);
        // In "HTTP/1.1 200 OK" the status code starts at offset 9, after the 7-character prefix,
        // the minor version digit and a blank.
        if (!body_at || strncmp(reply, "HTTP/1.", 7) != 0 || atoi(reply + 9) != 200) goto done;
        // The tag is 15 characters long, so atoi starts right behind it: "<CurrentVolume>37<"
        // gives 37.
        const char *value = strstr(body_at, "<CurrentVolume>");
        if (!value) goto done;
        *volume = atoi(value + 15);
        result = 0;
        if (server_closed) {
            char rest[256];
            // Further bytes are read and dropped until recv returns 0, which marks the close. The
            // volume is already stored, so running out of time here still returns 0.
            while (!closed_by_peer && wait_for(fd, POLLIN, deadline)) {
                ssize_t n = recv(fd, rest, sizeof rest, 0);
                if (n == 0)
                    closed_by_peer = 1;
                else if (n < 0 && errno != EINTR && errno != EAGAIN)
                    break;
            }
            *server_closed = closed_by_peer;
        }
    }
done:
    close(fd);
    return result;
}
