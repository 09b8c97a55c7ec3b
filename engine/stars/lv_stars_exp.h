// exp of many doubles at once, each the very value std::exp gives it, and the sums of a Gaussian
// window's weights. Not part of the engine's interface.
#pragma once

#include <cstddef>

namespace lve::stars_detail {

// out[i] = std::exp(x[i]) for i in [0, n), bit for bit. Where the processor has AVX2 and FMA (and so
// the C library takes its FMA form of exp) four at a time by the library's own steps (a table of
// 2^(k/128) and a polynomial of the remainder, the same fused operations in the same order); the
// arguments that form leaves to special cases (|x| below 2^-54 or from 512 up, infinities, NaN)
// go to the library one by one, and so does every argument elsewhere. `out` may be `x`.
void expOfEach(const double* x, double* out, size_t n);

// out[i] = std::exp(-((x[i] - cx)^2 + (y[i] - cy)^2) * inv) for i in [0, n): the weights of a
// Gaussian window about (cx, cy), each as that expression gives it in double (the squares, their
// sum and the product apart, nothing fused), four at a time where the processor has AVX2.
void windowWeights(const double* x, const double* y, size_t n, double cx, double cy, double inv, double* out);

// The window's sums: for i in [0, n) in that order, with wv = v[i] x w[i], sum += wv, sx += wv x x[i]
// and sy += wv x y[i] (from the values they hold), in double; the products four at a time where the
// processor has AVX2, the sums as the plain loop adds them.
void windowSums(const double* v, const double* w, const double* x, const double* y, size_t n, double& sum,
                double& sx, double& sy);

// windowWeights into `weight` (room for n) and then windowSums over them, adding to sum, sx and sy:
// the same sums, bit for bit. Where the processor has AVX-512 the weights are worked out eight at a time as
// the sums go, and `weight` is not written.
void windowCentroidSums(const double* x, const double* y, const double* v, size_t n, double cx, double cy,
                        double inv, double* weight, double& sum, double& sx, double& sy);

// Whether expOfEach takes the four-at-a-time form on this processor.
bool expOfEachIsVectored();

} // namespace lve::stars_detail
