/*
 * Runs one simulated media server, truthful or hostile, on lo for
 * renderctl's command-line tests: `hostile_server_host MODE NAME` prints
 * "ready UDN" once it is announced and serves until SIGTERM or SIGINT, or
 * until its standard input closes (the test that started it went away).
 * MODE is none, billion, endless, huge, deep or silent (sim_server.h).
 * The simulator refuses to run outside a private network namespace.
 */
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "sim_server.h"

namespace {

struct ModeName {
    const char *name;
    rcsim::Hostile mode;
};
constexpr ModeName kModes[] = {
    {"none", rcsim::Hostile::kNone},       {"billion", rcsim::Hostile::kBillionMatches},
    {"endless", rcsim::Hostile::kEndless}, {"huge", rcsim::Hostile::kHugeResult},
    {"deep", rcsim::Hostile::kDeepResult}, {"silent", rcsim::Hostile::kSilent},
};

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}

gboolean input_closed(gint, GIOCondition, gpointer loop) {
    char buffer[64];
    if (fread(buffer, 1, sizeof buffer, stdin) == 0) return quit(loop);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hostile_server_host MODE NAME\n");
        return 2;
    }
    rcsim::ServerOptions options;
    options.friendly_name = argv[2];
    bool known = false;
    for (const auto &m : kModes)
        if (std::strcmp(m.name, argv[1]) == 0) {
            options.hostile = m.mode;
            known = true;
        }
    if (!known) {
        std::fprintf(stderr, "hostile_server_host: no mode '%s'\n", argv[1]);
        return 2;
    }
    std::string error;
    std::unique_ptr<rcsim::MediaServer> server = rcsim::MediaServer::start(options, &error);
    if (!server) {
        std::fprintf(stderr, "hostile_server_host: %s\n", error.c_str());
        return 1;
    }
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), input_closed, loop);
    std::printf("ready %s\n", server->udn().c_str());
    std::fflush(stdout);
    g_main_loop_run(loop);
    server.reset();
    g_main_loop_unref(loop);
    return 0;
}
