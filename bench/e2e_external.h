/*
 * Control points of other stacks as peers of the end-to-end benchmark:
 * each is a small client program (bench/peers/) run as a child process in
 * the benchmark's namespace, one mode per run, that prints one JSON line.
 * While a peer runs, the benchmark keeps iterating its GLib main loop, so
 * that its media server answers the renderer and the library stays live.
 */
#ifndef RC_BENCH_E2E_EXTERNAL_H
#define RC_BENCH_E2E_EXTERNAL_H

#include <string>
#include <vector>

namespace rcbench {

struct external_peer {
    std::string name;
    std::vector<std::string> command;  // program and its leading arguments
};

// "NAME=PROGRAM ARG..." (split at spaces); false when malformed.
bool parse_external_peer(const std::string &text, external_peer *out);

// Runs the peer with these further arguments, bounded by timeout_ms (then
// killed). Returns its first output line that is a JSON object, or a JSON
// object with an "error" naming what went wrong.
std::string run_external_peer(const external_peer &peer, const std::vector<std::string> &args,
                              int timeout_ms);

}  // namespace rcbench

#endif
