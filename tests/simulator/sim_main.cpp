/*
 * rc_renderer_sim: a process of simulated renderers driven through its
 * standard input (commands in sim_farm.h), answering on standard output.
 * It prints "ready N" and one "renderer" line each once all are
 * announced, and ends on "quit", at the end of its input, or on SIGTERM
 * or SIGINT, saying byebye for every renderer that has not vanished.
 *
 *   rc_renderer_sim [--count N] [--interface IF] [--max-age S]
 *                   [--sink-entries N] [--rate MS] [--name TEXT]
 *                   [--udn-prefix TEXT]
 *
 * It refuses to run outside a network namespace of its own.
 */
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim_farm.h"
#include "sim_netns_guard.h"

namespace {

struct App {
    rcsim::Farm farm;
    GMainLoop *loop = nullptr;
    guint input_source = 0;
    guint signal_sources[2] = {0, 0};
};

gboolean on_input(GIOChannel *channel, GIOCondition, gpointer data) {
    auto *app = static_cast<App *>(data);
    // Every line the channel holds, not only the first: a writer may send
    // many at once, and the watch fires again only for new input.
    for (;;) {
        char *line = nullptr;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
        if (status != G_IO_STATUS_NORMAL) {
            g_free(line);
            app->input_source = 0;
            g_main_loop_quit(app->loop);
            return G_SOURCE_REMOVE;
        }
        bool quit = false;
        const std::string answer = app->farm.execute(line, &quit);
        g_free(line);
        std::fputs(answer.c_str(), stdout);
        std::fflush(stdout);
        if (quit) {
            app->input_source = 0;
            g_main_loop_quit(app->loop);
            return G_SOURCE_REMOVE;
        }
    }
}

gboolean on_signal(gpointer data) {
    g_main_loop_quit(static_cast<App *>(data)->loop);
    return G_SOURCE_CONTINUE;
}

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: rc_renderer_sim [--count N] [--interface IF] [--max-age S] [--sink-entries N]\n"
        "                       [--rate MS] [--name TEXT] [--udn-prefix TEXT]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    std::string why;
    if (!rcsim::in_private_netns(&why)) {
        std::fprintf(stderr, "rc_renderer_sim: %s\n", why.c_str());
        return 3;
    }
    rcsim::FarmOptions options;
    unsigned long rate = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (i + 1 >= argc) usage();
        const char *value = argv[++i];
        if (!std::strcmp(arg, "--count"))
            options.count = std::strtoul(value, nullptr, 10);
        else if (!std::strcmp(arg, "--interface"))
            options.interface_name = value;
        else if (!std::strcmp(arg, "--max-age"))
            options.max_age = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else if (!std::strcmp(arg, "--sink-entries"))
            options.sink_entries = std::strtoul(value, nullptr, 10);
        else if (!std::strcmp(arg, "--rate"))
            rate = std::strtoul(value, nullptr, 10);
        else if (!std::strcmp(arg, "--name"))
            options.name_prefix = value;
        else if (!std::strcmp(arg, "--udn-prefix"))
            options.udn_prefix = value;
        else
            usage();
    }
    if (options.count == 0 || options.count > 1000) usage();

    App app;
    app.loop = g_main_loop_new(nullptr, FALSE);
    std::string error;
    if (!app.farm.start(options, &error)) {
        std::fprintf(stderr, "rc_renderer_sim: %s\n", error.c_str());
        return 1;
    }
    app.farm.set_event_interval(static_cast<unsigned>(rate));
    std::printf("ready %zu\n", app.farm.size());
    bool quit = false;
    std::fputs(app.farm.execute("list", &quit).c_str(), stdout);
    std::fflush(stdout);

    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_channel_set_flags(input, G_IO_FLAG_NONBLOCK, nullptr);
    app.input_source = g_io_add_watch(
        input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &app);
    app.signal_sources[0] = g_unix_signal_add(SIGTERM, on_signal, &app);
    app.signal_sources[1] = g_unix_signal_add(SIGINT, on_signal, &app);
    g_main_loop_run(app.loop);
    for (guint id : app.signal_sources) g_source_remove(id);
    if (app.input_source) g_source_remove(app.input_source);
    g_io_channel_unref(input);
    app.farm.set_event_interval(0);
    g_main_loop_unref(app.loop);
    return 0;
}
