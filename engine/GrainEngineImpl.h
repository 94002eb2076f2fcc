#pragma once

// The engine's internals: the grain record, the ring, and the analysis,
// synthesis and output stages. Used by the engine's own sources and its tests.

#include "Arrays.h"
#include "GrainEngine.h"

#include <array>
#include <memory>
#include <vector>

namespace Stretch
{
//==============================================================================
/** One partial: a run of bins holding one energy peak, closed by the valley
        bin after it. */
struct Partial
{
    std::int16_t peak = 0;
    std::int16_t end = 0;
};

//==============================================================================
/** One grain's hop of overlap-added output, with 8 frames of margin on each
        side for the resampler:
        rows 0 ... 7 history, 8 ... H + 7 payload, H + 8 ... H + 15 look-ahead. */
struct OutputSegment
{
    OutputSegment (int log2PayloadLength, int channelCount);

    Array2D<float> samples;
    int frameCount = 0;
    bool silent = true;
    bool needsMargin = false;
};

/** Resamples (or, for a silent segment, only times) one segment into the
        output buffer by linear interpolation, the ratio ramping from
        startRatio to endRatio (an endRatio of exactly 1 is adjusted so that
        the run ends on the segment's end); returns the frame count, 0 ... the
        buffer's rows. readPosition is in frames from the segment's first
        payload row and carries the fraction left over into the next segment.
        Whatever the ratios, no read leaves the segment. Real-time safe. */
using Resampler = int (*) (OutputSegment& segment,
                           float& readPosition,
                           ArrayView<float> outputBuffer,
                           float startRatio,
                           float endRatio);

//==============================================================================
/** One grain of the ring: its timing, analysis and output slot. Built once
        with every array allocated and zero-filled; scheduling then reuses it. */
struct Grain
{
    Grain (int log2SynthesisHop, int channelCount);

    const int log2Length; ///< log2 N
    GrainRequest request; ///< copy of the request that scheduled it; position NaN = absent
    double analysisHop = 0.0; ///< input frames from the previous grain's position
    bool continuous = false;
    int binCount = 0;
    Resampler resampler = nullptr;
    float resampleRatio = 0.0f;
    InputRange inputRange;
    double fractionalOffset = 0.0; ///< rounded position minus true position, within +-0.5
    double hopRatio = 0.0; ///< analysisHop / 2^s
    int integerHop = 0; ///< signed analysis hop in whole frames; NaN hops count as 0
    Array2D<Complex> spectrum; ///< N/2 + 4 rows x channels
    Array<Phase> phase; ///< N/2 + 8
    Array<float> energy; ///< N/2 + 4
    Array<Phase> rotation; ///< N/2 + 8
    Array<Phase> delta; ///< N/2 + 8, indexed by partial
    std::vector<Partial> partials; ///< capacity N reserved
    OutputSegment outputSegment;
};

using GrainRing = std::array<std::unique_ptr<Grain>, 4>;

//==============================================================================
class AnalysisStage
{
public:
    AnalysisStage (int log2SynthesisHop, int channelCount);

    /** Windows and half-swaps the input (N rows, one column per channel)
            into analysisBuffer. */
    void applyWindow (ArrayView<const float> input) noexcept;

    Array<float> analysisWindow; ///< N floats, zero-phase
    Array2D<float> analysisBuffer; ///< N rows x channels
};

/** Rebuilds the list from the energies of bins 0 ... n - 1 (n >= 2): one
        partial per peak, closed by the valley after it; the last one ends at
        n. energy needs n + 2 entries; entries n and n + 1 serve as sentinels
        and are restored. Never allocates when the list has reserved n / 2
        entries. */
void findPartials (std::vector<Partial>& partials, int n, float* energy) noexcept;

/** Hands partials whose peak energy rose above 1.5 times the previous
        grain's to the neighbour across the higher valley, by editing end
        fields; the first, last and strongest partials are kept. */
void mergeTransients (std::vector<Partial>& partials, const float* energy, const float* previousEnergy) noexcept;

//==============================================================================
class OutputStage
{
public:
    OutputStage (int log2SynthesisHop,
                 int channelCount,
                 int maxOutputFrameCount,
                 float windowGain,
                 std::initializer_list<float> windowCoefficients);

    Array<float> synthesisWindow; ///< 4H floats, zero-phase
    Array2D<float> timeBuffer; ///< N rows x channels
    Array2D<float> outputBuffer; ///< maxOutputFrameCount rows x channels
    float readPosition = 0.0f;
};

/** A grain's (resampler, resampleRatio) pair as produceOutput takes it. */
struct ResamplerChoice
{
    Resampler resampler = nullptr;
    float ratio = 1.0f;
};

struct ProducedOutput
{
    const float* data = nullptr;
    int frameCount = 0;
    std::ptrdiff_t channelStride = 0;
};

/** Adds the newest grain's time buffer, cut into hops and windowed, to the
        four segments of the ring (the newest one's is written, not added); a
        newest grain without position contributes nothing. */
void overlapAdd (OutputStage& stage, int log2SynthesisHop, GrainRing& grains, const float* synthesisWindow) noexcept;

/** Copies 8 frames each way across the seam between the segment about to
        be emitted and the next, when either will be resampled. */
void fillMargins (OutputSegment& oldest, OutputSegment& next) noexcept;

/** Emits the oldest segment: its payload itself when neither side
        resamples (readPosition untouched), else resampled into outputBuffer.
        The block stays valid until the segment or buffer is written again. */
ProducedOutput produceOutput (OutputSegment& oldest,
                              float& readPosition,
                              ResamplerChoice start,
                              ResamplerChoice end,
                              ArrayView<float> outputBuffer) noexcept;

int resampleSegment (OutputSegment&, float& readPosition, ArrayView<float> outputBuffer, float startRatio, float endRatio);
int resampleSilent (OutputSegment&, float& readPosition, ArrayView<float> outputBuffer, float startRatio, float endRatio);

/** A block over the view (null data when it has no rows), its elements
        zeroed first when asked. */
OutputBlock makeOutputBlock (ArrayView<float> view, bool zeroFirst) noexcept;

/** Copies the destination's rows x columns from the source. */
void copyFrames (ArrayView<float> destination, ArrayView<const float> source) noexcept;

//==============================================================================
/** Phase synthesis in 16-bit fixed point; all real-time safe. */

/** The slope factor k, -32768 ... 0, that scales the phase differences
        between neighbouring bins by about 1 / |hop ratio|. */
int rotationCoefficient (float hopRatio) noexcept;

/** Writes rotation[0 ... count - 1] (at least rotation[0]) from the phase
        differences between neighbouring bins. */
void integrateRotation (int k, int count, Phase* rotation, const Phase* phase) noexcept;

/** Writes one delta per partial of a continuous grain, so that each peak
        continues the previous grain's output phase (0 <= s <= 13). */
void computePartialDeltas (int log2SynthesisHop, Grain& current, const Grain& previous) noexcept;

/** The current grain's final rotation: every entry 0 ... N/2 is written,
        those from binCount up left at 0 (rotation[N/2] copies N/2 - 1), so
        that the next grain reads defined values at its peaks. */
void updateRotation (int log2SynthesisHop, Grain& current, const Grain& previous) noexcept;

/** cos and sin of every 16-bit rotation, interleaved, indexed by the rotation
    as an unsigned 16-bit number. Built on the first call (allocates); the
    engine's constructor makes that call, so the audio thread only reads it. */
const float* rotationPhasors();

/** Multiplies bins 0 ... n - 1 of every column by the unit phasors of the
        rotation (conjugating first when reversed), using a scratch of at least
        n phasors. */
void rotateSpectrum (ArrayView<Complex> spectrum, int n, const Phase* rotation, Complex* phasors, bool reversed) noexcept;

//==============================================================================
class GrainEngine::Implementation
{
public:
    Implementation (SampleRates rates, int channelCount, int log2SynthesisHop);

    /** d = input rate * pitch / output rate, the ratio at which a grain's
            output is resampled; exactly 1 means it is not resampled. */
    double outputRatio (double pitch) const noexcept;

    /** 2^s * (input rate / output rate) / d * speed input frames, with d in
            single precision as the resampler takes it. */
    double nominalHop (const GrainRequest& request) const noexcept;
    void timeGrain (Grain& current, const Grain& previous, const GrainRequest& request) noexcept;

    void analyseGrain (const float* data, std::ptrdiff_t channelStride);
    void synthesiseGrain (OutputBlock& out);

    int log2SynthesisHop;
    SampleRates sampleRates;
    int channelCount;
    AnalysisStage analysis;
    GrainRing grains;
    OutputStage output;
    Array<Complex> phasors; ///< per-grain scratch of N/2 + 8 unit phasors, sized at construction
};
} // namespace Stretch
