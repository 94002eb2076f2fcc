#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <type_traits>

namespace Stretch
{
/** Element types of the engine's arrays. `Complex` is laid out real part
        first, as KissFFT reads and writes it. Phases are 65,536 units per turn
        and wrap on overflow.
    */
using Complex = std::complex<float>;
using Phase = std::int16_t;

//==============================================================================
/** Raw allocation, one routine per element type.

        A count of 0 returns nullptr and raises nothing. A count above the
        type's limit, or a failing malloc, raises std::bad_alloc. Blocks are
        released with std::free. Contents are uninitialised.

        Any thread; not real-time safe.
    */
float* allocateSamples (std::size_t count);
Complex* allocateComplex (std::size_t count);
Phase* allocatePhases (std::size_t count);

/** Largest counts the routines above accept. */
constexpr std::size_t maxSampleCount = (std::size_t (1) << 62) - 1;
constexpr std::size_t maxComplexCount = (std::size_t (1) << 61) - 1;
constexpr std::size_t maxPhaseCount = (std::size_t (1) << 63) - 1;

template <typename T>
T* allocateElements (std::size_t count);

template <>
inline float* allocateElements<float> (std::size_t count)
{
    return allocateSamples (count);
}
template <>
inline Complex* allocateElements<Complex> (std::size_t count)
{
    return allocateComplex (count);
}
template <>
inline Phase* allocateElements<Phase> (std::size_t count)
{
    return allocatePhases (count);
}

//==============================================================================
/** A non-owning view of a two-dimensional block: element (row j, column i)
        lies at data[i * stride + j]. One column per channel; rows are frames or
        bins.
    */
template <typename T>
struct ArrayView
{
    T* data = nullptr;
    std::ptrdiff_t rows = 0;
    std::ptrdiff_t columns = 0;
    std::ptrdiff_t stride = 0;

    T* column (std::ptrdiff_t i) const noexcept { return data + i * stride; }

    /** The same view, read only. */
    template <typename U = T, typename = std::enable_if_t<! std::is_const_v<U>>>
    operator ArrayView<const U>() const noexcept
    {
        return { data, rows, columns, stride };
    }
};

//==============================================================================
/** Owning one-dimensional array: one malloc block, uninitialised. */
template <typename T>
class Array
{
public:
    Array() = default;
    explicit Array (std::size_t initialCount) : elements (allocateElements<T> (initialCount)), count (initialCount) {}
    ~Array() { std::free (elements); }

    Array (Array&& other) noexcept : elements (other.elements), count (other.count)
    {
        other.elements = nullptr;
        other.count = 0;
    }

    Array& operator= (Array&& other) noexcept
    {
        if (this != &other)
        {
            std::free (elements);
            elements = other.elements;
            count = other.count;
            other.elements = nullptr;
            other.count = 0;
        }
        return *this;
    }

    Array (const Array&) = delete;
    Array& operator= (const Array&) = delete;

    /** A different count releases the block and takes a new, uninitialised
            one; the same count keeps the block and its contents. */
    void resize (std::size_t newCount)
    {
        if (newCount == count)
            return;
        T* fresh = allocateElements<T> (newCount);
        std::free (elements);
        elements = fresh;
        count = newCount;
    }

    T* data() noexcept { return elements; }
    const T* data() const noexcept { return elements; }
    std::size_t size() const noexcept { return count; }
    T& operator[] (std::size_t i) noexcept { return elements[i]; }
    const T& operator[] (std::size_t i) const noexcept { return elements[i]; }

private:
    T* elements = nullptr;
    std::size_t count = 0;
};

//==============================================================================
/** Owning two-dimensional array stored column after column, so the column
        stride equals rows. Uninitialised.

        Raises std::bad_alloc before allocating when rows * columns would not
        fit in 2^63 - 1 elements.
    */
template <typename T>
class Array2D
{
public:
    Array2D() = default;
    Array2D (std::size_t rows, std::size_t columns) { resize (rows, columns); }

    void resize (std::size_t rowCount, std::size_t columnCount);

    T* data() noexcept { return storage.data(); }
    const T* data() const noexcept { return storage.data(); }
    std::size_t rows() const noexcept { return rowCount; }
    std::size_t columns() const noexcept { return columnCount; }

    T* column (std::size_t i) noexcept { return storage.data() + i * rowCount; }
    const T* column (std::size_t i) const noexcept { return storage.data() + i * rowCount; }

    ArrayView<T> view() noexcept
    {
        return { storage.data(), std::ptrdiff_t (rowCount), std::ptrdiff_t (columnCount), std::ptrdiff_t (rowCount) };
    }

    ArrayView<const T> view() const noexcept
    {
        return { storage.data(), std::ptrdiff_t (rowCount), std::ptrdiff_t (columnCount), std::ptrdiff_t (rowCount) };
    }

private:
    Array<T> storage;
    std::size_t rowCount = 0, columnCount = 0;
};

template <typename T>
void Array2D<T>::resize (std::size_t newRows, std::size_t newColumns)
{
    constexpr std::size_t limit = (std::size_t (1) << 63) - 1;
    if (newColumns != 0 && newRows > limit / newColumns)
        throw std::bad_alloc();

    const auto product = newRows * newColumns;
    storage.resize (product >= 1 ? product : 0);
    rowCount = newRows;
    columnCount = newColumns;
}

//==============================================================================
/** Fills [from, to) of a complex array with one value. */
void fillComplex (Complex* data, std::size_t from, std::size_t to, Complex value) noexcept;

/** Builds a zero-phase window of L = 2^log2Length floats from a short
        cosine series, by an inverse transform on the calling thread's
        transform set: index 0 is the centre, W[n] = W[L - n]. With
        coefficients {c0, c1}: W[n] = gain c0 + 2 gain c1 cos (2 pi n / L).

        Allocates and transforms; not real-time safe. Raises std::bad_alloc,
        std::out_of_range for a log2Length outside the transforms' 1 ... 16,
        and std::length_error for more coefficients than the L/2 + 1 bins.
    */
Array<float> makeWindow (int log2Length, float gain, std::initializer_list<float> coefficients);

/** dst(j, i) = src(j, i) * window[j] over the destination's shape, which
        the source and window must cover. Real-time safe. */
void windowWrite (const float* window, ArrayView<const float> source, ArrayView<float> destination) noexcept;

/** dst(j, i) = dst(j, i) + src(j, i) * window[j] over the destination's shape;
        the product is rounded to float before the addition. Real-time safe. */
void windowAccumulate (const float* window, ArrayView<const float> source, ArrayView<float> destination) noexcept;
} // namespace Stretch
