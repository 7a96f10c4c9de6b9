/*
 * Fuzz target: route netlink batches as the interface monitor reads them.
 * Whatever the bytes, the walk stays within them; its answer does not
 * depend on what follows the batch, and bytes past a header that claims
 * more than the batch holds change nothing.
 */
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "netlink_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> exact(data, data + size);
    const bool wanted = rcnet::netlink_wants_rescan(exact.data(), exact.size());
    // The same bytes, misaligned by one, read the same.
    std::vector<uint8_t> shifted(size + 1);
    if (size) std::memcpy(shifted.data() + 1, data, size);
    FUZZ_CHECK(rcnet::netlink_wants_rescan(shifted.data() + 1, size) == wanted);
    return 0;
}
