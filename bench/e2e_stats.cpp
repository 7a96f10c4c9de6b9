/*
 * Order statistics (see e2e_stats.h).
 */
#include "e2e_stats.h"

#include <algorithm>
#include <cmath>

namespace rcbench {

namespace {

// The nearest-rank percentile of sorted samples: the smallest value with at
// least p percent of the samples at or below it.
long long rank(const std::vector<long long> &sorted, double p) {
    size_t r = static_cast<size_t>(std::ceil(p / 100.0 * double(sorted.size())));
    if (r < 1) r = 1;
    return sorted[r - 1];
}

}  // namespace

summary summarize(std::vector<long long> samples) {
    summary s;
    s.count = samples.size();
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    double total = 0;
    for (long long v : samples) total += double(v);
    s.median_us = double(rank(samples, 50)) / 1000.0;
    s.p99_us = double(rank(samples, 99)) / 1000.0;
    s.min_us = double(samples.front()) / 1000.0;
    s.max_us = double(samples.back()) / 1000.0;
    s.mean_us = total / double(samples.size()) / 1000.0;
    return s;
}

}  // namespace rcbench
