// Radix-2 decimation in time: the input in bit-reversed order, then log2(size) passes of butterflies.
// The passes are compiled for every SIMD target (Highway's foreach_target re-reads this file); a
// butterfly is the same few operations on every lane, so each target gives the same bits.
#include <cstddef>
#include <utility>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "studies/fft.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include "studies/fft.h"
#include "tracking/vecmath.h"

HWY_BEFORE_NAMESPACE();
namespace fftpasses {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The passes with blocks of 4 ... size points: in each block, b' = a - t and a' = a + t with
// t = b e^(-2 pi i j / span) = (br + i bi)(wr - i ws), for the block's butterflies j < span/2.
void passes(const double* passcosines, const double* passsines, double* re, double* im, int size) {
    const hn::ScalableTag<double> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    for (int span = 4; span <= size; span *= 2) {
        const int half = span / 2;
        const double* wr = passcosines + half - 1;
        const double* ws = passsines + half - 1;
        for (int start = 0; start < size; start += span) {
            double *ar = re + start, *ai = im + start, *br = re + start + half, *bi = im + start + half;
            int j = 0;
            if (half >= lanes)  // then a multiple of lanes: both are powers of two
                for (; j < half; j += lanes) {
                    const auto c = hn::LoadU(d, wr + j), s = hn::LoadU(d, ws + j);
                    const auto xr = hn::LoadU(d, br + j), xi = hn::LoadU(d, bi + j);
                    const auto yr = hn::LoadU(d, ar + j), yi = hn::LoadU(d, ai + j);
                    const auto tr = xr * c + xi * s, ti = xi * c - xr * s;
                    hn::StoreU(yr - tr, d, br + j);
                    hn::StoreU(yi - ti, d, bi + j);
                    hn::StoreU(yr + tr, d, ar + j);
                    hn::StoreU(yi + ti, d, ai + j);
                }
            for (; j < half; ++j) {
                const double tr = br[j] * wr[j] + bi[j] * ws[j], ti = bi[j] * wr[j] - br[j] * ws[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] = ar[j] + tr;
                ai[j] = ai[j] + ti;
            }
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace fftpasses
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace fftpasses {
HWY_EXPORT(passes);
}

namespace {

constexpr int largestfft = 1 << 26;

using passesfunction = void (*)(const double*, const double*, double*, double*, int);

// The passes of the best target this CPU runs, chosen once.
passesfunction chosenpasses() {
    static const passesfunction chosen = [] {
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
        return HWY_DYNAMIC_DISPATCH(fftpasses::passes);
    }();
    return chosen;
}

}  // namespace

int fftsizefor(int n) {
    int size = 2;
    while (size < n && size < largestfft) size *= 2;
    return size;
}

fftplan makefftplan(int size) {
    fftplan plan;
    if (size < 2 || size > largestfft || (size & (size - 1)) != 0) return plan;
    plan.size = size;
    const int half = size / 2;
    std::vector<double> angles(half);
    constexpr double twopi = 0x1.921fb54442d18p+2;
    for (int k = 0; k < half; ++k) angles[k] = twopi * static_cast<double>(k) / size;
    plan.cosines.resize(half);
    plan.sines.resize(half);
    vecmathchosen().sincos(angles.data(), plan.sines.data(), plan.cosines.data(), half);
    plan.passcosines.resize(size - 1);
    plan.passsines.resize(size - 1);
    for (int span = 2; span <= size; span *= 2)
        for (int j = 0; j < span / 2; ++j) {
            plan.passcosines[span / 2 - 1 + j] = plan.cosines[j * (size / span)];
            plan.passsines[span / 2 - 1 + j] = plan.sines[j * (size / span)];
        }
    plan.reversed.resize(size);
    int bits = 0;
    while ((1 << bits) < size) ++bits;
    for (int k = 0; k < size; ++k) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((k >> b) & 1) << (bits - 1 - b);
        plan.reversed[k] = r;
    }
    return plan;
}

void fft(const fftplan& plan, double* re, double* im) {
    const int size = plan.size;
    for (int k = 0; k < size; ++k) {
        const int r = plan.reversed[k];
        if (r > k) {
            std::swap(re[k], re[r]);
            std::swap(im[k], im[r]);
        }
    }
    // Blocks of two points: the twiddle is 1.
    for (int a = 0; a < size; a += 2) {
        const double br = re[a + 1], bi = im[a + 1];
        re[a + 1] = re[a] - br;
        im[a + 1] = im[a] - bi;
        re[a] = re[a] + br;
        im[a] = im[a] + bi;
    }
    chosenpasses()(plan.passcosines.data(), plan.passsines.data(), re, im, size);
}
#endif  // HWY_ONCE
