/*
 * Turns sample rates, a channel count and a requested hop into engine sizes, and times each grain
 * of a four-slot ring. The constructor picks the log2 hop s and checks that the input and output
 * frame limits fit in an int. It then builds four grains with zero-filled arrays and the shared
 * phasor table. scheduleGrain makes the oldest grain the newest, and timeGrain derives its hops,
 * fractional offset, resampler and input range from its request and the previous grain. preroll
 * and advance move a request by nominal hops, while analysis and synthesis pass straight to the
 * implementation.
 */
#include "GrainEngineImpl.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Stretch
{
namespace
{
    int chooseLog2SynthesisHop (SampleRates rates, int channelCount, int requested)
    {
        if (rates.input <= 0 || rates.output <= 0 || channelCount < 1)
            throw std::out_of_range ("engine rates or channel count out of range");

        // A requested 0 takes the default, so an input rate below 64 Hz gives a negative s and
        // raises out_of_range below.
        const auto s = requested != 0 ? requested : defaultLog2SynthesisHop (rates.input);

        if (s < 0 || s > maxLog2SynthesisHop)
            throw std::out_of_range ("engine hop out of range");

        return s;
    }

    std::int64_t frameLimit (int numeratorRate, int log2Frames, int denominatorRate) noexcept
    {
        // Computes floor(numeratorRate * 2^log2Frames / denominatorRate) + 1 in 64 bits, so the
        // shift cannot overflow. Example: 48000 in, 44100 out, s = 9 gives an input limit of
        // floor(786432000 / 44100) + 1 = 17833.
        return (std::int64_t (numeratorRate) << log2Frames) / denominatorRate + 1;
    }

    std::int64_t inputFrameLimit (SampleRates rates, int s) noexcept
    {
        return frameLimit (rates.input, s + 5, rates.output);
    }

    std::int64_t outputFrameLimit (SampleRates rates, int s) noexcept
    {
        return frameLimit (rates.output, s + 2, rates.input);
    }

    int checkedOutputFrameCount (SampleRates rates, int s)
    {
        // Callers size int-indexed buffers from both counts.
        constexpr auto limit = std::int64_t (std::numeric_limits<int>::max());

        // Rates are already known to be positive here, because log2SynthesisHop is the first
        // member and chooseLog2SynthesisHop checks them before this runs.
        if (inputFrameLimit (rates, s) > limit || outputFrameLimit (rates, s) > limit)
            throw std::out_of_range ("engine rates too far apart");

        return int (outputFrameLimit (rates, s));
    }

    // Rounds halves away from zero. Positions stay within +-2^62 so that
    // a range around them never overflows; NaN counts as 0.
    std::int64_t roundPosition (double position) noexcept
    {
        constexpr double limit = 4611686018427387904.0; // 2^62

        // The negated comparison also catches NaN and both infinities. For example, 1e30 maps to
        // 2^62 and -inf to -2^62.
        if (! (std::abs (position) < limit))
            return std::isnan (position) ? 0 : (position < 0.0 ? -(std::int64_t (1) << 62) : (std::int64_t (1) << 62));

        return std::int64_t (std::round (position));
    }

    // Rounds halves away from zero into int, saturating symmetrically so
    // that the magnitude is always representable; NaN counts as 0.
    int roundHop (double hop) noexcept
    {
        constexpr double limit = double (std::numeric_limits<int>::max());
        const double rounded = std::round (hop);

        if (std::isnan (rounded))
            return 0;

        // Clamping to +-INT_MAX rather than INT_MIN keeps negation exact. For example, 2.5 rounds
        // to 3, -2.5 to -3, and 1e20 to INT_MAX.
        return int (std::clamp (rounded, -limit, limit));
    }
} // namespace

//==============================================================================
int defaultLog2SynthesisHop (int inputRate) noexcept
{
    int log2Rate = 0;
    // The cap of 30 stops 1 << 31 from being evaluated. For 48000 the loop stops at 15 because
    // 65536 > 48000, giving s = 9.
    while (log2Rate < 30 && (1 << (log2Rate + 1)) <= inputRate)
        ++log2Rate;

    return log2Rate - 6;
}

//==============================================================================
Grain::Grain (int log2SynthesisHop, int channelCount)
    : log2Length (log2SynthesisHop + 3),
      request { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), 1.0, false },
      spectrum (std::size_t ((4 << log2SynthesisHop) + 4), std::size_t (channelCount)),
      phase (std::size_t ((4 << log2SynthesisHop) + 8)),
      energy (std::size_t ((4 << log2SynthesisHop) + 4)),
      rotation (std::size_t ((4 << log2SynthesisHop) + 8)),
      delta (std::size_t ((4 << log2SynthesisHop) + 8)),
      outputSegment (log2SynthesisHop, channelCount)
{
    // 8 << s is N, the most partials that N/2 + 1 bins can hold.
    partials.reserve (std::size_t (8) << log2SynthesisHop);

    // Nothing downstream may ever see uninitialised memory, whatever the
    // order in which grains are analysed and synthesised.
    fillComplex (spectrum.data(), 0, spectrum.rows() * spectrum.columns(), Complex (0.0f, 0.0f));
    std::fill_n (phase.data(), phase.size(), Phase (0));
    std::fill_n (energy.data(), energy.size(), 0.0f);
    std::fill_n (rotation.data(), rotation.size(), Phase (0));
    std::fill_n (delta.data(), delta.size(), Phase (0));
}

//==============================================================================
GrainEngine::Implementation::Implementation (SampleRates rates, int channels, int requestedLog2SynthesisHop)
    : log2SynthesisHop (chooseLog2SynthesisHop (rates, channels, requestedLog2SynthesisHop)),
      sampleRates (rates),
      channelCount (channels),
      analysis (log2SynthesisHop, channels),
      output (log2SynthesisHop, channels, checkedOutputFrameCount (rates, log2SynthesisHop), 0.25f, { 1.0f, 0.5f }),
      phasors (std::size_t ((4 << log2SynthesisHop) + 8))
{
    // Each grain starts with a NaN position, so the first grain scheduled is never continuous.
    for (auto& grain : grains)
        grain = std::make_unique<Grain> (log2SynthesisHop, channels);

    fillComplex (phasors.data(), 0, phasors.size(), Complex (0.0f, 0.0f));

    // Build the shared phasor table here rather than in the first grain.
    rotationPhasors();
}

double GrainEngine::Implementation::outputRatio (double pitch) const noexcept
{
    return double (sampleRates.input) * pitch / double (sampleRates.output);
}

double GrainEngine::Implementation::nominalHop (const GrainRequest& request) const noexcept
{
    const double hop = double (1 << log2SynthesisHop);
    const double rateRatio = double (sampleRates.input) / double (sampleRates.output);
    // d is rounded to float to match the ratio the resampler is given. Example: s = 9, equal
    // rates, pitch 2, speed 1 gives 512 / 2 = 256 input frames.
    return hop * (rateRatio / double (float (outputRatio (request.pitch)))) * request.speed;
}

void GrainEngine::Implementation::timeGrain (Grain& g, const Grain& p, const GrainRequest& r) noexcept
{
    const double hop = double (1 << log2SynthesisHop);
    const auto halfLength = std::int64_t (4) << log2SynthesisHop;

    g.request = r;

    const double ratio = outputRatio (r.pitch);
    g.resampleRatio = float (ratio);
    g.resampler = ratio == 1.0 ? nullptr : resampleSegment;

    // This is NaN when either this request or the previous one has no position.
    g.analysisHop = r.position - p.request.position;

    if (std::isnan (g.analysisHop) || r.reset)
        g.analysisHop = nominalHop (r);

    g.continuous = ! r.reset && ! std::isnan (p.request.position);

    if (g.continuous)
    {
        // The offset carries each grain's rounding error into the next, so the whole-frame hops
        // stay in step with the true positions. Example: previous offset 0.2, hop 100.4 gives x =
        // -100.2, integerHop 100, and offset -0.2.
        const double x = p.fractionalOffset - g.analysisHop;
        g.integerHop = roundHop (-x);
        g.fractionalOffset = x + g.integerHop;
    }
    else
    {
        g.integerHop = roundHop (g.analysisHop);
        // A fresh track measures its offset from its own position; 10.3 gives -0.3.
        g.fractionalOffset = std::round (r.position) - r.position;
    }

    g.hopRatio = g.analysisHop / hop;

    // The range spans N frames around the rounded centre. Example: s = 9 and position 1000.4 give
    // [-1048, 3048). A NaN position gives the range around 0.
    const auto centre = roundPosition (r.position);
    g.inputRange = { centre - halfLength, centre + halfLength };
}

//==============================================================================
GrainEngine::GrainEngine (SampleRates rates, int channelCount, int log2SynthesisHop)
    : impl (std::make_unique<Implementation> (rates, channelCount, log2SynthesisHop))
{
}

GrainEngine::~GrainEngine() = default;
GrainEngine::GrainEngine (GrainEngine&&) noexcept = default;
GrainEngine& GrainEngine::operator= (GrainEngine&&) noexcept = default;

int GrainEngine::maxInputFrameCount() const noexcept
{
    return int (inputFrameLimit (impl->sampleRates, impl->log2SynthesisHop));
}

int GrainEngine::maxOutputFrameCount() const noexcept
{
    return int (outputFrameLimit (impl->sampleRates, impl->log2SynthesisHop));
}

int GrainEngine::log2SynthesisHop() const noexcept
{
    return impl->log2SynthesisHop;
}

void GrainEngine::preroll (GrainRequest& request) const noexcept
{
    // Moving the request back four hops starts a new phase track.
    request.position = request.position - impl->nominalHop (request) * 4.0;
    request.reset = true;
}

void GrainEngine::advance (GrainRequest& request) const noexcept
{
    // NaN positions stay NaN rather than advancing.
    if (std::isnan (request.speed) || std::isnan (request.position))
        return;

    request.position = request.position + impl->nominalHop (request);
    request.reset = false;
}

InputRange GrainEngine::scheduleGrain (const GrainRequest& request) noexcept
{
    auto& grains = impl->grains;

    // Recycles the oldest grain as the newest: pointers move, storage stays.
    std::rotate (grains.begin(), grains.begin() + 1, grains.end());
    // After the rotation, slot 3 holds the storage of the oldest grain, and slot 2 holds the grain
    // scheduled last, which serves as the previous grain.
    impl->timeGrain (*grains[3], *grains[2], request);
    return grains[3]->inputRange;
}

void GrainEngine::analyseGrain (const float* data, std::ptrdiff_t channelStride)
{
    impl->analyseGrain (data, channelStride);
}

void GrainEngine::synthesiseGrain (OutputBlock& out)
{
    impl->synthesiseGrain (out);
}
} // namespace Stretch
