// What a harness asserts about the result of a parser: a property that must
// hold for every input. A broken property aborts, which libFuzzer records as
// a finding and the replay test reports as a failure.
#pragma once

#include <cstdio>
#include <cstdlib>

#define LV_FUZZ_CHECK(cond)                                                                                  \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond);                 \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
