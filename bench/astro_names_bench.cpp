// Name lookups over the built-in sky-object tables: the binary search in the name keys and the
// linear scan of the distance table (worst case: a name that matches no row).
#include "lv_skyobjects.h"

#include <benchmark/benchmark.h>

namespace {

void BM_NameKeySearch(benchmark::State& state) {
    const char* keys[] = {"M42", "NGC7000", "ZWII108GROUP", "NOSUCHOBJECT"};
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(lve::findNameKeyObject(keys[i++ % 4]));
}
BENCHMARK(BM_NameKeySearch);

void BM_ObjectLookupKey(benchmark::State& state) {
    char buf[lve::kQueryKeyMax + 1];
    for (auto _ : state)
        benchmark::DoNotOptimize(lve::objectLookupKey("Great Orion Nebula (M 042)", buf, 63));
}
BENCHMARK(BM_ObjectLookupKey);

void BM_ResolveDistanceMiss(benchmark::State& state) {
    float pc = 0.0f;
    for (auto _ : state) benchmark::DoNotOptimize(lve::LVResolveObjectDistance("NGC 999999", pc));
    state.counters["rows"] = lve::s_lvSkyObjectCount;
}
BENCHMARK(BM_ResolveDistanceMiss);

void BM_ResolveDistanceLastRow(benchmark::State& state) {
    float pc = 0.0f;
    for (auto _ : state) benchmark::DoNotOptimize(lve::LVResolveObjectDistance("M65", pc));
}
BENCHMARK(BM_ResolveDistanceLastRow);

} // namespace
