#pragma once

// Generated test signals and measurements on plain float vectors: sines, click
// trains, frequency to a small fraction of a cent, level in dB, peaks, gaps.
// Header only; no engine or JUCE types.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <vector>

namespace TestSignals
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

/** frames samples of amplitude * sin (2 pi frequency t + phase), t in seconds. */
inline std::vector<float> sine (double frequency, double sampleRate, int frames, double amplitude = 0.5, double phase = 0.0)
{
    std::vector<float> out ((size_t) std::max (frames, 0));
    const auto step = 2.0 * pi * frequency / sampleRate;

    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (float) (amplitude * std::sin (step * (double) i + phase));

    return out;
}

/** frames samples of silence with a single-sample click of the given
        amplitude at first, first + period, first + 2 period, ... */
inline std::vector<float> clickTrain (int frames, int first, int period, float amplitude = 1.0f)
{
    std::vector<float> out ((size_t) std::max (frames, 0), 0.0f);

    for (int i = first; i >= 0 && i < frames && period > 0; i += period)
        out[(size_t) i] = amplitude;

    return out;
}

/** Cents from reference to frequency: positive when frequency is higher. */
inline double cents (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}

/** Root mean square of [begin, end). */
inline double rms (const std::vector<float>& x, size_t begin, size_t end)
{
    end = std::min (end, x.size());
    if (begin >= end)
        return 0.0;

    double sum = 0.0;
    for (auto i = begin; i < end; ++i)
        sum += (double) x[i] * (double) x[i];

    return std::sqrt (sum / (double) (end - begin));
}

/** RMS level of [begin, end) in dB relative to 1; -inf for silence. */
inline double levelDb (const std::vector<float>& x, size_t begin, size_t end)
{
    return 20.0 * std::log10 (rms (x, begin, end));
}

/** Index of the largest magnitude in [begin, end); begin when empty. */
inline size_t peakIndex (const std::vector<float>& x, size_t begin, size_t end)
{
    end = std::min (end, x.size());
    auto best = begin;
    for (auto i = begin; i < end; ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;

    return best;
}

/** Length of the longest run of samples in [begin, end) whose magnitude is
        at most threshold (0: exact zeros). A steady tone has none longer than a
        couple of samples around its zero crossings. */
inline size_t longestQuietRun (const std::vector<float>& x, size_t begin, size_t end, float threshold = 0.0f)
{
    end = std::min (end, x.size());
    size_t longest = 0, run = 0;

    for (auto i = begin; i < end; ++i)
    {
        run = std::abs (x[i]) <= threshold ? run + 1 : 0;
        longest = std::max (longest, run);
    }

    return longest;
}

inline bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v)
                        { return std::isfinite (v); });
}

//==============================================================================
namespace Detail
{
    /** In-place radix-2 complex FFT; size must be a power of two. */
    inline void fft (std::vector<std::complex<double>>& a)
    {
        const auto n = a.size();

        for (size_t i = 1, j = 0; i < n; ++i)
        {
            auto bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;

            if (i < j)
                std::swap (a[i], a[j]);
        }

        for (size_t length = 2; length <= n; length <<= 1)
        {
            const auto angle = -2.0 * pi / (double) length;

            for (size_t start = 0; start < n; start += length)
            {
                for (size_t k = 0; k < length / 2; ++k)
                {
                    const auto w = std::polar (1.0, angle * (double) k);
                    const auto u = a[start + k];
                    const auto v = a[start + k + length / 2] * w;
                    a[start + k] = u + v;
                    a[start + k + length / 2] = u - v;
                }
            }
        }
    }

    /** Blackman-Harris (4 term) window: sidelobes below -92 dB, so other
            components and the negative-frequency image barely pull the peak. */
    inline std::vector<double> window (size_t n)
    {
        std::vector<double> w (n);
        for (size_t i = 0; i < n; ++i)
        {
            const auto t = 2.0 * pi * ((double) i + 0.5) / (double) n;
            w[i] = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        }
        return w;
    }

    /** |sum w[i] x[i] e^(-j 2 pi f i / rate)|, the windowed spectrum at any
            frequency. */
    inline double magnitudeAt (const std::vector<double>& windowed, double frequency, double sampleRate)
    {
        const auto step = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
        std::complex<double> phasor (1.0, 0.0), sum (0.0, 0.0);

        for (size_t i = 0; i < windowed.size(); ++i)
        {
            sum += windowed[i] * phasor;
            phasor *= step;

            if ((i & 1023) == 1023) // keep the recursive phasor on the unit circle
                phasor /= std::abs (phasor);
        }

        return std::abs (sum);
    }
} // namespace Detail

/** Frequency in Hz of the strongest sinusoid in x[begin, end) between
        minFrequency and maxFrequency: the peak of the Blackman-Harris windowed
        spectrum, located by an FFT and refined on the continuous spectrum by
        golden-section search. For a second of a steady tone the error is far
        below 0.01 cent. Returns 0 for an empty range. */
inline double estimateFrequency (const std::vector<float>& x,
                                 size_t begin,
                                 size_t end,
                                 double sampleRate,
                                 double minFrequency = 0.0,
                                 double maxFrequency = std::numeric_limits<double>::infinity())
{
    end = std::min (end, x.size());
    if (begin >= end)
        return 0.0;

    const auto n = end - begin;
    const auto w = Detail::window (n);
    std::vector<double> windowed (n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = w[i] * (double) x[begin + i];

    size_t size = 1;
    while (size < n)
        size <<= 1;

    std::vector<std::complex<double>> spectrum (size);
    for (size_t i = 0; i < n; ++i)
        spectrum[i] = windowed[i];

    Detail::fft (spectrum);

    const auto binWidth = sampleRate / (double) size;
    size_t best = 0;
    double bestMagnitude = -1.0;
    for (size_t k = 1; k < size / 2; ++k)
    {
        const auto f = (double) k * binWidth;
        if (f < minFrequency || f > maxFrequency)
            continue;

        if (std::abs (spectrum[k]) > bestMagnitude)
        {
            bestMagnitude = std::abs (spectrum[k]);
            best = k;
        }
    }

    // The FFT bin is within half a bin of the peak; maximise the continuous
    // spectrum over the bins either side.
    auto lo = ((double) best - 1.0) * binWidth;
    auto hi = ((double) best + 1.0) * binWidth;
    const auto golden = (std::sqrt (5.0) - 1.0) / 2.0;
    auto a = hi - golden * (hi - lo);
    auto b = lo + golden * (hi - lo);
    auto fa = Detail::magnitudeAt (windowed, a, sampleRate);
    auto fb = Detail::magnitudeAt (windowed, b, sampleRate);

    while (hi - lo > 1.0e-7 * (lo + hi))
    {
        if (fa > fb)
        {
            hi = b;
            b = a;
            fb = fa;
            a = hi - golden * (hi - lo);
            fa = Detail::magnitudeAt (windowed, a, sampleRate);
        }
        else
        {
            lo = a;
            a = b;
            fa = fb;
            b = lo + golden * (hi - lo);
            fb = Detail::magnitudeAt (windowed, b, sampleRate);
        }
    }

    return 0.5 * (lo + hi);
}
/** Energy of x[begin, end) outside the given partials, relative to its whole
        energy, in dB: the Blackman-Harris windowed power spectrum, with the
        bins within halfBand Hz of each partial counted as the partials. A pure
        mixture of those sines gives far below -90 dB. */
inline double impurityDb (const std::vector<float>& x,
                          size_t begin,
                          size_t end,
                          double sampleRate,
                          const std::vector<double>& partials,
                          double halfBand = 10.0)
{
    end = std::min (end, x.size());
    if (begin >= end)
        return 0.0;

    const auto n = end - begin;
    const auto w = Detail::window (n);

    size_t size = 1;
    while (size < n)
        size <<= 1;

    std::vector<std::complex<double>> spectrum (size);
    for (size_t i = 0; i < n; ++i)
        spectrum[i] = w[i] * (double) x[begin + i];

    Detail::fft (spectrum);

    const auto binWidth = sampleRate / (double) size;
    double total = 0.0, outside = 0.0;
    for (size_t k = 0; k <= size / 2; ++k)
    {
        const auto power = std::norm (spectrum[k]);
        const auto f = (double) k * binWidth;
        total += power;

        if (std::none_of (partials.begin(), partials.end(), [f, halfBand] (double p)
                          { return std::abs (f - p) <= halfBand; }))
            outside += power;
    }

    return total > 0.0 ? 10.0 * std::log10 (outside / total) : 0.0;
}
} // namespace TestSignals
