/*
 * bench_core: the core benchmarks (decoding and composing against GUPnP-AV,
 * scaling by renderer count, tracked memory) under Google Benchmark. Takes
 * Google Benchmark's own options; scripts/bench.sh asks for JSON.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "heap_counter.h"

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!rcbench::heap_counter_installed()) {
        std::fprintf(stderr, "bench_core: the counting malloc is not the one in use\n");
        return 2;
    }
    const char *slice = std::getenv("G_SLICE");
    benchmark::AddCustomContext("g_slice", slice ? slice : "(default)");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
