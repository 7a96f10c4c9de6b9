/*
 * tonewav: writes the sine tone of renderctl's demo to a WAV file, for the
 * command-line tests and the examples stage, so that one writer makes every
 * tone the project plays. Not installed.
 *
 *   tonewav PATH SECONDS [SAMPLE_RATE [FREQUENCY]]   (8000 Hz, 440 Hz)
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tone_wav.h"

namespace {

bool parse_number(const char *text, double low, double high, double &out) {
    char *end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= low && out <= high;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 0, rate = 8000, frequency = 440;
    if (argc < 3 || argc > 5 || !parse_number(argv[2], 1, 3600, seconds) ||
        (argc > 3 && !parse_number(argv[3], 1000, 192000, rate)) ||
        (argc > 4 && !parse_number(argv[4], 1, 20000, frequency))) {
        std::fprintf(stderr, "usage: tonewav PATH SECONDS [SAMPLE_RATE [FREQUENCY]]\n");
        return 2;
    }
    std::string error;
    if (!renderctl::write_tone_wav(argv[1], static_cast<unsigned>(seconds),
                                   static_cast<unsigned>(rate), frequency, error)) {
        std::fprintf(stderr, "tonewav: cannot write %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
