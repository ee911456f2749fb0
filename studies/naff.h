// Numerical analysis of fundamental frequencies (Laskar's NAFF): the main terms a_k e^(2 pi i nu_k n)
// of a complex signal z_n = x_n + i y_n, n = 0 ... N-1, such as a particle's normalised coordinates
// cell after cell (its tunes).
//
// Each term: the signal weighted by a window, the coarse peak from our FFT (studies/fft.h: only the
// bin index is taken from it), then the peak of |sum_n w_n z_n e^(-2 pi i nu n)| refined by Newton's
// method on its derivative, evaluated with our deterministic sincos (tracking/vecmath.h). With the
// window of order p the error of a frequency, from the other terms' leakage, falls as N^-(2p+2)
// (Hann, p = 1: N^-4; about 1e-10 over 1024 samples for a regular orbit's few well-separated lines)
// down to rounding, about 1e-15. Every operation is a fixed sequence of IEEE double operations, so
// the results are the same bits on every machine, SIMD width and thread.
#pragma once

#include <string>
#include <vector>

#include "studies/fft.h"

// Everything that depends only on the number of samples and the window, made once for many signals.
struct naffplan {
    int samples = 0;              // N
    int order = 0;                // window (1 + cos(pi t))^order over t = (2n + 1 - N)/N; 1: Hann, 0: none
    std::vector<double> window;   // w_n, normalised to sum 1
    std::vector<double> offsets;  // m_j = (N - 1)/2 - j for the sample pairs j < N/2 (mirror images)
    fftplan fft;                  // the coarse transform, the next power of two at least N
};

// Windows up to this order are offered; higher ones leave too few effective samples.
constexpr int largestnafforder = 6;
// The fewest samples analysed.
constexpr int fewestnaffsamples = 16;

// The plan for `samples` samples (fewestnaffsamples ... 2^24) and a window of `order` (0 ...
// largestnafforder); false with a one-line *error otherwise.
bool makenaffplan(int samples, int order, naffplan* plan, std::string* error);

// One term of the signal: frequency in cycles per sample, in [0, 1), and complex amplitude (the
// term's value at n = 0).
struct naffterm {
    double frequency = 0;
    double re = 0, im = 0;
};

// Scratch space, reused from one signal to the next (one per thread).
struct naffwork {
    std::vector<double> residualre, residualim, fftre, fftim, pairs, phases, cosines, sines, basis;
};

// Up to `terms` terms of the signal re[n] + i im[n] (plan.samples values each), in the order found:
// the strongest, then the strongest of what is left once the terms found so far are subtracted (their
// amplitudes fitted together by weighted least squares, which removes the leakage between them).
// Fewer terms when the rest is down to rounding (1e-13 of the signal in amplitude) or its strongest
// frequency lies within 1/N of one found (the window cannot separate them); none when a sample is not
// finite or the signal is zero.
std::vector<naffterm> naff(const naffplan& plan, const double* re, const double* im, int terms,
                           naffwork* work);

// The frequency of the strongest term alone, in [0, 1); not a number when there is none.
double nafffrequency(const naffplan& plan, const double* re, const double* im, naffwork* work);
