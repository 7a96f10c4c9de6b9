/*
 * Fuzz target: the Range header of the media server's requests. The input
 * is the resource size (eight bytes, little-endian; small sizes favoured)
 * and the header value.
 *
 * A range served lies inside the resource, first <= last < size; the range
 * written back canonically ("bytes=first-last") reads as the same
 * range; whether a text is a range does not depend on the size; and
 * adding blanks around the value changes nothing.
 */
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "http_range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    uint64_t resource = 0;
    // One length byte below 0xf8 is the size itself; otherwise eight follow.
    size_t used = 1;
    if (data[0] < 0xf8 || size < 9) {
        resource = data[0];
    } else {
        std::memcpy(&resource, data + 1, 8);
        used = 9;
    }
    const std::string value(reinterpret_cast<const char *>(data) + used, size - used);

    http_byte_range range;
    const http_range_result result = http_range_parse(value, resource, &range);
    if (result == http_range_result::range) {
        FUZZ_CHECK(range.first <= range.last);
        FUZZ_CHECK(range.last < resource);
        const std::string canonical =
            "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last);
        http_byte_range again;
        FUZZ_CHECK(http_range_parse(canonical, resource, &again) == http_range_result::range);
        FUZZ_CHECK(again.first == range.first && again.last == range.last);
    }
    // Whether the text is a range at all does not depend on the size: a
    // valid range only misses a resource, or is clamped to it.
    for (uint64_t other : {uint64_t(0), resource + 1, uint64_t(1) << 40, ~uint64_t(0)}) {
        http_byte_range elsewhere;
        const http_range_result there = http_range_parse(value, other, &elsewhere);
        FUZZ_CHECK((there == http_range_result::none) == (result == http_range_result::none));
    }
    http_byte_range padded;
    FUZZ_CHECK(http_range_parse(" \t" + value + "\t ", resource, &padded) == result);
    if (result == http_range_result::range)
        FUZZ_CHECK(padded.first == range.first && padded.last == range.last);
    return 0;
}
