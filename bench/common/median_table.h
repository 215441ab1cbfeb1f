#pragma once
// Console output of Google Benchmark plus the median real time of every case
// (over its repetitions; the single run without repetitions), kept by the
// function name and the arguments, for the ratio tables the benchmarks print
// after their runs. Run with --benchmark_repetitions=5 (or more) on a shared
// machine; --benchmark_enable_random_interleaving=true spreads slow phases
// of the machine over all cases.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

class MedianTable : public benchmark::ConsoleReporter {
public:
    // Real time per iteration in milliseconds, every repetition.
    std::map<std::pair<std::string, std::string>, std::vector<double>> runs;

    void ReportRuns(const std::vector<Run>& report) override
    {
        ConsoleReporter::ReportRuns(report);
        for (const Run& r : report) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            double scale = 1.0;
            switch (r.time_unit) {
            case benchmark::kNanosecond: scale = 1e-6; break;
            case benchmark::kMicrosecond: scale = 1e-3; break;
            case benchmark::kMillisecond: scale = 1.0; break;
            case benchmark::kSecond: scale = 1e3; break;
            }
            runs[{r.run_name.function_name, r.run_name.args}].push_back(r.GetAdjustedRealTime() * scale);
        }
    }

    // Median of a case in ms, or a negative value when it did not run.
    double Median(const std::string& name, const std::string& args) const
    {
        const auto it = runs.find({name, args});
        if (it == runs.end() || it->second.empty())
            return -1.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

    double Best(const std::string& name, const std::string& args) const
    {
        const auto it = runs.find({name, args});
        if (it == runs.end() || it->second.empty())
            return -1.0;
        return *std::min_element(it->second.begin(), it->second.end());
    }
};

} // namespace bench_support
