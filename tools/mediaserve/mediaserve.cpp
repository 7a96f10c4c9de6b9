/*
 * mediaserve: serves the files named on the command line over HTTP and
 * prints one URL per file, then runs until SIGINT/SIGTERM (or until the
 * optional --seconds bound runs out).
 *
 *   mediaserve [--address A] [--port P] [--seconds S] [--mime TYPE] FILE...
 *
 * The address defaults to 127.0.0.1, the port to a free one. The MIME type
 * is guessed from each file name unless --mime is given.
 */
#include <gio/gio.h>
#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media_server.h"

namespace {

gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}

std::string guess_mime(const char *path) {
    gboolean uncertain = FALSE;
    gchar *type = g_content_type_guess(path, nullptr, 0, &uncertain);
    gchar *mime = type ? g_content_type_get_mime_type(type) : nullptr;
    std::string out = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(type);
    return out;
}

int usage() {
    fprintf(stderr, "usage: mediaserve [--address A] [--port P] [--seconds S] "
                    "[--mime TYPE] FILE...\n");
    return 2;
}

bool parse_number(const char *text, unsigned long max, unsigned long *out) {
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno || !end || *end || end == text || v > max) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *address = "127.0.0.1";
    unsigned long port = 0, seconds = 0;
    const char *mime = nullptr;
    std::vector<const char *> files;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        bool has_value = i + 1 < argc;
        if (!strcmp(a, "--address") && has_value) {
            address = argv[++i];
        } else if (!strcmp(a, "--port") && has_value) {
            if (!parse_number(argv[++i], 65535, &port)) return usage();
        } else if (!strcmp(a, "--seconds") && has_value) {
            if (!parse_number(argv[++i], 86400UL * 365, &seconds)) return usage();
        } else if (!strcmp(a, "--mime") && has_value) {
            mime = argv[++i];
        } else if (a[0] == '-' && a[1]) {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usage();

    media_server *server = media_server_start(address, (unsigned short)port);
    if (!server) {
        fprintf(stderr, "mediaserve: cannot listen on %s:%lu\n", address, port);
        return 1;
    }
    for (const char *f : files) {
        std::string type = mime ? mime : guess_mime(f);
        const char *path = media_server_add_file(server, f, type.c_str());
        if (!path) {
            fprintf(stderr, "mediaserve: cannot open %s\n", f);
            media_server_free(server);
            return 1;
        }
        printf("http://%s:%u%s\n", address, media_server_port(server), path);
    }
    fflush(stdout);

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit_loop, loop);
    g_unix_signal_add(SIGTERM, quit_loop, loop);
    if (seconds) g_timeout_add_seconds(guint(seconds), quit_loop, loop);
    g_main_loop_run(loop);
    media_server_free(server);
    // Let cancelled exchanges close their sockets.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(loop);
    return 0;
}
