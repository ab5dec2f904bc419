#pragma once

#include <benchmark/benchmark.h>
#include <time.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace pavlune::bench {

// Milliseconds taken by `work`.
template <typename Work>
double millisecondsOf(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Milliseconds of processor time the whole process (every thread) spends while `work` runs.
template <typename Work>
double cpuMillisecondsOf(Work&& work) {
    const auto now = [] {
        timespec time{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
        return double(time.tv_sec) * 1e3 + double(time.tv_nsec) / 1e6;
    };
    const double start = now();
    work();
    return now() - start;
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A figure and its anchor, measured in the same run and printed side by side: the medians of their
// samples in milliseconds and the figure's ratio to the anchor.
inline void reportBeside(benchmark::State& state, const std::vector<double>& figure,
                         const std::vector<double>& anchor, const std::string& anchorName = "anchor") {
    const double f = median(figure);
    const double a = median(anchor);
    state.counters["pavlune_ms"] = f;
    state.counters[anchorName + "_ms"] = a;
    if (a > 0)
        state.counters["ratio"] = f / a;
}

}  // namespace pavlune::bench
