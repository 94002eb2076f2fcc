#include "Fourier.h"
#include "GrainEngineImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Stretch
{
namespace
{
    /** The low 16 bits of v as a signed phase. */
    Phase lowBitsAsPhase (std::int32_t v) noexcept
    {
        const auto bits = static_cast<std::uint16_t> (static_cast<std::uint32_t> (v));
        Phase result;
        std::memcpy (&result, &bits, sizeof (result));
        return result;
    }
} // namespace

//==============================================================================
AnalysisStage::AnalysisStage (int log2SynthesisHop, int channelCount)
    : analysisWindow (makeWindow (log2SynthesisHop + 3,
                                  0.54088366f / static_cast<float> (8 << log2SynthesisHop),
                                  { 1.0f, 0.5f })),
      analysisBuffer (std::size_t (8) << log2SynthesisHop, static_cast<std::size_t> (channelCount))
{
    std::fill_n (analysisBuffer.data(), analysisBuffer.rows() * analysisBuffer.columns(), 0.0f);
    Fourier::threadTransforms().prepareForward (log2SynthesisHop + 3);
}

void AnalysisStage::applyWindow (ArrayView<const float> input) noexcept
{
    const auto n = static_cast<std::ptrdiff_t> (analysisBuffer.rows());
    const auto half = n / 2;
    const auto columns = static_cast<std::ptrdiff_t> (analysisBuffer.columns());
    const float* w = analysisWindow.data();

    // Half-swap while windowing, so that the grain's centre lands at index 0
    // with the window's peak.
    windowWrite (w, { input.data + half, half, columns, input.stride }, { analysisBuffer.data(), half, columns, n });
    windowWrite (w + half, { input.data, half, columns, input.stride }, { analysisBuffer.data() + half, half, columns, n });
}

//==============================================================================
void GrainEngine::Implementation::analyseGrain (const float* data, std::ptrdiff_t channelStride)
{
    Grain& g = *grains[3];
    const Grain& p = *grains[2];

    g.binCount = 0;

    if (std::isnan (g.request.position))
        return;

    const auto rows = static_cast<std::ptrdiff_t> (g.inputRange.end - g.inputRange.begin);
    const auto stride = (channelStride == 0 || channelCount == 1) ? rows : channelStride;
    analysis.applyWindow ({ data, rows, channelCount, stride });

    const auto spectrum = g.spectrum.view();
    Fourier::threadTransforms().forward (g.log2Length, analysis.analysisBuffer.view(), spectrum);

    // Bins above what the output resampling keeps are cleared. A ratio that
    // is not finite and positive still leaves at least two bins, so the
    // partial walk always has its sentinels in range.
    const int half = 1 << (g.log2Length - 1);
    const float bound = std::ceil (static_cast<float> (half) / g.resampleRatio);
    int limit = half;
    if (bound < 1.0f)
        limit = 1;
    else if (bound < static_cast<float> (half))
        limit = static_cast<int> (bound);

    g.binCount = limit + 1;

    for (std::ptrdiff_t c = 0; c < spectrum.columns; ++c)
        std::fill (spectrum.column (c) + limit + 1, spectrum.column (c) + half + 1, Complex {});

    const int n = g.binCount;
    float* energy = g.energy.data();
    Phase* phase = g.phase.data();
    const auto* bins = reinterpret_cast<const float*> (spectrum.data);
    const auto columnFloats = 2 * spectrum.stride;

    for (int i = 0; i < n; ++i)
    {
        float x = bins[2 * i];
        float y = bins[2 * i + 1];
        for (std::ptrdiff_t c = 1; c < spectrum.columns; ++c)
        {
            x += bins[c * columnFloats + 2 * i];
            y += bins[c * columnFloats + 2 * i + 1];
        }

        energy[i] = x * x + y * y;

        const float angle = std::atan2 (y, x);
        phase[i] = std::isnan (angle) ? Phase (0) : lowBitsAsPhase (static_cast<std::int32_t> (angle * 10430.378f));
    }

    // The next grain reads this grain's energies and phases at its own
    // peaks, which may lie above this grain's bin count: keep them defined.
    std::fill (energy + n, energy + half + 1, 0.0f);
    std::fill (phase + n, phase + half + 1, Phase (0));

    findPartials (g.partials, n, energy);

    if (g.continuous)
        mergeTransients (g.partials, energy, p.energy.data());
}

//==============================================================================
void findPartials (std::vector<Partial>& partials, int n, float* energy) noexcept
{
    float* e = energy;
    const float kept[2] = { e[n], e[n + 1] };
    e[n] = -1.0f;
    e[n + 1] = 0.0f;

    // At most n / 2 partials fit, well inside the reserved capacity, so
    // this never allocates.
    partials.clear();

    int i = 1; // bin 0 is never a peak
    for (;;)
    {
        while (e[i + 1] > e[i])
            ++i;

        int k = i + 1;
        while (! (e[k + 1] > e[k]))
            ++k;

        partials.push_back ({ static_cast<std::int16_t> (i), static_cast<std::int16_t> (k) });
        i = k + 1;

        if (k >= n)
            break;
    }

    e[n] = kept[0];
    e[n + 1] = kept[1];
}

void mergeTransients (std::vector<Partial>& partials, const float* energy, const float* previousEnergy) noexcept
{
    const auto m = partials.size();

    std::size_t strongest = 0;
    for (std::size_t i = 1; i < m; ++i)
        if (energy[partials[i].peak] > energy[partials[strongest].peak])
            strongest = i;

    if (m < 3)
        return;

    for (std::size_t i = 1; i + 1 < m; ++i)
    {
        if (i == strongest)
            continue;

        const auto peak = partials[i].peak;
        if (energy[peak] > 1.5f * previousEnergy[peak])
        {
            // Hand the partial to the neighbour across the higher valley
            // (the right one when both are equal).
            auto& left = partials[i - 1].end;
            auto& own = partials[i].end;
            if (energy[left] > energy[own])
                left = own;
            else
                own = left;
        }
    }
}
} // namespace Stretch
