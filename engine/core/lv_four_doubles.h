// Internal: vectors of four doubles for AVX2 loops that keep a plain loop's double arithmetic on float
// samples (four floats widened, worked on, and rounded back as the plain loop rounds each one).
#pragma once

#include <cstdint>
#include <cstring>

namespace lve::detail {

typedef double D4 __attribute__((vector_size(32)));
typedef int64_t I4 __attribute__((vector_size(32)));
typedef uint64_t U4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));

// Eight lanes of the same, for AVX-512 loops that do each lane's steps as the four-lane loop does them.
// Functions that take or return these by value must carry the avx512f target.
typedef double D8 __attribute__((vector_size(64)));
typedef int64_t I8 __attribute__((vector_size(64)));
typedef uint64_t U8 __attribute__((vector_size(64)));
typedef float F8 __attribute__((vector_size(32)));

// Four floats from p as doubles.
[[gnu::target("avx2"), gnu::always_inline]] inline D4 fourAsDouble(const float* p) {
    F4 x;
    std::memcpy(&x, p, sizeof x);
    return __builtin_convertvector(x, D4);
}

// Four doubles rounded to floats at p.
[[gnu::target("avx2"), gnu::always_inline]] inline void storeFourAsFloat(float* p, D4 v) {
    const F4 x = __builtin_convertvector(v, F4);
    std::memcpy(p, &x, sizeof x);
}

} // namespace lve::detail
