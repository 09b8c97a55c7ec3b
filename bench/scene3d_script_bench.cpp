// The most work a flight text can ask of the camera script before its bounds
// refuse it: a loop around one line of thousands of arguments, around
// nested parentheses, and around many short lines. Each case ends at the
// script's character or line bound; the time is what a hostile flight costs.
#include "lv_flight3d.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string flight(const std::string& code) {
    return "path_start mode=3d fps=24 pos=0,0,-1 look=0,0,0\n" + code + "path_begin\npath_end\n";
}

void run(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        lve::Script3D script;
        std::string error;
        const bool ok = lve::parseScript3D(text, script, &error);
        benchmark::DoNotOptimize(ok);
        if (ok) state.SkipWithError("the flight was expected to hit a bound");
    }
}

void BM_LongArgumentLineInALoop(benchmark::State& state) {
    std::string line = "campos";
    for (int i = 0; i < 3000; ++i) line += " 1.25";
    run(state, flight("repeat 100000\n" + line + "\nupdate\nend\n"));
}

void BM_NestedParenthesesInALoop(benchmark::State& state) {
    std::string line = "fov";
    for (int i = 0; i < 1000; ++i) line += " ((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))";
    run(state, flight("repeat 100000\n" + line + "\nend\n"));
}

void BM_ShortLinesInALoop(benchmark::State& state) {
    std::string body;
    for (int i = 0; i < 100; ++i) body += "$a = $a + 1\n";
    run(state, flight("$a = 0\nrepeat 100000\n" + body + "end\n"));
}

BENCHMARK(BM_LongArgumentLineInALoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedParenthesesInALoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortLinesInALoop)->Unit(benchmark::kMillisecond);

} // namespace
