/*
 * Parsing of an HTTP Range request header for one resource of known size.
 * Only a single byte range is honoured; anything else (other units, several
 * ranges, malformed text) is ignored, which HTTP allows, and the whole
 * resource is served instead.
 */
#ifndef HTTP_RANGE_H
#define HTTP_RANGE_H

#include <cstdint>
#include <string_view>

enum class http_range_result {
    none,           // no usable Range: serve the whole resource (200)
    range,          // serve bytes first..last inclusive (206)
    unsatisfiable,  // a valid range that misses the resource (416)
};

struct http_byte_range {
    uint64_t first = 0;
    uint64_t last = 0;
};

http_range_result http_range_parse(std::string_view value, uint64_t size, http_byte_range *out);

#endif
