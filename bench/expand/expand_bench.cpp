// Expand with Shift (every position of every record by the space group):
// time per image for records of 1,000 to 30,000 general positions of Fd-3m
// (192 images each), beside a plain loop that writes as many images of the
// same positions with the operators looked up once. Equal times per image
// for every record size mean the expansion grows linearly.
//
//   expand_bench [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true]

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/core/space_group_file.h"

namespace {

const char* kLibrary = ORVANE_SOURCE_DATA_DIR "/Spg";

std::vector<Atmcoordi> GeneralPositions(int n)
{
    std::vector<Atmcoordi> sites;
    for (int i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        sites.push_back(Atmcoordi{0.01f + 0.3f * t, 0.17f + 0.07f * t, 0.31f + 0.11f * t});
    }
    return sites;
}

void OneRecord(CrystalModel& m, const std::vector<Atmcoordi>& sites)
{
    m.crystalSystem = 0;
    m.spaceGroup = "fd3m";
    m.NewElm(1);
    m.elementCount = 1;
    SetElementName(m.elements[0], "Si");
    m.elements[0].siteCount = static_cast<int>(sites.size());
    m.NewAtmCd(1, static_cast<int>(sites.size()));
    std::copy(sites.begin(), sites.end(), m.elements[0].sites);
}

void BM_ExpandAll(benchmark::State& state)
{
    const auto sites = GeneralPositions(static_cast<int>(state.range(0)));
    std::size_t images = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CrystalModel m;
        OneRecord(m, sites);
        state.ResumeTiming();
        ExpandAllAtomSites(m, kLibrary);
        images = static_cast<std::size_t>(m.elements[0].siteCount);
        benchmark::DoNotOptimize(m.elements[0].sites);
    }
    state.counters["ns_per_image"] =
        benchmark::Counter(static_cast<double>(images) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The reference: the 192 operator images of each position written out in a
// plain loop (no duplicate search, no file).
void BM_PlainImages(benchmark::State& state)
{
    const auto sites = GeneralPositions(static_cast<int>(state.range(0)));
    SpaceGroupFile group;
    ReadSpaceGroupFile(kLibrary, 0, "fd3m", group);
    std::vector<SymmetryTerm> terms;
    for (const auto& t : group.triples)
        for (const auto& op : t) {
            SymmetryTerm term;
            FindSymmetryTerm(op, term);
            terms.push_back(term);
        }
    const double shifts[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
    std::size_t images = 0;
    for (auto _ : state) {
        std::vector<Atmcoordi> out;
        for (const Atmcoordi& p : sites)
            for (const auto& s : shifts)
                for (std::size_t k = 0; k < terms.size(); k += 3) {
                    double v[3];
                    for (int c = 0; c < 3; ++c) {
                        v[c] = terms[k + c].Evaluate(p.x, p.y, p.z) + s[c];
                        v[c] -= std::floor(v[c]);
                    }
                    out.push_back(Atmcoordi{static_cast<float>(v[0]), static_cast<float>(v[1]),
                                            static_cast<float>(v[2])});
                }
        images = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_image"] =
        benchmark::Counter(static_cast<double>(images) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_ExpandAll)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainImages)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
