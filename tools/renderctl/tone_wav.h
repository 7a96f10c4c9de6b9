/*
 * A short sine tone as a 16-bit PCM mono WAV file, for the demo and the
 * tests: media that needs no download and no encoder.
 */
#ifndef RENDERCTL_TONE_WAV_H
#define RENDERCTL_TONE_WAV_H

#include <string>
#include <vector>

namespace renderctl {

std::vector<unsigned char> tone_wav(unsigned seconds, unsigned sample_rate, double frequency);

// Writes tone_wav(...) to path; false with `error` set when it cannot.
bool write_tone_wav(const std::string &path, unsigned seconds, unsigned sample_rate,
                    double frequency, std::string &error);

}  // namespace renderctl

#endif
