/*
 * Provides the engine's raw allocation routines, each capped by a per-type element limit, and its
 * window helpers. makeWindow builds a window by running an inverse transform over a few real
 * cosine coefficients. windowWrite and windowAccumulate then apply such a window down every column
 * of a view.
 */
#include "Arrays.h"

#include "Fourier.h"

#include <stdexcept>

namespace Stretch
{
namespace
{
    // The limit is checked before the multiplication so that count × sizeof(T) cannot overflow.
    // Examples: 4 bytes × (2^62 − 1) for floats and 8 bytes × (2^61 − 1) for Complex. A count of 0
    // never reaches malloc.
    template <typename T>
    T* allocateBlock (std::size_t count, std::size_t limit)
    {
        if (count == 0)
            return nullptr;

        if (count > limit)
            throw std::bad_alloc();

        auto* block = static_cast<T*> (std::malloc (count * sizeof (T)));

        if (block == nullptr)
            throw std::bad_alloc();

        return block;
    }
} // namespace

float* allocateSamples (std::size_t count)
{
    return allocateBlock<float> (count, maxSampleCount);
}

Complex* allocateComplex (std::size_t count)
{
    return allocateBlock<Complex> (count, maxComplexCount);
}

Phase* allocatePhases (std::size_t count)
{
    return allocateBlock<Phase> (count, maxPhaseCount);
}

//==============================================================================
void fillComplex (Complex* data, std::size_t from, std::size_t to, Complex value) noexcept
{
    for (auto i = from; i < to; ++i)
        data[i] = value;
}

Array<float> makeWindow (int log2Length, float gain, std::initializer_list<float> coefficients)
{
    // Refuses a length the transforms cannot do before anything is sized from it.
    auto& transforms = Fourier::threadTransforms();
    transforms.prepareInverse (log2Length);

    const auto length = std::size_t (1) << log2Length;
    const auto binCount = length / 2 + 1;

    // Each coefficient fills one bin, so more coefficients than L/2 + 1 bins cannot be placed.
    if (coefficients.size() > binCount)
        throw std::length_error ("more window coefficients than bins");

    Array<Complex> halfSpectrum (binCount);

    // Bin k gets gain × c_k with no imaginary part, and the bins after the last coefficient are
    // zeroed. With gain g and {1, 0.5}, bin 0 is g, bin 1 is 0.5g and every other bin is 0.
    std::size_t k = 0;
    for (auto c : coefficients)
        halfSpectrum[k++] = Complex (gain * c, 0.0f);

    fillComplex (halfSpectrum.data(), k, binCount, Complex (0.0f, 0.0f));

    Array<float> window (length);

    // The window is a single column of length L, and the half spectrum is a single column of L/2 +
    // 1 bins.
    transforms.inverse (log2Length,
                        { window.data(), std::ptrdiff_t (length), 1, std::ptrdiff_t (length) },
                        ArrayView<const Complex> { halfSpectrum.data(), std::ptrdiff_t (binCount), 1, std::ptrdiff_t (binCount) });
    return window;
}

//==============================================================================
void windowWrite (const float* window, ArrayView<const float> source, ArrayView<float> destination) noexcept
{
    // The loops follow the destination's shape. The source may have a different stride, and the
    // same window row applies to every column.
    for (std::ptrdiff_t i = 0; i < destination.columns; ++i)
    {
        const auto* in = source.column (i);
        auto* out = destination.column (i);

        for (std::ptrdiff_t j = 0; j < destination.rows; ++j)
            out[j] = in[j] * window[j];
    }
}

void windowAccumulate (const float* window, ArrayView<const float> source, ArrayView<float> destination) noexcept
{
    for (std::ptrdiff_t i = 0; i < destination.columns; ++i)
    {
        const auto* in = source.column (i);
        auto* out = destination.column (i);

        for (std::ptrdiff_t j = 0; j < destination.rows; ++j)
        {
            const float product = in[j] * window[j];
            out[j] += product;
        }
    }
}
} // namespace Stretch
