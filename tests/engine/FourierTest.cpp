/*
 * Tests the real FFT reached per thread through threadTransforms() and the cache of per-length
 * kernels reached through threadCache(). Forward bins are compared with a double-precision DFT
 * computed here, and inverse frames with the matching inverse sum. A forward transform followed by
 * an inverse returns the input times N, since the inverse is not scaled. The cache tests check
 * that preparing twice keeps one kernel, and that each thread gets its own kernels. They also
 * check that refused lengths throw out_of_range with data and entries unchanged. Finally
 * FlakyBackend is plugged into Cache to show that a failing kernel constructor leaves the entry
 * empty and that a later call still succeeds.
 */
#include "Fourier.h"

#include "../common/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Stretch::ArrayView;
using Stretch::Complex;
using Stretch::Fourier::threadCache;
using Stretch::Fourier::threadTransforms;

using TestSignals::twoPi;

std::vector<float> randomSignal (std::size_t length, unsigned seed)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> signal (length);

    for (auto& x : signal)
        x = uniform (engine);

    return signal;
}

std::vector<Complex> randomBins (std::size_t count, unsigned seed)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<Complex> bins (count);

    for (auto& x : bins)
        x = { uniform (engine), uniform (engine) };

    return bins;
}

// e^(sign 2 pi i k n / N), with k n reduced modulo N first so that long
// transforms keep double precision.
std::complex<double> twiddle (std::size_t k, std::size_t n, std::size_t length, double sign)
{
    // Reducing k × n modulo N keeps the angle within one turn. For N up to 2^16 the product stays
    // below 2^31, so it cannot wrap.
    const auto angle = sign * twoPi * double ((k * n) % length) / double (length);
    return { std::cos (angle), std::sin (angle) };
}

std::complex<double> dftBin (const std::vector<float>& x, std::size_t k)
{
    std::complex<double> sum;

    for (std::size_t n = 0; n < x.size(); ++n)
        sum += double (x[n]) * twiddle (k, n, x.size(), -1.0);

    return sum;
}

// x[n] = Re X[0] + (-1)^n Re X[N/2] + 2 sum_{k=1}^{N/2-1} Re (X[k] e^(2 pi i k n / N))
double inverseDftFrame (const std::vector<Complex>& bins, std::size_t n, std::size_t length)
{
    const auto half = length / 2;
    // Bins 0 and N/2 add only their real parts, with e^(iπn) = (-1)^n for the N/2 bin, so any
    // imaginary parts there are ignored.
    double sum = double (bins[0].real()) + (n % 2 == 0 ? 1.0 : -1.0) * double (bins[half].real());

    for (std::size_t k = 1; k < half; ++k)
        sum += 2.0 * (std::complex<double> (bins[k]) * twiddle (k, n, length, 1.0)).real();

    return sum;
}

// All indices for short transforms; a spread of them (both ends
// included) for long ones, where a full O(N^2) DFT would be slow.
std::vector<std::size_t> indicesToCheck (std::size_t count, unsigned seed)
{
    std::vector<std::size_t> indices;

    // 2049 is the bin count for N = 4096, so forward bins are checked in full up to that length
    // while its 4096 inverse frames are only sampled.
    if (count <= 2049)
    {
        for (std::size_t i = 0; i < count; ++i)
            indices.push_back (i);
        return indices;
    }

    std::mt19937 engine (seed);
    std::uniform_int_distribution<std::size_t> pick (0, count - 1);
    // Both ends and the middle are always checked, then random indices are added, repeats allowed,
    // until there are 48.
    indices = { 0, 1, count / 2, count - 2, count - 1 };

    while (indices.size() < 48)
        indices.push_back (pick (engine));

    return indices;
}

// Single-precision FFT error grows about as sqrt (N) log2 (N) times the
// signal's size; unit-range random data has an RMS below 1. A wrong bin
// or twiddle shows as an error of the signal's own size, far above this.
double tolerance (int log2Length)
{
    const auto length = double (1 << log2Length);
    // For log2Length 10: 0.5 × 1.19e-7 × 32 × 11 ≈ 2.1e-5.
    return 0.5 * double (std::numeric_limits<float>::epsilon()) * std::sqrt (length) * double (log2Length + 1);
}

ArrayView<const float> realColumn (const std::vector<float>& x)
{
    // A single column of x.size() rows, with a stride equal to its length.
    return { x.data(), std::ptrdiff_t (x.size()), 1, std::ptrdiff_t (x.size()) };
}

ArrayView<float> realColumn (std::vector<float>& x)
{
    return { x.data(), std::ptrdiff_t (x.size()), 1, std::ptrdiff_t (x.size()) };
}

ArrayView<Complex> complexColumn (std::vector<Complex>& x)
{
    return { x.data(), std::ptrdiff_t (x.size()), 1, std::ptrdiff_t (x.size()) };
}

ArrayView<const Complex> complexColumn (const std::vector<Complex>& x)
{
    return { x.data(), std::ptrdiff_t (x.size()), 1, std::ptrdiff_t (x.size()) };
}

std::vector<Complex> forwardOf (int log2Length, const std::vector<float>& x)
{
    // N real samples give N/2 + 1 bins.
    std::vector<Complex> bins ((x.size() / 2) + 1);
    threadTransforms().forward (log2Length, realColumn (x), complexColumn (bins));
    return bins;
}
} // namespace

//==============================================================================
TEST (FourierTransforms, MatchADoublePrecisionDftAtEveryLength)
{
    for (int log2Length = 1; log2Length <= 16; ++log2Length)
    {
        SCOPED_TRACE (log2Length);
        const auto length = std::size_t (1) << log2Length;
        const auto half = length / 2;
        const auto seed = unsigned (log2Length);

        const auto x = randomSignal (length, seed);
        const auto spectrum = forwardOf (log2Length, x);

        // The imaginary parts of bins 0 and N/2 must be exactly zero.
        EXPECT_EQ (spectrum[0].imag(), 0.0f);
        EXPECT_EQ (spectrum[half].imag(), 0.0f);

        double worstForward = 0.0;
        for (auto k : indicesToCheck (half + 1, seed))
            worstForward = std::max (worstForward, std::abs (std::complex<double> (spectrum[k]) - dftBin (x, k)));

        EXPECT_LE (worstForward, tolerance (log2Length));

        // Bins 0 and N/2 carry imaginary parts here that the inverse must ignore.
        const auto bins = randomBins (half + 1, seed + 100);
        std::vector<float> y (length);
        threadTransforms().inverse (log2Length, realColumn (y), complexColumn (bins));

        double worstInverse = 0.0;
        for (auto n : indicesToCheck (length, seed))
            worstInverse = std::max (worstInverse, std::abs (double (y[n]) - inverseDftFrame (bins, n, length)));

        // Random bins sum to larger values than random frames, so the inverse gets twice the
        // tolerance.
        EXPECT_LE (worstInverse, 2.0 * tolerance (log2Length));
    }
}

TEST (FourierTransforms, ForwardThenInverseScalesByLength)
{
    for (int log2Length : { 1, 2, 5, 9, 12, 16 })
    {
        SCOPED_TRACE (log2Length);
        const auto length = std::size_t (1) << log2Length;

        const auto x = randomSignal (length, 7u + unsigned (log2Length));
        const auto spectrum = forwardOf (log2Length, x);

        std::vector<float> y (length);
        threadTransforms().inverse (log2Length, realColumn (y), complexColumn (spectrum));

        double worst = 0.0;
        for (std::size_t n = 0; n < length; ++n)
            worst = std::max (worst, std::abs (double (y[n]) - double (length) * double (x[n])));

        // The tolerance grows by N, along with the values.
        EXPECT_LE (worst, double (length) * tolerance (log2Length));
    }
}

TEST (FourierTransforms, EveryColumnOfAStridedViewIsTransformedAndNothingElse)
{
    constexpr int log2Length = 6;
    constexpr std::ptrdiff_t length = 64, bins = 33, channels = 3;
    // Padding of 5 real and 7 complex rows after each column holds the marker value, which must
    // survive both transforms.
    constexpr std::ptrdiff_t realStride = length + 5, complexStride = bins + 7;
    constexpr float untouched = 12345.0f;

    std::vector<float> signals (std::size_t (realStride * channels), untouched);
    std::vector<Complex> spectra (std::size_t (complexStride * channels), Complex (untouched, untouched));
    std::vector<float> roundTrip (std::size_t (realStride * channels), untouched);

    for (std::ptrdiff_t i = 0; i < channels; ++i)
    {
        const auto x = randomSignal (std::size_t (length), 40u + unsigned (i));
        std::copy (x.begin(), x.end(), signals.begin() + i * realStride);
    }

    threadTransforms().forward (log2Length,
                                ArrayView<const float> { signals.data(), length, channels, realStride },
                                { spectra.data(), bins, channels, complexStride });
    threadTransforms().inverse (log2Length,
                                { roundTrip.data(), length, channels, realStride },
                                ArrayView<const Complex> { spectra.data(), bins, channels, complexStride });

    for (std::ptrdiff_t i = 0; i < channels; ++i)
    {
        SCOPED_TRACE (i);
        const std::vector<float> column (signals.begin() + i * realStride, signals.begin() + i * realStride + length);
        const auto expected = forwardOf (log2Length, column);

        for (std::ptrdiff_t k = 0; k < bins; ++k)
            EXPECT_EQ (spectra[std::size_t (i * complexStride + k)], expected[std::size_t (k)]);

        for (std::ptrdiff_t k = bins; k < complexStride; ++k)
            EXPECT_EQ (spectra[std::size_t (i * complexStride + k)], Complex (untouched, untouched));

        for (std::ptrdiff_t n = 0; n < length; ++n)
            EXPECT_NEAR (roundTrip[std::size_t (i * realStride + n)], float (length) * column[std::size_t (n)], 1e-3f);

        for (std::ptrdiff_t n = length; n < realStride; ++n)
            EXPECT_EQ (roundTrip[std::size_t (i * realStride + n)], untouched);
    }
}

//==============================================================================
TEST (FourierCache, PreparingTwiceKeepsTheFirstKernel)
{
    auto& cache = threadCache();
    cache.prepareForward (10);
    cache.prepareInverse (10);
    const auto* forwardKernel = cache.forwardKernel (10).get();
    const auto* inverseKernel = cache.inverseKernel (10).get();

    cache.prepareForward (10);
    cache.prepareInverse (10);
    threadTransforms().prepareForward (10);

    ASSERT_NE (forwardKernel, nullptr);
    ASSERT_NE (inverseKernel, nullptr);
    EXPECT_EQ (cache.forwardKernel (10).get(), forwardKernel);
    EXPECT_EQ (cache.inverseKernel (10).get(), inverseKernel);
    // A use count of 1 means the cache entry is the kernel's only owner after the repeated
    // prepares and the threadTransforms call.
    EXPECT_EQ (cache.forwardKernel (10).use_count(), 1);
}

TEST (FourierCache, EachThreadCreatesItsOwnKernelsOnFirstUseWithEqualResults)
{
    constexpr int log2Length = 11;
    const auto x = randomSignal (std::size_t (1) << log2Length, 99);

    threadCache().prepareForward (log2Length);
    const auto* ownKernel = threadCache().forwardKernel (log2Length).get();
    const auto ownResult = forwardOf (log2Length, x);

    bool emptyBeforeUse = false;
    const void* otherKernel = nullptr;
    long otherUseCount = 0;
    std::vector<Complex> otherResult;

    // The first thread's kernel stays alive throughout, so equal addresses
    // would mean a shared kernel.
    std::thread other ([&]
                       {
        // A new thread has no kernel for this length until it first transforms.
        emptyBeforeUse = threadCache().forwardKernel (log2Length) == nullptr;
        otherResult = forwardOf (log2Length, x);
        otherKernel = threadCache().forwardKernel (log2Length).get();
        otherUseCount = threadCache().forwardKernel (log2Length).use_count(); });
    other.join();

    EXPECT_TRUE (emptyBeforeUse);
    ASSERT_NE (otherKernel, nullptr);
    EXPECT_NE (otherKernel, ownKernel);
    EXPECT_EQ (otherUseCount, 1);
    // Separate kernels must still give bit-identical results.
    EXPECT_EQ (otherResult, ownResult);
}

TEST (FourierCache, ConcurrentThreadsNeverShareAKernel)
{
    constexpr int log2Length = 8;
    const auto x = randomSignal (std::size_t (1) << log2Length, 5);
    const auto expected = forwardOf (log2Length, x);

    constexpr int threadCount = 4;
    std::vector<const void*> kernels (threadCount);
    std::vector<std::vector<Complex>> results (threadCount);
    std::vector<std::thread> threads;

    // Every thread keeps its kernel alive until all have looked at theirs.
    std::mutex mutex;
    std::condition_variable allDone;
    int done = 0;

    for (int t = 0; t < threadCount; ++t)
    {
        threads.emplace_back ([&, t]
                              {
            for (int repeat = 0; repeat < 50; ++repeat)
                results[std::size_t (t)] = forwardOf (log2Length, x);

            kernels[std::size_t (t)] = threadCache().forwardKernel (log2Length).get();

            std::unique_lock<std::mutex> lock (mutex);
            ++done;
            allDone.notify_all();
            // Each thread waits until all have recorded their kernel address, so no kernel is
            // freed and its address reused before the comparison; that reuse would make two
            // kernels look shared.
            allDone.wait (lock, [&] { return done == threadCount; }); });
    }

    for (auto& thread : threads)
        thread.join();

    // The main thread's kernel joins the list, so all five addresses must differ.
    kernels.push_back (threadCache().forwardKernel (log2Length).get());

    for (std::size_t a = 0; a < kernels.size(); ++a)
        for (std::size_t b = a + 1; b < kernels.size(); ++b)
            EXPECT_NE (kernels[a], kernels[b]);

    for (const auto& result : results)
        EXPECT_EQ (result, expected);
}

TEST (FourierCache, ARefusedLengthRaisesAndTouchesNothing)
{
    // A fresh thread starts with an empty cache, so the checks below are not affected by kernels
    // that other tests made on the main thread.
    std::thread other ([]
                       {
        auto& cache = threadCache();
        cache.prepareForward (4);
        const auto* kept = cache.forwardKernel (4).get();

        std::vector<float> real (8, 3.0f);
        std::vector<Complex> bins (8, Complex (3.0f, 3.0f));

        // -1 and 0 lie below the accepted log2 lengths of 1 to 16, and 17, 31 and 1000 above them.
        for (int log2Length : { -1, 0, 17, 31, 1000 })
        {
            SCOPED_TRACE (log2Length);
            EXPECT_THROW (cache.prepareForward (log2Length), std::out_of_range);
            EXPECT_THROW (cache.prepareInverse (log2Length), std::out_of_range);
            // std::as_const selects the const overload, giving the read-only view each call takes
            // as input.
            EXPECT_THROW (cache.forward (log2Length, realColumn (std::as_const (real)), complexColumn (bins)), std::out_of_range);
            EXPECT_THROW (cache.inverse (log2Length, realColumn (real), complexColumn (std::as_const (bins))), std::out_of_range);
        }

        for (auto x : real)
            EXPECT_EQ (x, 3.0f);
        for (auto x : bins)
            EXPECT_EQ (x, Complex (3.0f, 3.0f));

        // No kernel appeared, the one there stayed, and the mutex is free.
        for (int log2Length = 1; log2Length <= 16; ++log2Length)
        {
            EXPECT_EQ (cache.forwardKernel (log2Length) != nullptr, log2Length == 4);
            EXPECT_EQ (cache.inverseKernel (log2Length), nullptr);
        }

        EXPECT_EQ (cache.forwardKernel (4).get(), kept);
        // A valid prepare after the exceptions still creates a kernel, so the cache is still
        // usable.
        cache.prepareInverse (4);
        EXPECT_NE (cache.inverseKernel (4), nullptr); });
    other.join();
}

TEST (FourierCache, AViewWithoutColumnsStillCreatesTheKernel)
{
    std::thread other ([]
                       {
        auto& cache = threadCache();
        float real = 1.0f;
        Complex bin (1.0f, 1.0f);

        // Zero columns, at length 2^7 = 128 with 65 bins: no data is read or written, yet both
        // kernels are created.
        cache.forward (7, ArrayView<const float> { &real, 128, 0, 128 }, { &bin, 65, 0, 65 });
        cache.inverse (7, { &real, 128, 0, 128 }, ArrayView<const Complex> { &bin, 65, 0, 65 });

        EXPECT_NE (cache.forwardKernel (7), nullptr);
        EXPECT_NE (cache.inverseKernel (7), nullptr);
        EXPECT_EQ (real, 1.0f);
        EXPECT_EQ (bin, Complex (1.0f, 1.0f)); });
    other.join();
}

//==============================================================================
namespace
{
// A back end whose kernel creation fails a set number of times.
struct FlakyBackend
{
    // Both counters are shared by the forward and inverse kernels; each test that uses them must
    // reset them.
    static inline int failuresLeft = 0;
    static inline int created = 0;

    template <int Inverse>
    struct Kernel
    {
        explicit Kernel (int)
        {
            if (failuresLeft > 0)
            {
                --failuresLeft;
                throw std::bad_alloc();
            }
            ++created;
        }
    };

    // The stub writes one known value into the first output element, so a test can see whether a
    // transform ran.
    static void forward (const Kernel<0>&, const float*, Complex* complex) noexcept { complex[0] = Complex (1.0f, 0.0f); }
    static void inverse (const Kernel<1>&, const Complex*, float* real) noexcept { real[0] = 1.0f; }
};
} // namespace

TEST (FourierCache, AKernelThatCannotBeMadeLeavesTheEntryEmptyAndTheCacheUsable)
{
    Stretch::Fourier::Cache<FlakyBackend, 4> cache;
    FlakyBackend::failuresLeft = 2;
    FlakyBackend::created = 0;

    float real = 0.0f;
    Complex bin;

    // The first failure comes through prepare and the second through forward; the third creation
    // succeeds, so created ends at 1.
    EXPECT_THROW (cache.prepareForward (3), std::bad_alloc);
    EXPECT_EQ (cache.forwardKernel (3), nullptr);

    EXPECT_THROW (cache.forward (3, ArrayView<const float> { &real, 8, 1, 8 }, { &bin, 5, 1, 5 }), std::bad_alloc);
    EXPECT_EQ (cache.forwardKernel (3), nullptr);
    // The failed forward left the output bin at its zero value.
    EXPECT_EQ (bin, Complex());

    // The mutex was released both times: the next attempt succeeds.
    cache.forward (3, ArrayView<const float> { &real, 8, 1, 8 }, { &bin, 5, 1, 5 });
    EXPECT_NE (cache.forwardKernel (3), nullptr);
    EXPECT_EQ (bin, Complex (1.0f, 0.0f));
    EXPECT_EQ (FlakyBackend::created, 1);
}

TEST (FourierCache, KissFftGivingNoConfigurationRaisesOutOfMemory)
{
    // KissFFT makes no real-transform configuration for an odd length (and
    // says so on the standard error).
    EXPECT_THROW (Stretch::Fourier::Kiss::Kernel<0> (0), std::bad_alloc);
    EXPECT_THROW (Stretch::Fourier::Kiss::Kernel<1> (0), std::bad_alloc);
    EXPECT_THROW (Stretch::Fourier::Kiss::Kernel<0> (-1), std::out_of_range);
    EXPECT_THROW (Stretch::Fourier::Kiss::Kernel<0> (31), std::out_of_range);
}
