/*
 * Order statistics of a series of round-trip times.
 */
#ifndef RC_BENCH_E2E_STATS_H
#define RC_BENCH_E2E_STATS_H

#include <string>
#include <vector>

namespace rcbench {

struct summary {
    size_t count = 0;
    double median_us = 0, p99_us = 0, min_us = 0, max_us = 0, mean_us = 0;
};

// From nanosecond samples; percentiles by the nearest rank.
summary summarize(std::vector<long long> samples_ns);

}  // namespace rcbench

#endif
