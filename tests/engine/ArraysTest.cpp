/*
 * Tests the engine's allocation helpers, the Array and Array2D containers, window construction and
 * the windowWrite and windowAccumulate kernels. The allocators return null for a count of 0 and
 * throw bad_alloc above each element type's limit. Array2D keeps its rows and columns with a
 * column stride equal to the row count, and keeps its block when a resize leaves the element count
 * the same. makeWindow and the analysis window of AnalysisStage are checked against raised cosine
 * formulas. WindowFixture lays out two strided columns with guard rows, to show that the window
 * kernels touch only the rows in view.
 */
#include "Arrays.h"
#include "GrainEngineImpl.h"

#include "../common/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{
using namespace Stretch;

using TestSignals::twoPi;
// A size_t 1, so shifts such as one << 62 are done in 64 bits.
constexpr std::size_t one = 1;
} // namespace

//==============================================================================
TEST (EngineArrays, AllocationRespectsCountsAndLimits)
{
    EXPECT_EQ (allocateSamples (0), nullptr);
    EXPECT_EQ (allocateComplex (0), nullptr);
    EXPECT_EQ (allocatePhases (0), nullptr);

    // Above the limit: refused before malloc is asked.
    EXPECT_THROW (allocateSamples (maxSampleCount + 1), std::bad_alloc);
    EXPECT_THROW (allocateComplex (maxComplexCount + 1), std::bad_alloc);
    EXPECT_THROW (allocatePhases (maxPhaseCount + 1), std::bad_alloc);
    // The largest size_t is refused by the count check as well.
    EXPECT_THROW (allocateSamples (~std::size_t (0)), std::bad_alloc);

#if ! defined(__SANITIZE_ADDRESS__) // its allocator reports such requests instead of failing them
    // At the limit: malloc itself fails.
    EXPECT_THROW (allocateSamples (maxSampleCount), std::bad_alloc);
    EXPECT_THROW (allocateComplex (maxComplexCount), std::bad_alloc);
    EXPECT_THROW (allocatePhases (maxPhaseCount), std::bad_alloc);
#endif

    auto* block = allocateComplex (3);
    ASSERT_NE (block, nullptr);
    // The block is released with std::free, as a malloc block.
    std::free (block);
}

TEST (EngineArrays, TwoDimensionalArraysRecordTheirShapeAndRefuseOverflow)
{
    struct Case
    {
        std::size_t rows, columns;
        bool hasBlock;
    };

    // An empty array in either dimension has no block, yet still records its shape.
    for (const auto& c : { Case { 0, 5, false }, Case { 5, 0, false }, Case { 0, 0, false }, Case { 3, 2, true } })
    {
        Array2D<float> array (c.rows, c.columns);
        EXPECT_EQ (array.rows(), c.rows);
        EXPECT_EQ (array.columns(), c.columns);
        EXPECT_EQ (array.data() != nullptr, c.hasBlock);
        // The column stride equals the row count even when there is no block.
        EXPECT_EQ (array.view().stride, std::ptrdiff_t (c.rows));
    }

    // rows x columns beyond 2^63 - 1, then beyond each element type's limit.
    EXPECT_THROW (Array2D<float> (one << 62, 4), std::bad_alloc);
    EXPECT_THROW (Array2D<Phase> (one << 61, 4), std::bad_alloc);
    EXPECT_THROW (Array2D<float> (one << 60, 4), std::bad_alloc);
    EXPECT_THROW (Array2D<Complex> (one << 59, 4), std::bad_alloc);
    EXPECT_THROW (Array<float> (maxSampleCount + 1), std::bad_alloc);
}

TEST (EngineArrays, ResizingToTheSameCountKeepsTheBlockAndItsContents)
{
    Array2D<float> array (4, 2);
    for (std::size_t i = 0; i < 8; ++i)
        array.data()[i] = float (i);

    const auto* block = array.data();
    // 4 × 2 and 2 × 4 both hold 8 elements, so the block and its contents stay as they are.
    // Resizing to zero rows then leaves no block.
    array.resize (2, 4);

    EXPECT_EQ (array.data(), block);
    EXPECT_EQ (array.rows(), 2u);
    EXPECT_EQ (array.columns(), 4u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ (array.data()[i], float (i));

    array.resize (0, 4);
    EXPECT_EQ (array.data(), nullptr);
}

//==============================================================================
TEST (EngineWindows, HannWindowOfLength128)
{
    // 2^7 = 128 points. The expected values 0.25 (1 + cos (2πn / 128)) give 0.5 at n = 0, 0.25 a
    // quarter of the way round where the cosine is 0, and 0 at the middle.
    const auto w = makeWindow (7, 0.25f, { 1.0f, 0.5f });
    ASSERT_EQ (w.size(), 128u);

    EXPECT_NEAR (w[0], 0.5f, 1e-7f);
    EXPECT_NEAR (w[32], 0.25f, 1e-7f);
    EXPECT_NEAR (w[96], 0.25f, 1e-7f);
    EXPECT_NEAR (w[64], 0.0f, 1e-7f);

    for (std::size_t n = 0; n < 128; ++n)
        EXPECT_NEAR (w[n], 0.25 * (1.0 + std::cos (twoPi * double (n) / 128.0)), 1e-7) << n;
}

TEST (EngineWindows, TheAnalysisStageWindowsAGrainWithAZeroPhaseHannOfConstantSum)
{
    // Scaled by 1 / N, so that a steady tone measures the same energies
    // whatever the grain size.
    double firstSum = 0.0;

    for (int log2Hop : { 5, 9, 12 })
    {
        SCOPED_TRACE (log2Hop);
        const AnalysisStage stage (log2Hop, 1);
        const auto& w = stage.analysisWindow;
        // The grain lengths are 256, 4096 and 32768.
        const auto n = std::size_t (8) << log2Hop;
        ASSERT_EQ (w.size(), n);

        const double peak = w[0];
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            // The tolerance scales with the peak, because the peak shrinks as n grows.
            ASSERT_NEAR (w[i], 0.5 * peak * (1.0 + std::cos (twoPi * double (i) / double (n))), peak * 1e-6) << i;
            sum += w[i];
        }

        // The cosine terms cancel over a full period, so the sum is n × peak / 2. A constant sum
        // therefore means the peak falls as 1 / n, and the first length sets the reference.
        if (firstSum == 0.0)
            firstSum = sum;

        EXPECT_GT (sum, 0.0);
        EXPECT_NEAR (sum, firstSum, firstSum * 1e-6);
    }
}

TEST (EngineWindows, TheFourSynthesisWindowSegmentsSumToOne)
{
    for (int log2Hop : { 5, 9, 12 })
    {
        SCOPED_TRACE (log2Hop);
        const auto hop = std::size_t (1) << log2Hop;
        // Four hops' worth of points, scaled by 0.25: at each offset j the four samples take
        // cosines a quarter period apart, which cancel, leaving 4 × 0.25 = 1.
        const auto w = makeWindow (log2Hop + 2, 0.25f, { 1.0f, 0.5f });

        for (std::size_t j = 0; j < hop; ++j)
            EXPECT_NEAR (w[j] + w[hop + j] + w[2 * hop + j] + w[3 * hop + j], 1.0f, 1e-6f) << j;
    }
}

TEST (EngineWindows, UnusableRequestsAreRefused)
{
    // Log2 lengths 17 and 0 are refused as out of range, and a third coefficient is refused with
    // length_error.
    EXPECT_THROW (makeWindow (17, 1.0f, { 1.0f, 0.5f }), std::out_of_range);
    EXPECT_THROW (makeWindow (0, 1.0f, { 1.0f }), std::out_of_range);
    EXPECT_THROW (makeWindow (1, 1.0f, { 1.0f, 0.5f, 0.25f }), std::length_error);
}

//==============================================================================
namespace
{
// Two channel columns of five rows, with two guard rows after each column.
struct WindowFixture : ::testing::Test
{
    // Each column has 5 viewed rows, and the stride of 7 adds 2 guard rows after them.
    static constexpr std::ptrdiff_t rows = 5, columns = 2, stride = 7;
    static constexpr float guard = -99.0f;

    std::vector<float> window { 0.5f, 0.25f, 3.0f, -1.0f, 0.1f };
    std::vector<float> source = std::vector<float> (stride * columns);
    // written starts entirely at the guard value; the constructor sets only the viewed rows of
    // accumulated to zero.
    std::vector<float> written = std::vector<float> (stride * columns, guard);
    std::vector<float> accumulated = std::vector<float> (stride * columns, guard);

    WindowFixture()
    {
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = 0.3f * float (i) - 1.7f;

        for (std::ptrdiff_t i = 0; i < columns; ++i)
            for (std::ptrdiff_t j = 0; j < rows; ++j)
                accumulated[std::size_t (i * stride + j)] = 0.0f;
    }

    ArrayView<const float> sourceView() const { return { source.data(), rows, columns, stride }; }
    static ArrayView<float> viewOf (std::vector<float>& data, std::ptrdiff_t r, std::ptrdiff_t c) { return { data.data(), r, c, stride }; }
};
} // namespace

TEST_F (WindowFixture, AccumulatingIntoZerosEqualsWriting)
{
    windowWrite (window.data(), sourceView(), viewOf (written, rows, columns));
    windowAccumulate (window.data(), sourceView(), viewOf (accumulated, rows, columns));

    // Adding each product to an exact zero gives the product itself, so whole vectors, guard rows
    // included, compare equal.
    EXPECT_EQ (accumulated, written);

    for (std::ptrdiff_t i = 0; i < columns; ++i)
    {
        for (std::ptrdiff_t j = 0; j < rows; ++j)
            EXPECT_EQ (written[std::size_t (i * stride + j)], source[std::size_t (i * stride + j)] * window[std::size_t (j)]);

        for (std::ptrdiff_t j = rows; j < stride; ++j)
            EXPECT_EQ (written[std::size_t (i * stride + j)], guard);
    }

    // A second accumulation adds the rounded product.
    windowAccumulate (window.data(), sourceView(), viewOf (accumulated, rows, columns));
    for (std::ptrdiff_t i = 0; i < columns; ++i)
        for (std::ptrdiff_t j = 0; j < rows; ++j)
        {
            const float product = source[std::size_t (i * stride + j)] * window[std::size_t (j)];
            // Adding the same rounded product twice gives exactly product + product, so the
            // comparison needs no tolerance.
            EXPECT_EQ (accumulated[std::size_t (i * stride + j)], product + product);
        }
}

TEST_F (WindowFixture, EmptyDestinationsAreLeftUntouched)
{
    const auto before = written;

    // Views with zero rows, zero columns or both must leave every element, guard rows included,
    // unchanged.
    for (auto shape : { std::pair<std::ptrdiff_t, std::ptrdiff_t> { 0, columns }, { rows, 0 }, { 0, 0 } })
    {
        windowWrite (window.data(), sourceView(), viewOf (written, shape.first, shape.second));
        windowAccumulate (window.data(), sourceView(), viewOf (written, shape.first, shape.second));
        EXPECT_EQ (written, before);
    }
}
