// rate_convert.cpp — a sound at any rate from 100 Hz to 384 kHz brought to
// RATE (44100 Hz): a Kaiser-windowed sinc evaluated on the exact rational grid
// between the two rates, the same bits on every machine.
//
// The design, and where each number comes from:
// - Cut-off. Everything at or above the lower of the two Nyquist frequencies
//   is the stop band: above 22050 Hz it would fold back into the output, above
//   the input's own Nyquist it is the images of its samples. The pass band ends
//   at 20 kHz when the output's Nyquist is the lower one (the top of hearing,
//   leaving 2050 Hz to fall in), or at 0.9 of the input's Nyquist when that is
//   the lower. The sinc's cut-off sits in the middle of that transition band.
// - Rejection. The design aims at 100 dB: the 90 dB every frequency that would
//   fold back must lose, plus 10 dB for the width formula being an estimate and
//   for the kernel's float storage. A Kaiser window for A dB has
//   beta = 0.1102 (A - 8.7) = 10.06 and a ripple of 10^(-A/20) in the pass band
//   too: 0.0001 dB, far inside the 0.1 dB allowed (Kaiser's formulas, as in
//   Oppenheim & Schafer's "Discrete-Time Signal Processing").
// - Length. Kaiser's estimate of the order is (A - 7.95) / (14.36 dw), dw the
//   transition band as a share of the input rate; the kernel spans that many
//   input frames, HALF = ceil(order / 2) on each side of an output instant.
//   48 kHz in: dw = 2050 / 48000, 152 taps; 22.05 kHz in: dw = 0.05, 130 taps;
//   384 kHz in: 1202 taps.
// - Time. Output frame j is the instant j * rate_in / 44100 of the input, kept
//   as an integer frame and an integer remainder over L = 44100 / gcd, so a hit
//   at input frame k lands exactly on output frame k * 44100 / rate_in and no
//   rounding drifts over a long file. The kernel is symmetric and centred on
//   the output instant: no fractional shift and no delay left in.
// - Phases. Every output instant is one of L offsets between input frames; each
//   gets its own row of taps, worked out once. Every common rate has L <= 441
//   (48000: 147, 32000: 441, 22050: 2). An odd rate such as 44101 Hz would need
//   up to 44100 rows, so past MAX_PHASES the table holds a grid of MAX_PHASES
//   offsets and each output blends its two neighbouring rows; the error of that
//   straight line is under (pi / 1024)^2 / 8 of the kernel, below -110 dB.
// - Same bits everywhere. The kernel's sine and Bessel function are series
//   summed here in double from +, -, *, /, sqrt and floor alone, which IEEE
//   makes the same on every machine (and the build keeps -ffp-contract=off),
//   never libm's sin or exp, whose last bit may differ between C libraries.
//   The taps are stored as floats; a float tap times a float frame is exact in
//   double, and the sums run in double in a fixed order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/internal.h"

namespace {

constexpr double DESIGN_DB = 100;
constexpr double BETA = 0.1102 * (DESIGN_DB - 8.7);
constexpr double PASS_TOP_HZ = 20000;          // the pass band's end at the output's Nyquist
constexpr double PASS_SHARE_OF_NYQUIST = 0.9;  // ... and at a lower input's
constexpr int MAX_PHASES = 1024;

// sin(pi x) from its Taylor series on |r| <= 1/2 after taking out the nearest
// whole number n: sin(pi (n + r)) = (-1)^n sin(pi r). Twenty-two terms leave
// an error far below a double's last bit at pi / 2.
double sin_pi(double x) {
    double n = std::floor(x + 0.5);
    double z = PI * (x - n);
    double z2 = z * z;
    double term = z, sum = z;
    for (int k = 1; k < 22; k++) {
        term = -term * z2 / ((2.0 * k) * (2.0 * k + 1));
        sum += term;
    }
    return std::fmod(n, 2.0) == 0 ? sum : -sum;
}

// The modified Bessel function I0 from its power series, sum of ((y/2)^k / k!)^2,
// summed until a term no longer changes the sum (y <= BETA, about 40 terms).
double bessel_i0(double y) {
    double half = y / 2, term = 1, sum = 1;
    for (int k = 1; k < 200; k++) {
        double f = half / k;
        term *= f * f;
        if (sum + term == sum) break;
        sum += term;
    }
    return sum;
}

long long gcd(long long a, long long b) {
    while (b) {
        long long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The converter's plan for one input rate.
struct Design {
    long long up, down;  // output frame j is input instant j * down / up
    int half;            // taps on each side of an instant
    int phases;          // rows of the table: up, or MAX_PHASES when up is more
    double cutoff;       // cycles per input frame
};

Design design(int rate_in) {
    Design d;
    long long g = gcd(rate_in, RATE);
    d.up = RATE / g;
    d.down = rate_in / g;
    double pass, stop;
    if (rate_in >= RATE) {
        pass = PASS_TOP_HZ;
        stop = RATE / 2.0;
    } else {
        pass = PASS_SHARE_OF_NYQUIST * rate_in / 2.0;
        stop = rate_in / 2.0;
    }
    d.cutoff = (pass + stop) / 2 / rate_in;
    double order = (DESIGN_DB - 7.95) / (14.36 * (stop - pass) / rate_in);
    d.half = static_cast<int>(std::ceil(order / 2));
    d.phases = d.up <= MAX_PHASES ? static_cast<int>(d.up) : MAX_PHASES;
    return d;
}

// Row r of the table holds the taps for an instant r / phases of a frame past
// an input frame: tap t weighs input frame (t - half + 1) from that frame, at
// distance x = (t - half + 1) - r / phases. x is made from the whole number
// (t - half + 1) * phases - r, so the taps of offsets r and phases - r are the
// same numbers mirrored, bit for bit.
std::vector<float> kernel_table(const Design& d) {
    int taps = 2 * d.half;
    std::vector<float> table(static_cast<size_t>(d.phases + 1) * taps);
    double window_norm = bessel_i0(BETA);
    for (int r = 0; r <= d.phases; r++) {
        for (int t = 0; t < taps; t++) {
            long long num = static_cast<long long>(t - d.half + 1) * d.phases - r;
            double x = static_cast<double>(num < 0 ? -num : num) / d.phases;
            double v = 0;
            if (x < d.half) {
                double u = x / d.half;
                double window = bessel_i0(BETA * std::sqrt(1 - u * u)) / window_norm;
                double arg = 2 * d.cutoff * x;
                double sinc = x == 0 ? 1 : sin_pi(arg) / (PI * arg);
                v = 2 * d.cutoff * sinc * window;
            }
            table[static_cast<size_t>(r) * taps + t] = static_cast<float>(v);
        }
    }
    return table;
}

// Four running sums in a fixed order: fast, and the same order on every machine.
double dot(const float* x, const float* h, int taps) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int t = 0;
    for (; t + 4 <= taps; t += 4) {
        s0 += static_cast<double>(x[t]) * h[t];
        s1 += static_cast<double>(x[t + 1]) * h[t + 1];
        s2 += static_cast<double>(x[t + 2]) * h[t + 2];
        s3 += static_cast<double>(x[t + 3]) * h[t + 3];
    }
    for (; t < taps; t++) s0 += static_cast<double>(x[t]) * h[t];
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

int rate_convert(const float* in, int n, int rate_in, float** out, int* n_out) {
    if (!in || n <= 0 || rate_in < RATE_CONVERT_MIN || rate_in > RATE_CONVERT_MAX) return 0;
    if (rate_in == RATE) {
        if (n > MAX_CONVERTED_FRAMES) return 0;
        float* copy = static_cast<float*>(std::malloc(static_cast<size_t>(n) * sizeof(float)));
        if (!copy) return 0;
        std::memcpy(copy, in, static_cast<size_t>(n) * sizeof(float));
        *out = copy;
        *n_out = n;
        return 1;
    }
    Design d = design(rate_in);
    // Every output instant inside the input's span [0, n): j * down / up < n.
    long long frames = (static_cast<long long>(n) * d.up + d.down - 1) / d.down;
    if (frames > MAX_CONVERTED_FRAMES) return 0;

    // The input with `half` frames of silence on each side, so every instant
    // reads a whole row of frames without a test at the ends.
    int taps = 2 * d.half;
    std::vector<float> padded(static_cast<size_t>(n) + taps, 0.0f);
    std::memcpy(padded.data() + d.half, in, static_cast<size_t>(n) * sizeof(float));
    std::vector<float> table = kernel_table(d);

    float* y = static_cast<float*>(std::malloc(static_cast<size_t>(frames) * sizeof(float)));
    if (!y) return 0;
    long long frame = 0, rest = 0;  // the instant: frame + rest / up
    const long long step_frames = d.down / d.up, step_rest = d.down % d.up;
    for (long long j = 0; j < frames; j++) {
        // Taps from frame - half + 1, which is padded[frame + 1].
        const float* x = padded.data() + frame + 1;
        long long grid = rest * d.phases;
        long long row = grid / d.up, between = grid % d.up;
        double v = dot(x, table.data() + row * taps, taps);
        if (between) {
            double next = dot(x, table.data() + (row + 1) * taps, taps);
            v += (next - v) * (static_cast<double>(between) / static_cast<double>(d.up));
        }
        y[j] = static_cast<float>(v);
        frame += step_frames;
        rest += step_rest;
        if (rest >= d.up) {
            rest -= d.up;
            frame++;
        }
    }
    *out = y;
    *n_out = static_cast<int>(frames);
    return 1;
}
