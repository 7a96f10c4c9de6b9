/*
 * The footprint benchmark's floor: a control point in plain C on libc
 * alone, one poll() loop. It sends M-SEARCH for MediaRenderer:1, reads
 * each renderer's description with an HTTP GET, finds the RenderingControl
 * and AVTransport URLs by string search, subscribes to both with a tiny
 * NOTIFY listener that answers 200, and POSTs GetVolume to every renderer
 * once a second. Every read is bounded. After SECONDS it prints:
 *
 *   fp_plainc LOCAL_IPV4 SECONDS
 *   {"found": N, "ok": N, "errors": N, "events": N}
 *
 * events counts the NOTIFYs answered: the sign that the subscriptions took.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_RENDERERS 256
#define MAX_CONNS 512
#define MAX_READ 65536
#define RC_TYPE "urn:schemas-upnp-org:service:RenderingControl:1"
#define AVT_TYPE "urn:schemas-upnp-org:service:AVTransport:1"

struct url {
    struct sockaddr_in addr;
    char path[320];
};
struct renderer {
    char udn[128];
    struct url desc, rc;
    int has_rc, busy;
};
enum kind { DESC, SUBSCRIBE, GETVOL, NOTIFY };
struct conn {
    int fd, kind, who;
    long deadline; /* a peer that stalls costs one slot for 10 s */
    size_t out_len, sent, got;
    char out[1024], in[MAX_READ + 1];
};

static struct renderer renderers[MAX_RENDERERS];
static struct conn *conns[MAX_CONNS];
static int nrenderers, listen_port;
static long ok, errors, events;
static char local_ip[INET_ADDRSTRLEN];

static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

/* "http://a.b.c.d[:port]/path", or a path on base's host. */
static int parse_url(const char *text, size_t len, const struct url *base, struct url *out) {
    char buf[300];
    if (len >= sizeof buf) return -1;
    memcpy(buf, text, len);
    buf[len] = '\0';
    const char *path = buf;
    if (strncmp(buf, "http://", 7) == 0) {
        char *host = buf + 7, *slash = strchr(host, '/'), *colon;
        if (slash) *slash = '\0';
        colon = strchr(host, ':');
        if (colon) *colon = '\0';
        memset(&out->addr, 0, sizeof out->addr);
        out->addr.sin_family = AF_INET;
        out->addr.sin_port = htons(colon ? (unsigned short)atoi(colon + 1) : 80);
        if (inet_pton(AF_INET, host, &out->addr.sin_addr) != 1) return -1;
        path = slash ? slash + 1 : "";
        snprintf(out->path, sizeof out->path, "/%s", path);
        return 0;
    }
    if (!base) return -1;
    out->addr = base->addr;
    snprintf(out->path, sizeof out->path, "%s%s", path[0] == '/' ? "" : "/", path);
    return 0;
}

static struct conn *add_conn(int fd, int kind, int who) {
    for (int i = 0; i < MAX_CONNS; ++i)
        if (!conns[i]) {
            /* Not calloc: the read buffer's pages are touched only as far as
             * replies fill them. */
            struct conn *c = malloc(sizeof *c);
            if (!c) break;
            c->fd = fd, c->kind = kind, c->who = who, c->deadline = now_ms() + 10000;
            c->out_len = c->sent = c->got = 0;
            c->in[0] = '\0';
            return conns[i] = c;
        }
    close(fd);
    return NULL;
}

static const char GETVOLUME[] =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
    "<u:GetVolume xmlns:u=\"" RC_TYPE "\"><InstanceID>0</InstanceID><Channel>Master</Channel>"
    "</u:GetVolume></s:Body></s:Envelope>";

/* Opens a connection and queues the request of its kind. */
static int request(int kind, int who, const struct url *to) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, (const struct sockaddr *)&to->addr, sizeof to->addr) < 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    struct conn *c = add_conn(fd, kind, who);
    if (!c) return -1;
    char host[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &to->addr.sin_addr, host, sizeof host);
    const int port = ntohs(to->addr.sin_port);
    int n = -1;
    if (kind == DESC)
        n = snprintf(c->out, sizeof c->out,
                     "GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n", to->path, host,
                     port);
    else if (kind == SUBSCRIBE)
        n = snprintf(c->out, sizeof c->out,
                     "SUBSCRIBE %s HTTP/1.1\r\nHost: %s:%d\r\nCallback: <http://%s:%d/>\r\n"
                     "NT: upnp:event\r\nTimeout: Second-1800\r\nContent-Length: 0\r\n"
                     "Connection: close\r\n\r\n",
                     to->path, host, port, local_ip, listen_port);
    else
        n = snprintf(c->out, sizeof c->out,
                     "POST %s HTTP/1.1\r\nHost: %s:%d\r\n"
                     "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: %zu\r\n"
                     "SOAPAction: \"" RC_TYPE "#GetVolume\"\r\nConnection: close\r\n\r\n%s",
                     to->path, host, port, sizeof GETVOLUME - 1, GETVOLUME);
    c->out_len = n > 0 && (size_t)n < sizeof c->out ? (size_t)n : 0;
    return 0;
}

/* The text of <tag>...</tag> at or after from, before limit. */
static const char *element(const char *from, const char *limit, const char *tag, size_t *len) {
    char open[64], close_tag[64];
    snprintf(open, sizeof open, "<%s>", tag);
    snprintf(close_tag, sizeof close_tag, "</%s>", tag);
    const char *a = strstr(from, open), *b = a ? strstr(a, close_tag) : NULL;
    if (!a || !b || b > limit) return NULL;
    a += strlen(open);
    *len = (size_t)(b - a);
    return a;
}

static void read_description(struct renderer *r, const char *doc) {
    for (const char *s = strstr(doc, "<service>"); s; s = strstr(s + 1, "<service>")) {
        const char *end = strstr(s, "</service>");
        size_t tl = 0, cl = 0, el = 0;
        const char *type = element(s, end, "serviceType", &tl);
        const char *control = element(s, end, "controlURL", &cl);
        const char *event = element(s, end, "eventSubURL", &el);
        if (!end || !type || !control || !event) continue;
        const int rc = tl == strlen(RC_TYPE) && memcmp(type, RC_TYPE, tl) == 0;
        const int avt = tl == strlen(AVT_TYPE) && memcmp(type, AVT_TYPE, tl) == 0;
        struct url sub;
        if ((rc || avt) && parse_url(event, el, &r->desc, &sub) == 0)
            request(SUBSCRIBE, (int)(r - renderers), &sub);
        if (rc && parse_url(control, cl, &r->desc, &r->rc) == 0) r->has_rc = 1;
    }
}

/* A reply is complete at its end of stream (Connection: close). */
static void finish(struct conn *c) {
    c->in[c->got] = '\0';
    const int status_ok =
        strncmp(c->in, "HTTP/1.1 200", 12) == 0 || strncmp(c->in, "HTTP/1.0 200", 12) == 0;
    if (c->kind == DESC && status_ok) {
        const char *body = strstr(c->in, "\r\n\r\n");
        if (body) read_description(&renderers[c->who], body);
    } else if (c->kind == GETVOL) {
        renderers[c->who].busy = 0;
        if (status_ok && strstr(c->in, "CurrentVolume"))
            ++ok;
        else
            ++errors;
    }
}

static void on_search_reply(const char *msg) {
    const char *loc = strcasestr(msg, "\r\nLOCATION:"), *usn = strcasestr(msg, "\r\nUSN:");
    if (!loc || !usn || nrenderers == MAX_RENDERERS) return;
    loc += 11, usn += 6;
    while (*loc == ' ') ++loc;
    while (*usn == ' ') ++usn;
    const size_t ll = strcspn(loc, "\r\n"),
                 ul = strcspn(usn, ":\r\n") + 1 + strcspn(usn + strcspn(usn, ":\r\n") + 1, ":\r\n");
    struct renderer *r = &renderers[nrenderers];
    if (ul >= sizeof r->udn) return;
    memcpy(r->udn, usn, ul);
    r->udn[ul] = '\0';
    for (int i = 0; i < nrenderers; ++i)
        if (strcmp(renderers[i].udn, r->udn) == 0) return;
    if (parse_url(loc, ll, NULL, &r->desc) != 0) return;
    if (request(DESC, nrenderers, &r->desc) == 0) ++nrenderers;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: fp_plainc LOCAL_IPV4 SECONDS\n");
        return 2;
    }
    snprintf(local_ip, sizeof local_ip, "%s", argv[1]);
    const long end = now_ms() + atol(argv[2]) * 1000L;
    struct sockaddr_in me = {.sin_family = AF_INET};
    if (inet_pton(AF_INET, local_ip, &me.sin_addr) != 1) return 2;
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int lsn = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    socklen_t len = sizeof me;
    if (udp < 0 || lsn < 0 || bind(udp, (struct sockaddr *)&me, sizeof me) < 0 ||
        setsockopt(udp, IPPROTO_IP, IP_MULTICAST_IF, &me.sin_addr, sizeof me.sin_addr) < 0 ||
        bind(lsn, (struct sockaddr *)&me, sizeof me) < 0 || listen(lsn, 64) < 0 ||
        getsockname(lsn, (struct sockaddr *)&me, &len) < 0) {
        perror("fp_plainc");
        return 1;
    }
    listen_port = ntohs(me.sin_port);
    const struct sockaddr_in group = {
        .sin_family = AF_INET, .sin_port = htons(1900), .sin_addr.s_addr = htonl(0xeffffffa)};
    static const char search[] = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                 "MAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                                 "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n";
    long next_search = now_ms(), next_tick = now_ms() + 1000;
    int searches = 0;
    struct pollfd fds[MAX_CONNS + 2];
    while (now_ms() < end) {
        if (searches < 3 && now_ms() >= next_search) {
            sendto(udp, search, sizeof search - 1, 0, (const struct sockaddr *)&group,
                   sizeof group);
            ++searches, next_search += 2500;
        }
        if (now_ms() >= next_tick) {
            for (int i = 0; i < nrenderers; ++i)
                if (renderers[i].has_rc && !renderers[i].busy) {
                    if (request(GETVOL, i, &renderers[i].rc) == 0)
                        renderers[i].busy = 1;
                    else
                        ++errors;
                }
            next_tick += 1000;
        }
        int n = 0, index[MAX_CONNS];
        fds[n++] = (struct pollfd){.fd = udp, .events = POLLIN};
        fds[n++] = (struct pollfd){.fd = lsn, .events = POLLIN};
        for (int i = 0; i < MAX_CONNS; ++i)
            if (conns[i]) {
                index[n - 2] = i;
                fds[n++] = (struct pollfd){.fd = conns[i]->fd,
                                           .events = conns[i]->sent < conns[i]->out_len ? POLLOUT
                                                                                        : POLLIN};
            }
        if (poll(fds, n, 100) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            char msg[2048];
            const ssize_t got = recv(udp, msg, sizeof msg - 1, 0);
            if (got > 0) {
                msg[got] = '\0';
                on_search_reply(msg);
            }
        }
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(lsn, NULL, NULL, SOCK_NONBLOCK);
            if (fd >= 0) add_conn(fd, NOTIFY, -1);
        }
        for (int k = 2; k < n; ++k) {
            struct conn *c = conns[index[k - 2]];
            int done = now_ms() > c->deadline;
            if (!fds[k].revents && !done) continue;
            if (!done && c->sent < c->out_len) {
                const ssize_t w = send(c->fd, c->out + c->sent, c->out_len - c->sent, MSG_NOSIGNAL);
                if (w > 0)
                    c->sent += (size_t)w;
                else
                    done = 1;
            } else if (!done) {
                const ssize_t r = recv(c->fd, c->in + c->got, MAX_READ - c->got, 0);
                if (r > 0) c->got += (size_t)r;
                done = r <= 0 || c->got == MAX_READ;
                c->in[c->got] = '\0';
                /* A NOTIFY is answered once its headers and body are in. */
                const char *body = c->kind == NOTIFY ? strstr(c->in, "\r\n\r\n") : NULL;
                const char *cl = body ? strcasestr(c->in, "\r\nContent-Length:") : NULL;
                if (body &&
                    (!cl || c->got >= (size_t)(body + 4 - c->in) + strtoul(cl + 17, NULL, 10))) {
                    static const char reply[] =
                        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    send(c->fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
                    ++events;
                    done = 1;
                }
            }
            if (done) {
                if (c->kind != NOTIFY) finish(c);
                close(c->fd);
                free(c);
                conns[index[k - 2]] = NULL;
            }
        }
    }
    int found = 0;
    for (int i = 0; i < nrenderers; ++i) found += renderers[i].has_rc;
    printf("{\"found\": %d, \"ok\": %ld, \"errors\": %ld, \"events\": %ld}\n", found, ok, errors,
           events);
    return 0;
}
