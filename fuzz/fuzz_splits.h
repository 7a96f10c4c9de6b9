/*
 * Split points drawn from a fuzz input, for the targets that feed a parser
 * the same bytes whole and in pieces: the input starts with a count byte
 * (its low four bits) and that many piece lengths, one byte each; the rest
 * is the payload. A length of 0 stands for 1, and the lengths repeat until
 * the payload is used up.
 */
#ifndef RCFUZZ_FUZZ_SPLITS_H
#define RCFUZZ_FUZZ_SPLITS_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rcfuzz {

struct split_input {
    std::vector<size_t> pieces;  // never empty
    std::string_view payload;
};

inline split_input take_splits(const uint8_t *data, size_t size) {
    split_input in;
    size_t at = 0;
    const size_t count = size > 0 ? data[0] & 15u : 0;
    at = size > 0 ? 1 : 0;
    for (size_t i = 0; i < count && at < size; ++i, ++at)
        in.pieces.push_back(data[at] ? data[at] : 1);
    if (in.pieces.empty()) in.pieces.push_back(1);
    in.payload = std::string_view(reinterpret_cast<const char *>(data) + at, size - at);
    return in;
}

// The payload's prefix ends, piece by piece: each is where a read stopped.
inline std::vector<size_t> read_ends(const split_input &in) {
    std::vector<size_t> ends;
    size_t end = 0, i = 0;
    while (end < in.payload.size()) {
        end += in.pieces[i++ % in.pieces.size()];
        if (end > in.payload.size()) end = in.payload.size();
        ends.push_back(end);
    }
    return ends;
}

}  // namespace rcfuzz

#endif
