// Measuring helpers for rendered signals: RMS and an averaged power spectrum.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

// Turns a rendered signal into numbers a test can compare: its RMS level, or the mean power of a
// frequency band in dB. power_spectrum windows the signal, runs each segment through the in-place
// fft and averages the results; band_db then reads the bins it returns. rms needs `from` below
// x.size().
inline double rms(const std::vector<double>& x, size_t from = 0)
{
    double s = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        s += x[i] * x[i];
    return std::sqrt(s / (double)(x.size() - from));
}

inline void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Bit-reversal order, with j counting upward from its top bit; n must be a power of two. For n
    // = 8, 1 swaps with 4 and 3 with 6, each once because of i < j.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * M_PI / (double)len;
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; ++k) {
                auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Power per bin (Hann window, segments of `seg` samples, averaged).
inline std::vector<double> power_spectrum(const std::vector<double>& x, size_t seg)
{
    std::vector<double> p(seg / 2, 0.0);
    size_t count = 0;
    // Segments overlap by half; a tail shorter than seg is dropped.
    for (size_t start = 0; start + seg <= x.size(); start += seg / 2, ++count) {
        std::vector<std::complex<double>> a(seg);
        for (size_t i = 0; i < seg; ++i) {
            double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)seg);
            a[i] = x[start + i] * w;
        }
        fft(a);
        for (size_t k = 0; k < seg / 2; ++k)
            p[k] += std::norm(a[k]);
    }
    for (double& v : p)
        v /= (double)count;
    return p;
}

// Mean power in dB between two frequencies (Hz) of a spectrum at `rate`.
inline double band_db(const std::vector<double>& p, double rate, double f1, double f2)
{
    // The bins cover 0 to rate / 2: at 48000 Hz, 1024 bins are 23.4375 Hz apart, and 1000 Hz falls
    // in bin 42.
    const double bin = rate / (2.0 * (double)p.size());
    size_t k1 = (size_t)(f1 / bin), k2 = (size_t)(f2 / bin);
    double s = 0.0;
    for (size_t k = k1; k <= k2; ++k)
        s += p[k];
    return 10.0 * std::log10(s / (double)(k2 - k1 + 1));
}
