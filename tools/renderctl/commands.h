/*
 * The entry points of renderctl's commands; each returns the exit status.
 */
#ifndef RENDERCTL_COMMANDS_H
#define RENDERCTL_COMMANDS_H

#include "cli_options.h"

namespace renderctl {

int run_list(const Invocation &inv);
int run_play(const Invocation &inv);
int run_control(const Invocation &inv);  // pause, stop, resume, seek, volume, mute
int run_status(const Invocation &inv);
int run_watch(const Invocation &inv);
int run_demo(const Invocation &inv);
int run_action(const Invocation &inv);
int run_config(const Invocation &inv);
// The media servers: servers, browse, search, and play --server.
int run_servers(const Invocation &inv);
int run_browse(const Invocation &inv);
int run_search(const Invocation &inv);
int run_play_server(const Invocation &inv);
// next, previous: steer a running play's queue.
int run_remote(const Invocation &inv);
// pause, resume, stop, status: a running play's queue when one runs for
// the renderer, else the renderer itself (run_control, run_status).
int run_steered(const Invocation &inv);

}  // namespace renderctl

#endif
