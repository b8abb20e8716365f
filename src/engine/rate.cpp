// rate.cpp — a sound's frames from its file's rate to RATE, read_sound's last
// step for a file not at 44100 Hz: band-limited interpolation through a
// Kaiser-windowed sinc.
//
// The design, stated for F, the narrower of the two rates (F = 44100 Hz going
// down, the file's rate going up):
// - passband to PASS F (20 kHz at 44100 Hz), flat within 0.1 dB: the ripple
//   of a Kaiser design of A dB is 10^(-A / 20), 0.0001 dB here;
// - stopband from F / 2: what would fold back (the file's content above the
//   mix's Nyquist going down, the images above the file's own going up) is A
//   = 100 dB down by design (tests/test_rate.cpp measures 90 dB at least);
// - cutoff midway, at 0.4768 F; Kaiser's length rule, (A - 7.95) / (2.285 Δω)
//   samples at F for the transition Δω = 2π (1/2 - PASS), gives 138 samples
//   at F, 131.5 zero crossings of the sinc: ZEROS = 66 on each side;
// - linear phase and centred: output frame n is the file at exactly
//   n * rate / RATE frames (kept as a whole number and a remainder, so nothing
//   drifts), the kernel symmetric about it: no fractional shift, no delay;
// - the kernel's gain is 1 at DC whichever way the rate goes.
// The taps are worked out exactly for each place an output frame falls between
// two file frames (below); for a rate with too many such places they come from
// a table of STEPS points per zero crossing, made once and read with linear
// interpolation, whose error (under (1 / STEPS)^2 / 8 of the sinc's largest
// curvature, π^2 / 3: -116 dB of its peak) stays far below the stopband. Sums
// are in double. The cost is 2 ZEROS / (2 CUTOFF) taps an
// output frame for every F the file's rate holds: 138 going up, 151 from
// 48000 Hz, 603 from 192000 Hz.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/internal.h"

namespace {

constexpr double PASS = 20000.0 / 44100.0;
constexpr double CUTOFF = (PASS + 0.5) / 2;
constexpr double STOPBAND_DB = 100;
constexpr int ZEROS = 66;
constexpr int STEPS = 512;

double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; term > 1e-21 * sum; k++) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The windowed sinc `u` zero crossings from its centre (0 past ZEROS).
double windowed_sinc(double u) {
    static const double beta = 0.1102 * (STOPBAND_DB - 8.7), i0_beta = bessel_i0(beta);
    if (u >= ZEROS) return 0;
    double r = u / ZEROS;
    double sinc = u == 0 ? 1 : std::sin(PI * u) / (PI * u);
    return sinc * bessel_i0(beta * std::sqrt(1 - r * r)) / i0_beta;
}

// The kernel from its centre out, a point every 1/STEPS of a zero crossing,
// with zeros past the end for the interpolation's next point.
std::vector<float> make_kernel(void) {
    std::vector<float> k(ZEROS * STEPS + 2, 0.0f);
    for (int i = 0; i < ZEROS * STEPS; i++) k[static_cast<size_t>(i)] = static_cast<float>(windowed_sinc(static_cast<double>(i) / STEPS));
    return k;
}

// Made on first use, by whichever thread reads a sound first.
const std::vector<float>& kernel(void) {
    static const std::vector<float> k = make_kernel();
    return k;
}

int64_t gcd(int64_t a, int64_t b) { return b ? gcd(b, a % b) : a; }

// Every rate a recorder uses (8000 to 192000, the 44100 and 48000 families)
// lands an output frame on at most 441 distinct places between two file
// frames: for each place the kernel's taps are worked out once, exactly, and
// each frame is then a plain dot product. Rates with more places (an old
// Macintosh's 22255 Hz makes 8820) read the interpolated table instead.
constexpr int64_t MOST_PLACES = 1024;

// Output frame n sits at n * step / places file frames.
void convert_by_places(const float* in, int frames, int64_t step, int64_t places, double crossings, float* out,
                       int out_frames) {
    const int reach = static_cast<int>(std::ceil(ZEROS / crossings));
    const int taps = 2 * reach + 1;  // file frames whole - reach .. whole + reach
    std::vector<float> c(static_cast<size_t>(places * taps));
    for (int64_t p = 0; p < places; p++)
        for (int j = 0; j < taps; j++) {
            double u = std::fabs(static_cast<double>(p) / static_cast<double>(places) - (j - reach)) * crossings;
            c[static_cast<size_t>(p * taps + j)] = static_cast<float>(windowed_sinc(u) * crossings);
        }
    for (int n = 0; n < out_frames; n++) {
        int64_t at = int64_t{n} * step;
        int64_t whole = at / places;
        const float* k = c.data() + (at % places) * taps;
        int64_t first = whole - reach;
        int from = static_cast<int>(std::max<int64_t>(0, -first));
        int to = static_cast<int>(std::min<int64_t>(taps, frames - first));
        // Four sums side by side: the same additions in another order, kept
        // apart so each waits on its own.
        double sum[4] = {0, 0, 0, 0};
        int j = from;
        for (; j + 4 <= to; j += 4)
            for (int q = 0; q < 4; q++) sum[q] += static_cast<double>(in[first + j + q]) * k[j + q];
        for (; j < to; j++) sum[0] += static_cast<double>(in[first + j]) * k[j];
        out[n] = static_cast<float>((sum[0] + sum[1]) + (sum[2] + sum[3]));
    }
}

void convert_by_table(const float* in, int frames, int rate, double crossings, float* out, int out_frames) {
    const std::vector<float>& k = kernel();
    double reach = ZEROS / crossings;  // in file frames, each side
    for (int n = 0; n < out_frames; n++) {
        int64_t at = int64_t{n} * rate;
        int64_t whole = at / RATE;
        double centre = static_cast<double>(whole) + static_cast<double>(at % RATE) / RATE;
        int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(centre - reach)));
        int64_t last = std::min<int64_t>(frames - 1, static_cast<int64_t>(std::floor(centre + reach)));
        double sum = 0;
        for (int64_t i = first; i <= last; i++) {
            double u = std::fabs(centre - static_cast<double>(i)) * crossings * STEPS;
            size_t j = static_cast<size_t>(u);
            if (j >= ZEROS * STEPS) continue;
            double part = u - static_cast<double>(j);
            sum += in[i] * (k[j] + part * (k[j + 1] - k[j]));
        }
        out[n] = static_cast<float>(sum * crossings);
    }
}

}  // namespace

int rate_frames(int frames, int rate) {
    // The same length of time at RATE, to the nearest frame.
    return static_cast<int>((int64_t{frames} * RATE + rate / 2) / rate);
}

void rate_convert(const float* in, int frames, int rate, float* out, int out_frames) {
    double f = std::min(rate, RATE);
    double crossings = 2 * CUTOFF * f / rate;  // zero crossings of the kernel a file frame
    int64_t g = gcd(rate, RATE);
    if (RATE / g <= MOST_PLACES) convert_by_places(in, frames, rate / g, RATE / g, crossings, out, out_frames);
    else convert_by_table(in, frames, rate, crossings, out, out_frames);
}
