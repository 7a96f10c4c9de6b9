/*
 * Fuzz target: the chunk decoder, fed the same bytes whole, in the pieces
 * the input draws (fuzz_splits.h) and a byte at a time. However the bytes
 * come, the outcome is the same: status, error, decoded data, and the
 * bytes taken (all of them until the body ends, then exactly up to its
 * end). The decoded data never passes the bound, and a body that decodes
 * decodes the same again once written as one chunk.
 */
#include <cstdio>
#include <string>

#include "fuzz_splits.h"
#include "fuzz_support.h"
#include "http_chunked.h"

namespace {

using namespace rc_http;

struct outcome {
    chunk_status status = chunk_status::incomplete;
    chunk_error error = chunk_error::none;
    std::string data;
    size_t used = 0;
};

chunk_bounds small_bounds() {
    // Small enough for the fuzzer to reach every bound.
    chunk_bounds b;
    b.line_bytes = 64;
    b.extension_bytes = 32;
    b.trailer_bytes = 256;
    b.trailer_lines = 8;
    b.body_bytes = 4096;
    return b;
}

outcome decode(std::string_view bytes, const std::vector<size_t> &ends) {
    chunk_decoder decoder(small_bounds());
    outcome out;
    size_t from = 0;
    for (size_t end : ends) {
        size_t used = 0;
        out.status = decoder.feed(bytes.substr(from, end - from), &out.data, &used);
        FUZZ_CHECK(used <= end - from);
        out.used += used;
        if (out.status == chunk_status::incomplete) FUZZ_CHECK(used == end - from);
        from = end;
        if (out.status != chunk_status::incomplete) break;
    }
    out.error = decoder.error();
    FUZZ_CHECK(decoder.decoded() == out.data.size());
    // Once over, it takes nothing more.
    if (out.status != chunk_status::incomplete) {
        size_t more = 0;
        std::string extra;
        FUZZ_CHECK(decoder.feed("0\r\n\r\n", &extra, &more) == out.status);
        FUZZ_CHECK(more == 0 && extra.empty());
    }
    return out;
}

bool same(const outcome &a, const outcome &b) {
    return a.status == b.status && a.error == b.error && a.data == b.data && a.used == b.used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const rcfuzz::split_input in = rcfuzz::take_splits(data, size);
    const std::string_view bytes = in.payload;
    const outcome whole = decode(bytes, {bytes.size()});
    FUZZ_CHECK(whole.data.size() <= small_bounds().body_bytes);
    if (whole.status == chunk_status::incomplete) FUZZ_CHECK(whole.used == bytes.size());

    FUZZ_CHECK(same(decode(bytes, rcfuzz::read_ends(in)), whole));
    std::vector<size_t> each;
    for (size_t i = 1; i <= bytes.size(); ++i) each.push_back(i);
    FUZZ_CHECK(same(decode(bytes, each), whole));

    if (whole.status == chunk_status::done && !whole.data.empty()) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", whole.data.size());
        const std::string again = size_line + whole.data + "\r\n0\r\n\r\n";
        const outcome re = decode(again, {again.size()});
        FUZZ_CHECK(re.status == chunk_status::done && re.data == whole.data &&
                   re.used == again.size());
    }
    return 0;
}
