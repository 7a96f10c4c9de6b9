/*
 * The library core started on the stack double and the virtual clock, with
 * a given number of renderer records listed and a callback table whose
 * members only count. The core benchmarks measure what the library does
 * from the moment the stack hands it something until it returns.
 *
 * The double records every action it is given and keeps the record until
 * it is reset, so a benchmark that submits actions calls rebuild_if_full()
 * between iterations (with the timer paused) to keep memory bounded.
 */
#ifndef RC_BENCH_CORE_HARNESS_H
#define RC_BENCH_CORE_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rcbench {

// How often each callback ran since the last reset_counts().
struct callback_counts {
    uint64_t found, lost, event, trans_state, trans_duration, position, media_info, render_value,
        sink_protocol_info, response;
};
callback_counts &counts();
void reset_counts();

class core_session {
public:
    explicit core_session(size_t renderers);
    ~core_session();
    core_session(const core_session &) = delete;
    core_session &operator=(const core_session &) = delete;

    size_t size() const { return devices_.size(); }
    void *device(size_t i) const { return devices_[i]; }
    const char *udn(size_t i) const { return udns_[i].c_str(); }
    // The renderer found last: every lookup walks the whole list to reach it.
    void *last_device() const { return devices_.back(); }
    const char *last_udn() const { return udns_.back().c_str(); }

    // Actions the double holds; when more than `limit`, starts afresh with
    // the same renderers (same UDNs, new handles). True when it did.
    bool rebuild_if_full(size_t limit);
    // Empty when the double and the virtual clock saw no misuse, in this
    // start or an earlier one of the session.
    std::string misuse() const;

private:
    void start();
    void stop();
    size_t renderers_;
    std::vector<void *> devices_;
    std::vector<std::string> udns_;
    std::string misuse_seen_;  // from starts already torn down
};

// A UDN of the usual form, distinct per index and without a prefix
// shared by all of them (vendors' UUIDs differ from the first digits on).
std::string udn_for(size_t index);

}  // namespace rcbench

#endif
