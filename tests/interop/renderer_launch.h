/*
 * The two independent renderers the interoperability tests and the
 * end-to-end benchmarks run against, started as child processes in the
 * caller's private network namespace: gmediarender on the veth end vA (it
 * refuses the loopback) and Rygel's playbin renderer on lo, both playing
 * into a fake audio sink that keeps real time.
 */
#ifndef INTEROP_RENDERER_LAUNCH_H
#define INTEROP_RENDERER_LAUNCH_H

#include <string>

#include "interop_harness.h"

namespace interop {

// Starts gmediarender with this friendly name and UDN ("uuid:..."), logging
// to dir/gmediarender.log, and waits (10 s) until it says it is ready.
bool start_gmediarender(child_process &proc, const std::string &dir, const std::string &name,
                        const std::string &udn);

// Starts Rygel with only its playbin renderer, announced under title, with
// its configuration, state and log (rygel.log) in dir. Rygel chooses its
// UDN; it is read back from the description Rygel writes (waited for 15 s).
// Returns the UDN, or an empty string when Rygel did not come up.
std::string start_rygel(child_process &proc, const std::string &dir, const std::string &title);

// The renderer that RENDERCLI_INTEROP_RENDERER names, for a suite: Rygel
// for "rygel", else gmediarender under `udn`; announced as `name`, with
// its files in a new temporary folder named after `tag`.
struct chosen_renderer {
    bool rygel = false;
    std::string udn;  // empty when it did not come up
    std::string dir;
    child_process proc;
    bool start(const char *tag, const std::string &name, const std::string &gmediarender_udn);
    // Ends it; its folder goes unless RENDERCLI_INTEROP_KEEP is set.
    void stop();
};

}  // namespace interop

#endif
