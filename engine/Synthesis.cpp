#include "Fourier.h"
#include "GrainEngineImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Stretch
{
namespace
{
    // Phase arithmetic wraps modulo 2^32 (intermediates) or 2^16 (phases).
    // It is done in unsigned types and reinterpreted, never through signed
    // overflow.
    std::int32_t asSigned (std::uint32_t v) noexcept
    {
        std::int32_t result;
        std::memcpy (&result, &v, sizeof (result));
        return result;
    }

    Phase asPhase (std::uint32_t v) noexcept
    {
        const auto bits = static_cast<std::uint16_t> (v);
        Phase result;
        std::memcpy (&result, &bits, sizeof (result));
        return result;
    }

    std::uint32_t bits (std::int32_t v) noexcept { return static_cast<std::uint32_t> (v); }

    /** Floor division by 2^shift, also for negative values. */
    std::int32_t floorShift (std::int32_t v, int shift) noexcept
    {
        return v >= 0 ? v >> shift : ~(~v >> shift);
    }

    /** 2 pi / 65536 in single precision (bit pattern 0x38C90FDB). */
    float radiansPerUnit() noexcept
    {
        const std::uint32_t pattern = 0x38C90FDBu;
        float value;
        std::memcpy (&value, &pattern, sizeof (value));
        return value;
    }

    /** One direction variant: the signs with which the current (cp) and
        previous (pp) peak phases enter each delta. */
    template <int currentSign, int previousSign>
    void partialDeltas (int log2SynthesisHop, Grain& current, const Grain& previous) noexcept
    {
        const std::int32_t h = current.integerHop;
        const std::int32_t twoH = asSigned (2u * bits (h));
        const std::uint32_t magnitude = h < 0 ? 0u - bits (h) : bits (h);

        // m = 2^(16 + s) / (2h), rounded half away from zero, with the sign of h.
        const std::int32_t m = twoH == 0 ? 0 : asSigned ((std::uint32_t (65536) << log2SynthesisHop) + magnitude) / twoH;
        const std::uint32_t g = bits (h) << (29 - log2SynthesisHop);

        const Phase* cpOf = current.phase.data();
        const Phase* ppOf = previous.phase.data();
        const Phase* previousRotation = previous.rotation.data();
        const Phase* rotation = current.rotation.data();
        Phase* delta = current.delta.data();

        std::size_t i = 0;
        for (const auto& partial : current.partials)
        {
            const auto b = static_cast<std::uint32_t> (partial.peak);
            const std::int32_t cp = cpOf[partial.peak];
            const std::int32_t pp = ppOf[partial.peak];

            const std::uint32_t x = bits (cp) * 65536u - bits (pp) * 65536u - b * g;
            const std::int32_t t = floorShift (asSigned (x), 15);
            const std::uint32_t y = bits (t) * bits (m) + (b << 29);
            const std::uint32_t a = y >> 16;

            delta[i++] = asPhase (a + bits (previousRotation[partial.peak]) + bits (currentSign * cp)
                                  + bits (previousSign * pp) - bits (rotation[partial.peak]));
        }
    }

    using PartialDeltas = void (*) (int, Grain&, const Grain&) noexcept;
} // namespace

//==============================================================================
int rotationCoefficient (float hopRatio) noexcept
{
    const float q = 256.0f / -(std::abs (hopRatio) + 1e-20f);
    const float k = std::round (q);

    // Below the clamp, and for a ratio that is not a number, the slope
    // factor is the most negative one.
    return k >= -32768.0f ? static_cast<int> (k) : -32768;
}

void integrateRotation (int k, int count, Phase* rotation, const Phase* phase) noexcept
{
    rotation[0] = 0;

    const auto factor = static_cast<std::uint32_t> (k);
    for (int i = 1; i < count; ++i)
    {
        const Phase d = asPhase (bits (phase[i - 1]) - bits (phase[i]));
        const std::int32_t scaled = floorShift (asSigned (bits (d) * factor), 8);
        rotation[i] = asPhase (bits (rotation[i - 1]) + bits (d) + bits (scaled));
    }
}

void computePartialDeltas (int log2SynthesisHop, Grain& current, const Grain& previous) noexcept
{
    // Index: bit 1 for a previous grain that runs backwards, bit 0 for a
    // current one. Backwards grains were conjugated, so their phases enter
    // negated.
    static constexpr PartialDeltas variants[4] = {
        partialDeltas<-1, 1>,
        partialDeltas<1, 1>,
        partialDeltas<-1, -1>,
        partialDeltas<1, -1>,
    };

    const int index = 2 * (previous.integerHop < 0 ? 1 : 0) + (current.integerHop < 0 ? 1 : 0);
    variants[index](log2SynthesisHop, current, previous);
}

void updateRotation (int log2SynthesisHop, Grain& current, const Grain& previous) noexcept
{
    const int n = current.binCount;
    const int half = 1 << (current.log2Length - 1);
    Phase* rotation = current.rotation.data();
    Phase* delta = current.delta.data();

    integrateRotation (rotationCoefficient (static_cast<float> (current.hopRatio)), n, rotation, current.phase.data());

    // The next grain reads these rotations at its own peaks, which may lie
    // above this grain's bin count: keep them defined.
    std::fill (rotation + n, rotation + half + 1, Phase (0));

    if (current.continuous)
    {
        computePartialDeltas (log2SynthesisHop, current, previous);
    }
    else
    {
        std::size_t i = 0;
        for (const auto& partial : current.partials)
            delta[i++] = asPhase (0u - bits (rotation[partial.peak]));
    }

    // Each partial moves its bins as a whole; a partial whose range is
    // already used up still moves the one bin after it.
    std::ptrdiff_t j = 0;
    std::size_t i = 0;
    for (const auto& partial : current.partials)
    {
        const auto shift = bits (delta[i++]);
        const auto end = std::max (std::ptrdiff_t (partial.end), j + 1);
        for (; j < end; ++j)
            rotation[j] = asPhase (bits (rotation[j]) + shift);
    }

    rotation[half] = rotation[half - 1];
}

const float* rotationPhasors()
{
    // Every rotation's cos and sin, evaluated exactly as the rotation itself
    // would be, so a look-up replaces a sincosf per bin without changing a bit.
    static const std::vector<float> table = []
    {
        const float unit = radiansPerUnit();
        std::vector<float> values (2 * 65536);

        for (int r = -32768; r < 32768; ++r)
        {
            const float theta = static_cast<float> (r) * unit;
            const auto index = 2 * static_cast<std::size_t> (static_cast<std::uint16_t> (r));
            values[index] = std::cos (theta);
            values[index + 1] = std::sin (theta);
        }

        return values;
    }();

    return table.data();
}

void rotateSpectrum (ArrayView<Complex> spectrum, int n, const Phase* rotation, Complex* phasors, bool reversed) noexcept
{
    const float* table = rotationPhasors();
    auto* e = reinterpret_cast<float*> (phasors);

    for (int j = 0; j < n; ++j)
    {
        const auto index = 2 * static_cast<std::size_t> (static_cast<std::uint16_t> (rotation[j]));
        e[2 * j] = table[index];
        e[2 * j + 1] = table[index + 1];
    }

    // A grain that runs backwards is conjugated before it is rotated.
    const float sign = reversed ? -1.0f : 1.0f;

    for (std::ptrdiff_t c = 0; c < spectrum.columns; ++c)
    {
        auto* x = reinterpret_cast<float*> (spectrum.column (c));
        for (int j = 0; j < n; ++j)
        {
            const float er = e[2 * j];
            const float ei = e[2 * j + 1];
            const float xr = x[2 * j];
            const float xi = sign * x[2 * j + 1];
            x[2 * j] = er * xr - ei * xi;
            x[2 * j + 1] = er * xi + ei * xr;
        }
    }
}

//==============================================================================
void GrainEngine::Implementation::synthesiseGrain (OutputBlock& out)
{
    Grain& current = *grains[3];
    const Grain& previous = *grains[2];

    if (! std::isnan (current.request.position))
    {
        updateRotation (log2SynthesisHop, current, previous);
        rotateSpectrum (current.spectrum.view(), current.binCount, current.rotation.data(), phasors.data(), current.integerHop < 0);
        Fourier::threadTransforms().inverse (current.log2Length, output.timeBuffer.view(), current.spectrum.view());
    }

    overlapAdd (output, log2SynthesisHop, grains, output.synthesisWindow.data());
    fillMargins (grains[0]->outputSegment, grains[1]->outputSegment);

    const auto produced = produceOutput (grains[0]->outputSegment,
                                         output.readPosition,
                                         { grains[1]->resampler, grains[1]->resampleRatio },
                                         { grains[2]->resampler, grains[2]->resampleRatio },
                                         output.outputBuffer.view());

    out.data = produced.data;
    out.frameCount = produced.frameCount;
    out.channelStride = produced.channelStride;
    out.requests[0] = &grains[1]->request;
    out.requests[1] = &grains[2]->request;

    // The read position left over is in synthesis frames of the segment that
    // starts at grain 2's centre, which the resampler reads at grain 2's ratio.
    const bool resampled = grains[1]->resampler != nullptr || grains[2]->resampler != nullptr;
    const float endRatio = grains[2]->resampler != nullptr ? grains[2]->resampleRatio : 1.0f;
    out.endOffset = resampled ? double (output.readPosition) / double (endRatio) : 0.0;
}
} // namespace Stretch
