/*
 * rendercli_app_serve_*: local files and buffers made reachable to a
 * renderer. One media server per local address, started on first use and
 * bound to that address only, so an item is reachable on the link of the
 * renderer it was meant for and nowhere else. The renderer's own address
 * (its description's host) is given slots of its own on that server, so
 * that other hosts crowding it cannot keep it from what it was offered.
 */
#include <cstdio>
#include <cstring>

#include "app_private.h"
#include "http_url.h"
#include "media_server.h"

namespace {

constexpr size_t kMaxServers = 8;  // one per link the device is on
constexpr size_t kUrlSize = 512;

struct address_server {
    char address[64];
    media_server *server;
};

struct served_url {
    served_url *next;
    char *url;
};

address_server g_servers[kMaxServers];
size_t g_server_count = 0;
served_url *g_urls = nullptr;  // every URL handed out, until the stop

media_server *server_on(const char *address) {
    for (size_t i = 0; i < g_server_count; ++i)
        if (std::strcmp(g_servers[i].address, address) == 0) return g_servers[i].server;
    if (g_server_count == kMaxServers || std::strlen(address) >= sizeof g_servers[0].address)
        return nullptr;
    media_server *server = media_server_start(address, 0);
    if (server == nullptr) return nullptr;
    address_server &slot = g_servers[g_server_count++];
    std::snprintf(slot.address, sizeof slot.address, "%s", address);
    slot.server = server;
    return server;
}

// Keeps the full URL of a served path; the caller gets the kept copy.
int hand_out(const char *address, media_server *server, const char *path, const char **url) {
    char text[kUrlSize];
    int n = std::snprintf(text, sizeof text, "http://%s:%u%s", address,
                          static_cast<unsigned>(media_server_port(server)), path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return RENDERCLI_E_INVALID;
    auto *kept = static_cast<served_url *>(rc_calloc(1, sizeof(served_url)));
    if (kept == nullptr) return RENDERCLI_E_FAILED;
    kept->url = rc_strdup(text);
    if (kept->url == nullptr) {
        rc_free(kept);
        return RENDERCLI_E_FAILED;
    }
    kept->next = g_urls;
    g_urls = kept;
    *url = kept->url;
    return 0;
}

bool empty(const char *text) { return text == nullptr || *text == '\0'; }

// The address the renderer's description came from, which is where it
// fetches from.
void prefer_renderer(media_server *server, const rendercli_app_renderer *renderer) {
    rc_http::url_parts parts;
    if (renderer && renderer->location &&
        rc_http::split_http_url(renderer->location, &parts) == rc_http::url_error::none &&
        !parts.ipv6)
        media_server_prefer_peer(server, parts.host.c_str());
}

// Checks what it was given in the order of the header's codes: the
// renderer's address, then the arguments, then the file.
int serve(const rendercli_app_renderer *renderer, const char *address, bool file, const char *path,
          const void *data, size_t size, const char *name, const char *mime_type,
          const char **url) {
    if (url != nullptr) *url = nullptr;
    if (empty(address)) return RENDERCLI_E_NORENDERER;
    if (url == nullptr) return RENDERCLI_E_INVALID;
    if (file ? empty(path) : (empty(name) || (data == nullptr && size != 0)))
        return RENDERCLI_E_INVALID;
    media_server *server = server_on(address);
    if (server == nullptr) return RENDERCLI_E_FAILED;
    const char *url_path = file ? media_server_add_file(server, path, mime_type)
                                : media_server_add_buffer(server, data, size, name, mime_type);
    // The arguments were checked: only the file itself fails here.
    if (url_path == nullptr) return RENDERCLI_E_FILE;
    prefer_renderer(server, renderer);
    return hand_out(address, server, url_path, url);
}

// A NULL renderer is refused as one without a link address is.
const char *address_of(const rendercli_app_renderer *renderer) {
    return renderer != nullptr ? renderer->local_address : nullptr;
}

}  // namespace

extern "C" int rendercli_app_serve_file(rendercli_app_renderer *renderer, const char *path,
                                        const char *mime_type, const char **url) {
    return serve(renderer, address_of(renderer), true, path, nullptr, 0, nullptr, mime_type, url);
}

extern "C" int rendercli_app_serve_buffer(rendercli_app_renderer *renderer, const void *data,
                                          size_t size, const char *name, const char *mime_type,
                                          const char **url) {
    return serve(renderer, address_of(renderer), false, nullptr, data, size, name, mime_type, url);
}

extern "C" int rendercli_app_serve_file_on(const char *local_address, const char *path,
                                           const char *mime_type, const char **url) {
    return serve(nullptr, local_address, true, path, nullptr, 0, nullptr, mime_type, url);
}

extern "C" void rendercli_app_serve_stop(void) {
    for (size_t i = 0; i < g_server_count; ++i) media_server_free(g_servers[i].server);
    g_server_count = 0;
    while (g_urls != nullptr) {
        served_url *next = g_urls->next;
        rc_free(g_urls->url);
        rc_free(g_urls);
        g_urls = next;
    }
}
