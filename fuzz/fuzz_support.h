/*
 * Shared pieces of the fuzz targets: a check that aborts (so libFuzzer and
 * the corpus replay both report it), splitting an input into NUL-separated
 * fields, and the library started once on the stack double and the
 * virtual clock with one announced renderer.
 */
#ifndef RCFUZZ_FUZZ_SUPPORT_H
#define RCFUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rendercli.h"

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace rcfuzz {

// The input cut at its first `count - 1` NUL bytes; missing fields are
// empty. The last field keeps any further NUL bytes cut off (C strings).
std::vector<std::string> split_fields(const uint8_t *data, size_t size, size_t count);

// The input as one NUL-terminated, writable string (stops at a NUL).
std::string as_text(const uint8_t *data, size_t size);

// Starts the library on the double (once per process) with the given
// callback table and announces one renderer; returns its device handle.
void *start_on_double(const rendercli_callbacks &table);
// The record of that renderer.
renderer_device *fuzz_record();
// The double records every action it is given; after many, stop the
// library, release everything and start again (a fresh handle follows).
void recycle_after(size_t actions);

}  // namespace rcfuzz

#endif
