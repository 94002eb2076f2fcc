#pragma once

#include "PitchStream.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/** The plug-in's audio processor: shifts each block by plus or minus
    "SEMITONES" through the stream chosen by "MODE", then high-passes it at
    45 Hz (at a quarter of the sample rate below 180 Hz). The reported latency
    is the selected stream's true delay; with "SEMITONES" at 0 and under the
    host's bypass the output is the input delayed by that same latency, so the
    timeline never moves. Given the same parameter changes at the same frames,
    the output does not depend on how the host cuts the audio into blocks,
    bit for bit.

    Threads: processBlock and processBlockBypassed run on the audio thread and
    allocate only when "MODE" changes (the selected stream is prepared again).
    prepareToPlay allocates everything else and must not run concurrently with
    them. The state calls take the parameter tree's lock and may run on any
    thread.
*/
class TarnellAudioProcessor : public juce::AudioProcessor
{
public:
    TarnellAudioProcessor();
    ~TarnellAudioProcessor() override;

    const juce::String getName() const override;

    /** Prepares both streams and the filter, selects the stream for the current
        "MODE" and reports its latency, so the host knows it before the first
        block. Buffers are sized for blocks of samplesPerBlock frames, capped
        at PitchStream::maxBlockFrames. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    /** Blocks longer than prepared are processed in pieces; a block before
        prepareToPlay is left untouched; channels beyond the prepared count
        are cleared. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    /** The input delayed by the reported latency, as with "SEMITONES" at 0. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    /** "Default": VST 3 hosts expect the single program to have a name. */
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    /** The "VC2!" block: magic, text length, the parameter tree as single-line
        XML, a zero byte. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores the parameters from a "VC2!" block. A block larger than 1 MiB,
        whose XML nests deeper than 32 elements, that does not parse or whose
        root is not "Parameters" (in any letter case) is ignored. Once prepared,
        the reported latency is the restored "MODE"'s before this returns, so a
        host that restores a project after preparing hears of it before the
        first block. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The parameters' identifiers, as hosts, saved states and the editor's
        attachments name them. */
    static constexpr auto directionId = "DIRECTION";
    static constexpr auto semitonesId = "SEMITONES";
    static constexpr auto modeId = "MODE";

    juce::AudioProcessorValueTreeState parameterTree;

private:
    void process (juce::AudioBuffer<float>& buffer, bool bypassed);
    void processPiece (float* const* channels, int numSamples, bool unshifted, float shift);
    PitchStream& streamFor (int mode) noexcept;

    std::unique_ptr<PitchStream> mixingStream;
    std::unique_ptr<PitchStream> renderStream;
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    int preparedChannels = 0;
    int currentMode = -1;
    // Each stream's latency as prepareToPlay left it, for a restored "MODE";
    // the audio thread may be preparing the stream itself at the time.
    int preparedLatencies[2] = {};
    juce::dsp::StateVariableTPTFilter<float> highPassFilter;

    // The input, kept for the unshifted path: a ring per channel, long enough
    // for the longer stream's latency plus one block.
    juce::AudioBuffer<float> delayLine;
    int delayWritePosition = 0;

    // On a return from the unshifted path the shifted output fades in over a
    // few milliseconds from the delayed input, which differs from it by the
    // filter's phase. The position counts frames since the return, so the
    // gains do not depend on the block sizes; 0 while unshifted.
    int returnFadeLength = 1;
    int returnFadePosition = 1;

    // One pointer per prepared channel for the piece being processed; a channel
    // the host did not send points into spareChannels.
    std::vector<float*> pieceChannels;
    juce::AudioBuffer<float> spareChannels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarnellAudioProcessor)
};
