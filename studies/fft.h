// A plain radix-2 fast Fourier transform of complex doubles, the same bits on every machine.
//
// Our own rather than FFTW: the frequency analysis needs it only for the coarse peak of a spectrum of
// 1024 or so samples, where a textbook transform costs a few microseconds; FFTW's plans pick their
// codelets by timing on each machine, so its rounding (and in a near tie the peak bin) could differ
// from one machine or run to the next, while every result of ours must not. Ours is one fixed sequence
// of IEEE operations with twiddle factors from our deterministic sincos, and needs no extra package.
#pragma once

#include <vector>

// The twiddle factors of one transform size.
struct fftplan {
    int size = 0;                 // a power of two, at least 2
    std::vector<double> cosines;  // cos(2 pi k / size), k < size/2
    std::vector<double> sines;    // sin(2 pi k / size), k < size/2
    std::vector<int> reversed;    // bit-reversed index of each k < size
    // The twiddles of each pass with blocks of span points, in a row: cos and sin(2 pi j / span) for
    // j < span/2 start at span/2 - 1 (the same numbers as above, laid out for contiguous reads).
    std::vector<double> passcosines, passsines;
};

// The plan for `size` points; size must be a power of two from 2 to 2^26 (else an empty plan,
// size 0).
fftplan makefftplan(int size);

// In place: X_k = sum_n x_n e^(-2 pi i k n / size), re and im holding plan.size values.
void fft(const fftplan& plan, double* re, double* im);

// The smallest power of two at least n (n >= 1, up to 2^26).
int fftsizefor(int n);
