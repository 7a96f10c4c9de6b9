/*
 * The renderers the end-to-end benchmarks talk to, started as child
 * processes in the benchmark's own network namespace: gmediarender on the
 * veth end vA (it refuses the loopback), Rygel's playbin renderer on lo,
 * and the project's simulated renderers for the memory measurement. Audio
 * goes to a fakesink; nothing is played.
 */
#ifndef RC_BENCH_E2E_RENDERERS_H
#define RC_BENCH_E2E_RENDERERS_H

#include <string>

#include "interop_harness.h"

namespace rcbench {

struct renderer_process {
    std::string kind;  // "gmediarender" or "rygel"
    std::string udn;   // known before the start for gmediarender, read for Rygel
    std::string dir;   // its temporary folder (configuration, logs)
    interop::child_process proc;
};

// Starts the renderer and waits (bounded) until it serves; false with a
// reason in *error otherwise.
bool start_renderer(const std::string &kind, renderer_process &r, std::string *error);
void stop_renderer(renderer_process &r);

}  // namespace rcbench

#endif
