// The machine's load average beside a benchmark's figure and its goal: speed figures taken on a
// shared machine are read with the load they ran under.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lvbench {

// The 1-, 5- and 15-minute load averages.
inline std::string loadAverage() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return "?";
    char buf[128] = {};
    const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (!got) return "?";
    std::string s(buf);
    // The first three fields.
    size_t pos = 0;
    for (int i = 0; i < 3 && pos != std::string::npos; ++i) pos = s.find(' ', pos + 1);
    return s.substr(0, pos);
}

inline double loadAverage1() {
    return std::atof(loadAverage().c_str());
}

// The row's figure beside its goal, as counters and as the label (with the load average).
inline void reportGoal(benchmark::State& state, const char* what, double figure, double goal,
                       const char* unit) {
    state.counters[std::string("figure_") + unit] = figure;
    state.counters[std::string("goal_") + unit] = goal;
    state.counters["load1"] = loadAverage1();
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %.1f %s (goal <= %.1f) %s; load %s", what, figure, unit, goal,
                  figure <= goal ? "ok" : "OVER", loadAverage().c_str());
    state.SetLabel(buf);
}

} // namespace lvbench
