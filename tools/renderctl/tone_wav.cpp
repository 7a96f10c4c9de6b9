/*
 * Writes a sine tone as RIFF/WAVE, little-endian whatever the host.
 */
#include "tone_wav.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace renderctl {
namespace {

void put16(std::vector<unsigned char> &out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void put32(std::vector<unsigned char> &out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Byte by byte: GCC 12 at -O3 takes a range insert after reserve() for an
// overflow (-Wstringop-overflow) and the Release build fails.
void put_tag(std::vector<unsigned char> &out, const char *tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(tag[i]));
}

}  // namespace

std::vector<unsigned char> tone_wav(unsigned seconds, unsigned rate, double frequency) {
    const uint32_t samples = seconds * rate;
    const uint32_t data_bytes = samples * 2;
    std::vector<unsigned char> out;
    out.reserve(44 + data_bytes);
    put_tag(out, "RIFF");
    put32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put32(out, 16);  // fmt chunk size
    put16(out, 1);   // PCM
    put16(out, 1);   // mono
    put32(out, rate);
    put32(out, rate * 2);  // byte rate
    put16(out, 2);         // block align
    put16(out, 16);        // bits per sample
    put_tag(out, "data");
    put32(out, data_bytes);
    const double step = 2.0 * M_PI * frequency / rate;
    for (uint32_t i = 0; i < samples; ++i) {
        auto v = static_cast<int16_t>(std::lround(std::sin(step * i) * 8000.0));
        put16(out, static_cast<uint16_t>(v));
    }
    return out;
}

bool write_tone_wav(const std::string &path, unsigned seconds, unsigned rate, double frequency,
                    std::string &error) {
    const auto bytes = tone_wav(seconds, rate, frequency);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) error = "write failed";
    return ok;
}

}  // namespace renderctl
