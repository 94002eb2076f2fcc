/*
 * Drives the processor directly, without a host, and checks its behaviour. The areas covered are
 * parameter layout, accepted bus layouts, latency per rate and mode, pitch accuracy, the 45 Hz
 * high-pass, the bit-exact delay when unshifted or bypassed, moves into a shift, independence from
 * block sizes, mismatched channel counts and extreme inputs. The helpers set all three parameters
 * and push one mono signal, copied onto every channel, through processBlock or
 * processBlockBypassed in blocks of chosen sizes, collecting every channel. Exact checks compare
 * bit patterns with sameBits. Measured checks skip the reported latency plus some settling before
 * using TestSignals to estimate pitch and level.
 */
#include "PluginProcessor.h"
#include "ProcessorTesting.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using ProcessorTesting::setParameter;

namespace
{
using Signal = std::vector<float>;

constexpr double rate = 44100.0;
constexpr int maxBlock = 512;

// Writes all three parameters, so a test never depends on leftover values. Direction 1 shifts up
// and 0 shifts down, semitones is the magnitude, and mode defaults to 0.
void setShift (TarnellAudioProcessor& processor, int direction, int semitones, int mode = 0)
{
    setParameter (processor, TarnellAudioProcessor::directionId, (float) direction);
    setParameter (processor, TarnellAudioProcessor::semitonesId, (float) semitones);
    setParameter (processor, TarnellAudioProcessor::modeId, (float) mode);
}

void setLayout (TarnellAudioProcessor& processor, const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // ASSERT_TRUE is allowed here because this helper returns void. A rejected layout ends the
    // calling test's use of this helper at once.
    ASSERT_TRUE (processor.setBusesLayout (layout));
}

/** Runs input, the same on every channel, through the processor in blocks
        whose sizes cycle through blockSizes; returns every output channel. */
std::vector<Signal> runChannels (TarnellAudioProcessor& processor,
                                 const Signal& input,
                                 const std::vector<int>& blockSizes,
                                 int channels = 2,
                                 bool bypassed = false)
{
    std::vector<Signal> output ((size_t) channels, Signal (input.size()));
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    size_t next = 0;

    for (int start = 0; start < (int) input.size();)
    {
        // Block sizes are used in turn, wrapping round, and the last block is cut to whatever
        // input remains. For 1000 samples with sizes {512, 17, 300, 1, 511}, the blocks are 512,
        // 17, 300, 1 and then 170.
        const auto length = std::min (blockSizes[next++ % blockSizes.size()], (int) input.size() - start);
        // The last argument asks the buffer to avoid reallocating, so shrinking between blocks
        // keeps the memory it already has.
        buffer.setSize (channels, length, false, false, true);

        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input.data() + start, length);

        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        for (int c = 0; c < channels; ++c)
            std::memcpy (output[(size_t) c].data() + start, buffer.getReadPointer (c), (size_t) length * sizeof (float));

        start += length;
    }

    return output;
}

Signal run (TarnellAudioProcessor& processor, const Signal& input, int blockSize = maxBlock)
{
    // Only channel 0 is returned. The other channel gets the same input and is processed alike.
    return runChannels (processor, input, { blockSize })[0];
}

bool sameBits (float a, float b)
{
    // Compares raw bits rather than using ==. This way a NaN matches the identical NaN, while +0
    // and -0 count as different.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

/** A deterministic noise-like signal, with NaN and infinities sprinkled in
        when asked. */
Signal noise (int frames, bool withNonFinite = false)
{
    Signal out ((size_t) frames);
    // The fixed seed makes every call return the same samples. That lets two processors, or two
    // runs, be compared bit for bit.
    juce::Random random (1234);

    for (auto& v : out)
        v = random.nextFloat() * 2.0f - 1.0f;

    if (withNonFinite)
        for (size_t i = 1000; i < out.size(); i += 7919)
            out[i] = (i / 7919) % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                         : std::numeric_limits<float>::infinity();

    return out;
}

struct LatencyCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Counts only notifications that carry a latency change; other processor changes are
        // ignored.
        if (details.latencyChanged)
            ++changes;
    }

    int changes = 0;
};
} // namespace

//==============================================================================
TEST (Processor, ParametersInOrderWithTheirRanges)
{
    struct Expected
    {
        const char* id;
        const char* name;
        int maximum;
    };

    const Expected table[] = { { "DIRECTION", "Direction", 1 }, { "SEMITONES", "Semitones", 12 }, { "MODE", "Mode", 1 } };

    TarnellAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 3);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (table[i].id);
        // The cast checks that each parameter is an integer parameter, so its range and value can
        // be read in its own units.
        auto* parameter = dynamic_cast<juce::AudioParameterInt*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), table[i].id);
        EXPECT_EQ (parameter->getName (100), table[i].name);
        EXPECT_EQ (parameter->getRange().getStart(), 0);
        EXPECT_EQ (parameter->getRange().getEnd(), table[i].maximum);
        EXPECT_EQ (parameter->get(), 0);
        EXPECT_EQ (parameters[i]->getDefaultValue(), 0.0f);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getLabel(), "");
        // The ID lookup in the parameter tree has to return the same object the processor lists,
        // in this order.
        EXPECT_EQ (processor.parameterTree.getParameter (table[i].id), parameter);
    }
}

TEST (Processor, AcceptsMonoAndStereoWithEqualInputAndOutputOnly)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set input, output;
        bool accepted;
    };

    // Only matching mono or stereo on both sides is accepted. Mismatched, surround, quad or
    // disabled buses are refused.
    const Case table[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
    };

    TarnellAudioProcessor processor;

    for (const auto& c : table)
    {
        SCOPED_TRACE ((c.input.getDescription() + " -> " + c.output.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }

    // A layout with no input bus at all is refused too.
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noInputBus));
}

//==============================================================================
TEST (Processor, ReportsTheStreamLatencyFromPrepareToPlay)
{
    struct Case
    {
        double sampleRate;
        int latencyMode0, latencyMode1;
    };

    // Mode 1's latency is twice mode 0's. At 96 kHz both figures double again, while 44.1 and 48
    // kHz share the same figures.
    const Case table[] = { { 44100.0, 4096, 8192 }, { 48000.0, 4096, 8192 }, { 96000.0, 8192, 16384 } };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.sampleRate);
        TarnellAudioProcessor processor;
        LatencyCounter counter;
        // The listener is attached before the first prepareToPlay, so the initial latency
        // announcement is counted.
        processor.addListener (&counter);

        processor.prepareToPlay (c.sampleRate, maxBlock);
        EXPECT_EQ (processor.getLatencySamples(), c.latencyMode0);
        EXPECT_EQ (counter.changes, 1);

        // A later preparation with the same figures sends nothing.
        processor.prepareToPlay (c.sampleRate, maxBlock);
        // Processing a block after the second preparation shows that an unchanged latency is not
        // announced later either.
        run (processor, Signal (2048));
        EXPECT_EQ (counter.changes, 1);

        // One notification per switch, none while the mode stays.
        for (int mode : { 1, 0, 1 })
        {
            // A mode change only takes effect once a block is processed. The three switches add
            // one notification each, so the count goes from 1 to 4.
            setParameter (processor, TarnellAudioProcessor::modeId, (float) mode);
            run (processor, Signal (1024));
            EXPECT_EQ (processor.getLatencySamples(), mode == 0 ? c.latencyMode0 : c.latencyMode1);
        }

        EXPECT_EQ (counter.changes, 4);

        // Prepared while "MODE" is 1: the latency is mode 1's straight away.
        processor.prepareToPlay (c.sampleRate, 256);
        EXPECT_EQ (processor.getLatencySamples(), c.latencyMode1);
        EXPECT_EQ (counter.changes, 4);

        processor.removeListener (&counter);
    }
}

// A host restores a project after preparing the plug-in and may render from
// the first block on: the restored mode's latency is reported before then, and
// the output is that of an instance that had the mode all along.
TEST (Processor, RestoredModeReportsItsLatencyBeforeTheFirstBlock)
{
    struct Case
    {
        int preparedMode, restoredMode, semitones;
    };

    const Case table[] = { { 0, 1, 7 }, { 1, 0, 7 }, { 0, 1, 0 }, { 1, 0, 0 } };
    const auto input = noise ((int) rate);

    for (const auto& c : table)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.preparedMode << " restored to " << c.restoredMode << ", semitones " << c.semitones);
        TarnellAudioProcessor saved;
        // The saved state comes from an instance set to the mode that will be restored. The target
        // is prepared in the other mode with a different shift, and only then receives the state.
        setShift (saved, 1, c.semitones, c.restoredMode);
        juce::MemoryBlock state;
        saved.getStateInformation (state);

        TarnellAudioProcessor fromTheStart;
        setShift (fromTheStart, 1, c.semitones, c.restoredMode);
        fromTheStart.prepareToPlay (rate, maxBlock);

        TarnellAudioProcessor restored;
        setShift (restored, 0, 3, c.preparedMode);
        restored.prepareToPlay (rate, maxBlock);
        LatencyCounter counter;
        restored.addListener (&counter);
        restored.setStateInformation (state.getData(), (int) state.getSize());
        restored.removeListener (&counter);

        const auto latency = fromTheStart.getLatencySamples();
        EXPECT_EQ (restored.getLatencySamples(), latency);
        // setStateInformation on its own has to announce the new latency, exactly once, before any
        // block is rendered.
        EXPECT_EQ (counter.changes, 1);

        const auto expected = runChannels (fromTheStart, input, { maxBlock });
        const auto output = runChannels (restored, input, { maxBlock });
        EXPECT_EQ (restored.getLatencySamples(), latency);

        for (size_t channel = 0; channel < output.size(); ++channel)
        {
            size_t mismatches = 0, delayMismatches = 0;

            for (size_t i = 0; i < input.size(); ++i)
            {
                mismatches += sameBits (output[channel][i], expected[channel][i]) ? 0 : 1;
                // Alongside the comparison with the reference instance, each sample is compared
                // with the input delayed by the latency, with zeros before it. This second count
                // is only required to be zero for unshifted cases.
                delayMismatches += sameBits (output[channel][i], i < (size_t) latency ? 0.0f : input[i - (size_t) latency]) ? 0 : 1;
            }

            EXPECT_EQ (mismatches, 0u);

            if (c.semitones == 0)
            {
                EXPECT_EQ (delayMismatches, 0u);
            }
        }
    }
}

//==============================================================================
TEST (Processor, ShiftsBySignedSemitones)
{
    struct Case
    {
        int direction, semitones, mode;
    };

    const Case table[] = { { 1, 12, 0 }, { 0, 12, 0 }, { 1, 7, 0 }, { 0, 5, 0 }, { 1, 12, 1 }, { 0, 12, 1 } };

    const auto input = TestSignals::sine (440.0, rate, (int) rate * 2);

    for (const auto& c : table)
    {
        SCOPED_TRACE (testing::Message() << "direction " << c.direction << ", semitones " << c.semitones << ", mode " << c.mode);
        TarnellAudioProcessor processor;
        setShift (processor, c.direction, c.semitones, c.mode);
        processor.prepareToPlay (rate, maxBlock);

        const auto output = run (processor, input);
        const auto from = (size_t) processor.getLatencySamples() + 8192;
        // Direction 0 negates the shift. For example, direction 0 with 5 semitones expects 440 ×
        // 2^(−5/12) ≈ 329.6 Hz, and direction 1 with 7 expects about 659.3 Hz.
        const auto expected = 440.0 * std::exp2 ((c.direction == 0 ? -c.semitones : c.semitones) / 12.0);
        const auto measured = TestSignals::estimateFrequency (output, from, output.size(), rate, expected / 1.3, expected * 1.3);

        EXPECT_NEAR (TestSignals::cents (measured, expected), 0.0, 5.0);
        EXPECT_NEAR (TestSignals::levelDb (output, from, output.size()), TestSignals::levelDb (input, from, input.size()), 1.5);
    }
}

// The high-pass is a second-order Butterworth at 45 Hz at every real rate:
// the processor's shifted output against the stream's alone, tone by tone.
TEST (Processor, HighPassIsButterworthAt45Hz)
{
    for (const auto sampleRate : { 8000.0, rate })
        for (const auto frequency : { 22.5, 45.0, 90.0, 1000.0 })
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, tone " << frequency << " Hz");
            // The input is at twice the test frequency, and the processor shifts it down an
            // octave, so the filtered tone lands exactly at the frequency under test.
            const auto input = TestSignals::sine (2.0 * frequency, sampleRate, (int) sampleRate * 2);

            TarnellAudioProcessor processor;
            setShift (processor, 0, 12, 1);
            processor.prepareToPlay (sampleRate, maxBlock);
            const auto output = run (processor, input);

            // A lone stream for one channel, given −12 per block, produces the same shift without
            // the filter. The level difference between the two outputs is then the filter's gain
            // alone.
            PitchStream stream (-1);
            stream.prepare (sampleRate, maxBlock, 1);
            auto unfiltered = input;
            for (size_t start = 0; start < unfiltered.size(); start += maxBlock)
            {
                float* channel = unfiltered.data() + start;
                juce::AudioBuffer<float> block (&channel, 1, (int) std::min ((size_t) maxBlock, unfiltered.size() - start));
                stream.process (block, -12.0f);
            }

            const auto from = (size_t) processor.getLatencySamples() + 8192;
            // A second-order Butterworth high-pass has power gain r / (1 + r), where r = (f /
            // 45)^4. At 45 Hz this gives r = 1 and −3.01 dB. At 22.5 Hz, r = 1/16 and the gain is
            // about −12.3 dB. At 1 kHz the gain is close to 0 dB.
            const auto ratio = std::pow (frequency / 45.0, 4.0);
            const auto expectedDb = 10.0 * std::log10 (ratio / (1.0 + ratio));
            EXPECT_NEAR (TestSignals::levelDb (output, from, output.size()) - TestSignals::levelDb (unfiltered, from, unfiltered.size()), expectedDb, 0.05);
        }
}

// Where 45 Hz is not below half the sample rate the filter cannot be built as
// it is; at such rates, however absurd, the output stays finite.
TEST (Processor, OutputIsFiniteAtAnySampleRate)
{
    const auto input = noise (16384);

    // Every rate except 8000 is 90 Hz or lower, which puts 45 Hz at or above half the sample rate.
    for (const auto sampleRate : { 1.0, 7.0, 46.0, 60.0, 89.9, 8000.0 })
        for (const auto mode : { 0, 1 })
            for (const auto semitones : { 7, -12 })
            {
                SCOPED_TRACE (testing::Message() << sampleRate << " Hz, mode " << mode << ", shift " << semitones);
                TarnellAudioProcessor processor;
                // A negative shift becomes direction 0 with its magnitude, matching the sign
                // convention used elsewhere in these tests.
                setShift (processor, semitones < 0 ? 0 : 1, std::abs (semitones), mode);
                processor.prepareToPlay (sampleRate, maxBlock);

                for (const auto& channel : runChannels (processor, input, { maxBlock }))
                    EXPECT_TRUE (TestSignals::allFinite (channel));
            }
}

TEST (Processor, HighPassRemovesDirectCurrentAndPassesOneKilohertz)
{
    TarnellAudioProcessor processor;
    setShift (processor, 1, 12);
    processor.prepareToPlay (rate, maxBlock);

    // 500 Hz an octave up is 1 kHz; the offset stays at 0 Hz.
    auto input = TestSignals::sine (500.0, rate, (int) rate * 2, 0.25);
    // The 0.5 offset sits at 0 Hz, where the high-pass has to remove it completely, while the tone
    // is shifted to 1 kHz.
    for (auto& v : input)
        v += 0.5f;

    const auto output = run (processor, input);
    // Skips the latency plus half a second, so the filter has settled from the step the offset
    // causes at the start.
    const auto from = (size_t) processor.getLatencySamples() + (size_t) rate / 2;

    double sum = 0.0;
    for (auto i = from; i < output.size(); ++i)
        sum += output[i];

    EXPECT_NEAR (sum / (double) (output.size() - from), 0.0, 1.0e-3);

    // A 1 kHz reference at the same 0.25 amplitude gives the level the shifted tone should have.
    const auto tone = TestSignals::sine (1000.0, rate, (int) rate, 0.25);
    EXPECT_NEAR (TestSignals::estimateFrequency (output, from, output.size(), rate, 20.0), 1000.0, 1.0);
    EXPECT_NEAR (TestSignals::levelDb (output, from, output.size()), TestSignals::levelDb (tone, 0, tone.size()), 1.0);
}

//==============================================================================
// With no shift, and under the host's bypass, the output is the input moved
// later by exactly the reported latency, bit for bit, non-finite values too.
TEST (Processor, UnshiftedAndBypassedOutputIsTheDelayedInput)
{
    struct Case
    {
        int direction, semitones, mode;
        bool bypassed;
    };

    // The first two cases are unshifted. The last two are shifted but bypassed, so in all four the
    // output must be the input delayed by the latency.
    const Case table[] = { { 0, 0, 0, false }, { 1, 0, 1, false }, { 1, 7, 0, true }, { 0, 12, 1, true } };
    const auto input = noise ((int) rate, true);

    for (const auto& c : table)
    {
        SCOPED_TRACE (testing::Message() << "direction " << c.direction << ", semitones " << c.semitones << ", mode " << c.mode << ", bypassed " << c.bypassed);
        TarnellAudioProcessor processor;
        setShift (processor, c.direction, c.semitones, c.mode);
        processor.prepareToPlay (rate, maxBlock);
        const auto latency = (size_t) processor.getLatencySamples();

        // The irregular block sizes, including a single sample, check that the delay line carries
        // its position exactly across block boundaries.
        const auto output = runChannels (processor, input, { 512, 17, 300, 1, 511 }, 2, c.bypassed);

        for (const auto& channel : output)
        {
            size_t mismatches = 0;

            for (size_t i = 0; i < channel.size(); ++i)
                if (! sameBits (channel[i], i < latency ? 0.0f : input[i - latency]))
                    ++mismatches;

            EXPECT_EQ (mismatches, 0u);
        }
    }
}

// The stream keeps running while unshifted, so a return to a shift plays
// current audio, never what was queued before the pause.
TEST (Processor, ReturnFromNoShiftPlaysNoStaleAudio)
{
    TarnellAudioProcessor processor;
    setShift (processor, 1, 12);
    processor.prepareToPlay (rate, maxBlock);

    // Half a second of tone is played with a shift, then half a second of silence unshifted, then
    // silence shifted again. If anything of the tone had stayed queued in the stream, it would
    // show in the last output.
    run (processor, TestSignals::sine (440.0, rate, (int) rate / 2));
    setParameter (processor, TarnellAudioProcessor::semitonesId, 0.0f);
    run (processor, Signal ((size_t) rate / 2));
    setParameter (processor, TarnellAudioProcessor::semitonesId, 12.0f);
    const auto after = run (processor, Signal ((size_t) rate / 2));

    float loudest = 0.0f;
    for (auto v : after)
        loudest = std::max (loudest, std::abs (v));

    EXPECT_LT (loudest, 1.0e-4f);
}

// A steady tone going from no shift to a shift changes without a jump larger
// than a fraction of the tone: the stream, fed all along, carries on from the
// delayed input.
TEST (Processor, ReturnFromNoShiftDoesNotJump)
{
    TarnellAudioProcessor processor;
    setShift (processor, 1, 0);
    processor.prepareToPlay (rate, maxBlock);

    const auto input = TestSignals::sine (220.0, rate, (int) rate * 2, 0.5);
    // The shift is switched on exactly one second into the tone, so the transition lands in the
    // middle of a steady waveform.
    const auto half = input.begin() + (int) rate;
    auto output = run (processor, Signal (input.begin(), half));
    setParameter (processor, TarnellAudioProcessor::semitonesId, 12.0f);
    const auto shifted = run (processor, Signal (half, input.end()));
    output.insert (output.end(), shifted.begin(), shifted.end());

    // Before the latency has passed, the output only holds the delay's initial zeros, so the check
    // begins there.
    const auto from = (size_t) processor.getLatencySamples();
    float largestStep = 0.0f;
    for (auto i = from + 1; i < output.size(); ++i)
        largestStep = std::max (largestStep, std::abs (output[i] - output[i - 1]));

    // Shifted up an octave, the tone moves by at most 0.031 per sample.
    EXPECT_LT (largestStep, 0.05f);
}

// On low tones, where the filter moves the shifted output far from the
// delayed input, the fade from one to the other bends the waveform no more
// sharply than the tones themselves do.
TEST (Processor, ReturnFromNoShiftDoesNotClickOnLowTones)
{
    // The second difference responds to sudden changes of slope. A click shows up as a spike far
    // above what a smooth tone produces.
    const auto largestSecondDifference = [] (const Signal& x, size_t begin, size_t end)
    {
        auto largest = 0.0f;
        for (auto i = begin + 1; i + 1 < end; ++i)
            largest = std::max (largest, std::abs (x[i + 1] - 2.0f * x[i] + x[i - 1]));
        return largest;
    };

    for (const auto frequency : { 60.0, 100.0 })
    {
        for (const auto shift : { 7, -7, 12, -12 })
        {
            SCOPED_TRACE (testing::Message() << frequency << " Hz, shift " << shift);
            TarnellAudioProcessor processor;
            // The direction is already set while the semitones stay 0, so the switch below changes
            // only the semitones.
            setShift (processor, shift > 0 ? 1 : 0, 0);
            processor.prepareToPlay (rate, maxBlock);

            const auto input = TestSignals::sine (frequency, rate, (int) rate * 3, 0.5);
            const auto switchAt = input.begin() + (int) rate;
            auto output = run (processor, Signal (input.begin(), switchAt));
            setParameter (processor, TarnellAudioProcessor::semitonesId, (float) std::abs (shift));
            const auto shifted = run (processor, Signal (switchAt, input.end()));
            output.insert (output.end(), shifted.begin(), shifted.end());

            // The fade takes 10 ms; the stream's own change of pitch comes later.
            const auto switched = (size_t) rate;
            // The reference is the larger of two values: the tone's own second difference before
            // the switch, taken after the latency, and its value over the last second, once fully
            // shifted. The 20 ms window after the switch, 882 samples, covers the 10 ms fade
            // twice.
            const auto own = std::max (largestSecondDifference (output, (size_t) processor.getLatencySamples(), switched),
                                       largestSecondDifference (output, output.size() - (size_t) rate, output.size()));
            EXPECT_LT (largestSecondDifference (output, switched, switched + (size_t) (0.02 * rate)), 2.0f * own);
        }
    }
}

//==============================================================================
TEST (Processor, BlockBeforePrepareIsLeftUntouched)
{
    // No prepareToPlay is called, so processBlock has to leave the audio as it is, non-finite
    // values included.
    TarnellAudioProcessor processor;
    setShift (processor, 1, 12);
    const auto input = noise (700, true);
    const auto output = runChannels (processor, input, { 700 });

    for (const auto& channel : output)
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_TRUE (sameBits (channel[i], input[i])) << i;
}

//==============================================================================
// The same audio cut into other blocks gives the same output, bit for bit:
// the stream, the filter and the delay carry their state across block
// boundaries exactly, and blocks longer than prepared are processed in pieces.
struct BlockPartition : testing::TestWithParam<std::tuple<int, int>>
{
    // The preparation size for every partition. The last partition sends blocks of up to 3 × 2048
    // + 5 samples to show that longer blocks are processed in pieces.
    static constexpr int prepared = 2048;

    /** Three seconds of a chord whose level swells, with a little noise, then
        a second of silence in which the filter's state decays towards zero. */
    static Signal richSignal()
    {
        // Four seconds long. The tones fill the first three, and the last second stays zero.
        Signal out ((size_t) rate * 4, 0.0f);
        juce::Random random (99);

        for (const auto frequency : { 98.0, 196.0, 293.66, 440.0, 587.33, 1318.5 })
        {
            const auto tone = TestSignals::sine (frequency, rate, (int) rate * 3, 0.1);

            for (size_t i = 0; i < tone.size(); ++i)
                out[i] += tone[i] * (float) (0.6 + 0.4 * std::sin (TestSignals::twoPi * 1.5 * (double) i / rate));
        }

        for (size_t i = 0; i < (size_t) rate * 3; ++i)
            out[i] += 0.02f * (random.nextFloat() - 0.5f);

        return out;
    }
};

TEST_P (BlockPartition, OutputIsTheSameBitForBit)
{
    const auto [semitones, mode] = GetParam();

    // Three hundred block sizes between 1 and the prepared 2048, with a fixed seed, so every run
    // cuts the audio the same way.
    std::vector<int> randomSizes (300);
    std::mt19937 random (7);
    for (auto& size : randomSizes)
        size = std::uniform_int_distribution<int> (1, prepared) (random);

    const std::pair<const char*, std::vector<int>> partitions[] = {
        { "512", { 512 } },
        { "1", { 1 } },
        { "17", { 17 } },
        { "the maximum", { prepared } },
        { "random", randomSizes },
        { "longer than prepared", { 3 * prepared + 5, prepared - 5, 2 * prepared } },
    };

    // Static, so the signal is built only once across all eight parameter combinations.
    static const auto input = richSignal();
    // The shift is switched on after 20000 samples. This puts the move into a shift in the middle
    // of the run, at a point that falls inside a block for most partitions.
    constexpr int shiftFrom = 20000;
    Signal expected;

    for (const auto& [name, sizes] : partitions)
    {
        SCOPED_TRACE (name);
        TarnellAudioProcessor processor;
        setShift (processor, semitones < 0 ? 0 : 1, 0, mode);
        processor.prepareToPlay (rate, prepared);
        auto output = runChannels (processor, Signal (input.begin(), input.begin() + shiftFrom), sizes)[0];

        setParameter (processor, TarnellAudioProcessor::semitonesId, (float) std::abs (semitones));
        const auto shifted = runChannels (processor, Signal (input.begin() + shiftFrom, input.end()), sizes)[0];
        output.insert (output.end(), shifted.begin(), shifted.end());

        // The first partition, plain 512-sample blocks, becomes the reference that every other
        // partition is compared against.
        if (expected.empty())
        {
            expected = output;
            continue;
        }

        size_t mismatches = 0;
        for (size_t i = 0; i < input.size(); ++i)
            if (! sameBits (output[i], expected[i]))
                ++mismatches;

        EXPECT_EQ (mismatches, 0u);
    }
}

std::string shiftName (const testing::TestParamInfo<std::tuple<int, int>>& shift)
{
    const auto [semitones, mode] = shift.param;
    // For example, (−7, 1) is named "Down7Mode1" and (12, 0) is named "Up12Mode0".
    return (semitones < 0 ? "Down" : "Up") + std::to_string (std::abs (semitones)) + "Mode" + std::to_string (mode);
}

// Four signed shifts times two modes gives eight instances of the bit-exactness test.
INSTANTIATE_TEST_SUITE_P (Processor,
                          BlockPartition,
                          testing::Combine (testing::Values (7, -7, 12, -12), testing::Values (0, 1)),
                          shiftName);

TEST (Processor, NonFiniteInputNeverReachesTheFilter)
{
    TarnellAudioProcessor processor;
    setShift (processor, 1, 5);
    processor.prepareToPlay (rate, maxBlock);

    auto input = TestSignals::sine (440.0, rate, (int) rate * 2);
    input[10000] = std::numeric_limits<float>::quiet_NaN();
    input[10001] = std::numeric_limits<float>::infinity();
    input[20000] = -std::numeric_limits<float>::infinity();

    const auto output = run (processor, input);
    EXPECT_TRUE (TestSignals::allFinite (output));

    // The pitch is measured from 30000 samples past the latency, well after the bad samples at
    // 10000 to 20000. The expected value is 440 × 2^(5/12) ≈ 587.3 Hz.
    const auto from = (size_t) processor.getLatencySamples() + 30000;
    const auto expected = 440.0 * std::exp2 (5.0 / 12.0);
    EXPECT_NEAR (TestSignals::cents (TestSignals::estimateFrequency (output, from, output.size(), rate, 400.0, 800.0), expected), 0.0, 5.0);
}

// Whatever the stream makes of a burst of huge or non-finite samples, the
// filter keeps nothing of it that lasts: every sample comes out finite, and a
// tone after the burst is at its pitch once the stream has let go of the burst,
// a latency and a grain later.
TEST (Processor, OutputRecoversFromExtremeInput)
{
    constexpr auto largest = std::numeric_limits<float>::max();
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    // Square waves of 441 Hz, or with signs that alternate at every sample.
    struct Burst
    {
        const char* name;
        float level;
        int halfPeriod;
        bool withNaN;
    };

    const Burst bursts[] = {
        { "1e30", 1.0e30f, 50, false },
        { "1e38", 1.0e38f, 50, false },
        { "largest", largest, 50, false },
        { "largest, alternating", largest, 1, false },
        { "infinities and NaN", infinity, 50, true },
    };

    // The burst lasts a quarter second, from sample 22050 (0.5 s) to sample 33075.
    constexpr int burstStart = 22050, burstLength = 11025;
    const auto tone = TestSignals::sine (440.0, rate, (int) rate * 3);

    for (const auto& burst : bursts)
    {
        auto input = tone;
        for (int i = burstStart; i < burstStart + burstLength; ++i)
            input[(size_t) i] = burst.withNaN && i % 3 == 0 ? nan : ((i / burst.halfPeriod) % 2 == 0 ? burst.level : -burst.level);

        for (const auto shift : { 7, -7, 12, -12 })
        {
            for (const auto mode : { 0, 1 })
            {
                SCOPED_TRACE (testing::Message() << burst.name << ", shift " << shift << ", mode " << mode);
                TarnellAudioProcessor processor;
                // A mono layout, so the single channel returned by runChannels is the only one
                // processed.
                setLayout (processor, juce::AudioChannelSet::mono());
                setShift (processor, shift > 0 ? 1 : 0, std::abs (shift), mode);
                processor.prepareToPlay (rate, maxBlock);

                const auto output = runChannels (processor, input, { maxBlock }, 1)[0];
                EXPECT_TRUE (TestSignals::allFinite (output));

                // A grain is as long as the latency.
                const auto from = (size_t) (burstStart + burstLength + 2 * processor.getLatencySamples());
                const auto expected = 440.0 * std::exp2 (shift / 12.0);
                const auto measured = TestSignals::estimateFrequency (output, from, output.size(), rate, expected / 1.3, expected * 1.3);
                EXPECT_NEAR (TestSignals::cents (measured, expected), 0.0, 5.0);

                // The filter rings on briefly from the last wild samples it was given.
                const auto settled = from + (size_t) rate / 4;
                EXPECT_NEAR (TestSignals::levelDb (output, settled, output.size()), TestSignals::levelDb (tone, settled, tone.size()), 1.5);
            }
        }
    }
}

TEST (Processor, ChannelCountsOtherThanPreparedStayInBounds)
{
    TarnellAudioProcessor processor;
    setShift (processor, 1, 12);
    processor.prepareToPlay (rate, maxBlock);
    const auto input = TestSignals::sine (440.0, rate, 20000);

    // More channels than prepared: the extra ones come back silent.
    const auto wide = runChannels (processor, input, { maxBlock }, 4);
    // Measured from sample 10000, past the 4096-sample latency, to show that channel 0 still
    // carries the shifted tone.
    EXPECT_GT (TestSignals::rms (wide[0], 10000, 20000), 0.1);
    EXPECT_EQ (TestSignals::rms (wide[2], 0, 20000), 0.0);
    EXPECT_EQ (TestSignals::rms (wide[3], 0, 20000), 0.0);

    // Fewer: the channel that is there is still processed.
    const auto narrow = runChannels (processor, input, { maxBlock }, 1);
    EXPECT_GT (TestSignals::rms (narrow[0], 10000, 20000), 0.1);
}

// A host that sends fewer channels than prepared, block after block, hears
// the channels it sends exactly as if it had sent the others as silence.
TEST (Processor, MissingChannelsActAsSilentOnes)
{
    const auto input = noise ((int) rate);

    // The buffer is cleared each block, so with two host channels the second one is exact silence.
    // The one-channel render therefore has to match it bit for bit.
    const auto render = [&input] (int hostChannels)
    {
        TarnellAudioProcessor processor;
        setShift (processor, 0, 7);
        processor.prepareToPlay (rate, maxBlock);

        Signal output (input.size());
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;

        for (size_t start = 0; start < input.size(); start += maxBlock)
        {
            const auto length = (int) std::min ((size_t) maxBlock, input.size() - start);
            buffer.setSize (hostChannels, length, false, false, true);
            buffer.clear();
            buffer.copyFrom (0, 0, input.data() + start, length);
            processor.processBlock (buffer, midi);
            std::memcpy (output.data() + start, buffer.getReadPointer (0), (size_t) length * sizeof (float));
        }

        return output;
    };

    const auto withSilence = render (2);
    const auto alone = render (1);
    // Confirms the render is not silent, so matching bits actually mean something.
    EXPECT_GT (TestSignals::rms (alone, alone.size() / 2, alone.size()), 0.1);

    size_t mismatches = 0;
    for (size_t i = 0; i < alone.size(); ++i)
        mismatches += sameBits (alone[i], withSilence[i]) ? 0 : 1;

    EXPECT_EQ (mismatches, 0u);
}

// A switch back to a mode starts its stream over: nothing that stream held of
// a tone before the switch away comes out again.
TEST (Processor, ModeSwitchBackPlaysNothingOfTheEarlierTone)
{
    TarnellAudioProcessor processor;
    setShift (processor, 1, 7, 0);
    processor.prepareToPlay (rate, maxBlock);

    // A second of tone in mode 0 fills that mode's stream. Then mode 1 takes over for a quarter
    // second of tone and a second of silence.
    run (processor, TestSignals::sine (440.0, rate, (int) rate));
    setParameter (processor, TarnellAudioProcessor::modeId, 1.0f);
    run (processor, TestSignals::sine (440.0, rate, (int) rate / 4));
    // Long enough for the filter's own ringing to die away.
    const auto silent = run (processor, Signal ((size_t) rate));
    EXPECT_LT (TestSignals::rms (silent, silent.size() / 2, silent.size()), 1.0e-9);

    // Back in mode 0, a second of silence has to stay near zero. A stream that kept its earlier
    // contents would replay the 440 Hz tone here.
    setParameter (processor, TarnellAudioProcessor::modeId, 0.0f);
    const auto after = run (processor, Signal ((size_t) rate));

    float loudest = 0.0f;
    for (auto v : after)
        loudest = std::max (loudest, std::abs (v));

    EXPECT_LT (loudest, 1.0e-6f);
}

TEST (Processor, ModeSwitchKeepsThePreparedChannelCount)
{
    TarnellAudioProcessor processor;
    setLayout (processor, juce::AudioChannelSet::mono());
    setShift (processor, 0, 12);
    processor.prepareToPlay (rate, maxBlock);
    const auto input = TestSignals::sine (440.0, rate, 30000);

    setParameter (processor, TarnellAudioProcessor::modeId, 1.0f);
    // The processor was prepared for mono, and the host now sends two channels. After the mode
    // switch, only channel 0 is processed, and channel 1 comes back exactly silent.
    const auto output = runChannels (processor, input, { maxBlock }, 2);
    EXPECT_EQ (processor.getLatencySamples(), 8192);
    EXPECT_GT (TestSignals::rms (output[0], 20000, 30000), 0.1);
    EXPECT_EQ (TestSignals::rms (output[1], 0, 30000), 0.0);
}

//==============================================================================
// The peak of a shifted click comes out the reported latency later, whatever
// the host's block size.
TEST (Processor, ReportedLatencyIsTheMeasuredDelay)
{
    struct Case
    {
        int direction, semitones, mode;
    };

    const Case shifts[] = { { 1, 12, 0 }, { 0, 12, 0 }, { 1, 5, 1 }, { 0, 7, 1 } };
    // The first four entries use a fixed size. The last cycles through uneven sizes, so the click
    // falls at a different position inside a block.
    const std::vector<std::vector<int>> blockSizes = { { 32 }, { 100 }, { 256 }, { maxBlock }, { 32, 511, 77, 512, 200 } };
    constexpr int clickAt = 30000;
    // Half a millisecond at 44.1 kHz, rounded, is 22 samples either side of the reported latency.
    const auto tolerance = (int) std::lround (0.0005 * rate);
    const auto input = TestSignals::clickTrain (clickAt + 20000, clickAt, 1 << 30);

    for (const auto& c : shifts)
    {
        for (const auto& sizes : blockSizes)
        {
            SCOPED_TRACE (testing::Message() << "direction " << c.direction << ", semitones " << c.semitones << ", mode " << c.mode << ", first block " << sizes[0]);
            TarnellAudioProcessor processor;
            setShift (processor, c.direction, c.semitones, c.mode);
            processor.prepareToPlay (rate, maxBlock);

            const auto output = runChannels (processor, input, sizes)[0];
            // The peak is searched for from the click's input position onward, so it measures the
            // delay through the processor.
            const auto peak = (int) TestSignals::peakIndex (output, clickAt, output.size());
            EXPECT_NEAR (peak - clickAt, processor.getLatencySamples(), tolerance);
        }
    }
}
