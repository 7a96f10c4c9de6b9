/*
 * Starting gmediarender and Rygel for the end-to-end benchmarks (see
 * e2e_renderers.h).
 */
#include "e2e_renderers.h"

#include <signal.h>

#include <cstdlib>

#include "renderer_launch.h"

namespace rcbench {

using namespace interop;

// Starts a renderer of the given kind in a fresh temporary folder and later stops it. gmediarender
// is given a fixed UDN, while Rygel's is read back and an empty one means failure. After a failed
// start the folder stays, because the error names it as the place of the log.
bool start_renderer(const std::string &kind, renderer_process &r, std::string *error) {
    r.kind = kind;
    r.dir = make_temp_dir("rendercli-bench");
    if (r.dir.empty()) {
        *error = "no temporary folder";
        return false;
    }
    if (kind == "gmediarender") {
        r.udn = "uuid:9b2d6c1e-4a7f-4e3b-8c5d-2f1a0e9d8c7b";
        if (start_gmediarender(r.proc, r.dir, "Bench Renderer", r.udn)) return true;
    } else if (kind == "rygel") {
        r.udn = start_rygel(r.proc, r.dir, "Bench Rygel");
        if (!r.udn.empty()) return true;
    } else {
        *error = "unknown renderer " + kind;
        return false;
    }
    *error = kind + " did not come up; log in " + r.dir;
    return false;
}

void stop_renderer(renderer_process &r) {
    r.proc.stop(SIGTERM, 5000);
    // Only after the child has stopped; setting the variable to anything, even empty, keeps the
    // folder.
    if (!std::getenv("RENDERCLI_BENCH_KEEP")) remove_tree(r.dir);
}

}  // namespace rcbench
