#include "PluginProcessor.h"

#include "BlockPieces.h"
#include "PluginEditor.h"
#include "StateGuard.h"

#include <cmath>
#include <limits>

namespace
{
constexpr float highPassCutoffHz = 45.0f;

// The filter's largest input: 96 dB above full scale. Its ringing at 45 Hz
// falls by about 160 dB in 100 ms, so from this level it has died away by the
// time the stream's own output is ordinary again after a burst; from values
// near the float range it would ring on for half a second, or overflow.
constexpr float filterInputLimit = 65536.0f;

constexpr double returnFadeSeconds = 0.01;

// "VC2!" read as a little-endian 32-bit number.
constexpr juce::uint32 stateMagic = 0x21324356;

int readInt (const juce::AudioProcessorValueTreeState& tree, const char* id) noexcept
{
    return (int) tree.getRawParameterValue (id)->load();
}
} // namespace

TarnellAudioProcessor::TarnellAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, nullptr, "Parameters", createParameterLayout())
{
}

TarnellAudioProcessor::~TarnellAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TarnellAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.push_back (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { directionId, 1 }, "Direction", 0, 1, 0));
    parameters.push_back (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { semitonesId, 1 }, "Semitones", 0, 12, 0));
    parameters.push_back (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { modeId, 1 }, "Mode", 0, 1, 0));
    return { parameters.begin(), parameters.end() };
}

const juce::String TarnellAudioProcessor::getName() const
{
    return "TARNELL";
}

void TarnellAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto channels = getTotalNumInputChannels();
    preparedSampleRate = sampleRate;
    preparedBlockSize = juce::jmin (samplesPerBlock, PitchStream::maxBlockFrames);
    preparedChannels = 0;
    currentMode = -1;

    // An AudioBuffer whose allocation failed keeps pointers to what it freed,
    // and a later setSize to its old size would not allocate again: after a
    // preparation that ran out of memory, the next one starts from empty ones.
    delayLine = {};
    spareChannels = {};

    // Nothing can run without a rate, a block or a channel: blocks then pass
    // untouched, as before the first preparation.
    if (! (sampleRate > 0.0) || samplesPerBlock <= 0 || channels <= 0)
        return;

    mixingStream = std::make_unique<PitchStream> (0);
    mixingStream->prepare (sampleRate, preparedBlockSize, channels);
    renderStream = std::make_unique<PitchStream> (-1);
    renderStream->prepare (sampleRate, preparedBlockSize, channels);

    // The streams and the filter run on the same channels: the layouts we
    // accept have as many outputs as inputs.
    highPassFilter.prepare ({ sampleRate, (juce::uint32) preparedBlockSize, (juce::uint32) channels });
    highPassFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    // The filter's prewarped coefficient turns unstable as the cutoff nears
    // half the rate: at rates below 180 Hz the cutoff is a quarter of the rate.
    highPassFilter.setCutoffFrequency ((float) juce::jmin ((double) highPassCutoffHz, 0.25 * sampleRate));

    preparedLatencies[0] = mixingStream->getLatency();
    preparedLatencies[1] = renderStream->getLatency();
    const auto longestLatency = juce::jmax (preparedLatencies[0], preparedLatencies[1]);
    delayLine.setSize (channels, longestLatency + preparedBlockSize);
    delayLine.clear();
    delayWritePosition = 0;
    returnFadeLength = (int) juce::jlimit (1.0, (double) std::numeric_limits<int>::max(), std::round (returnFadeSeconds * sampleRate));
    returnFadePosition = returnFadeLength;

    pieceChannels.assign ((size_t) channels, nullptr);
    spareChannels.setSize (channels, preparedBlockSize);

    preparedChannels = channels;
    currentMode = readInt (parameterTree, modeId);
    setLatencySamples (streamFor (currentMode).getLatency());
}

void TarnellAudioProcessor::releaseResources()
{
}

void TarnellAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void TarnellAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

PitchStream& TarnellAudioProcessor::streamFor (int mode) noexcept
{
    return mode == 0 ? *mixingStream : *renderStream;
}

void TarnellAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    if (preparedChannels == 0)
        return;

    const auto direction = readInt (parameterTree, directionId);
    const auto semitones = readInt (parameterTree, semitonesId);
    const auto mode = readInt (parameterTree, modeId);

    if (mode != currentMode)
    {
        auto& stream = streamFor (mode);
        stream.prepare (preparedSampleRate, preparedBlockSize, preparedChannels);

        if (stream.getLatency() != getLatencySamples())
            setLatencySamples (stream.getLatency());

        currentMode = mode;
    }

    // The unshifted path still feeds the stream, at no shift, so that a return
    // to a shift continues from current audio instead of a stale queue.
    const auto unshifted = bypassed || semitones == 0;
    const auto shift = unshifted ? 0.0f : (float) (direction == 0 ? -semitones : semitones);
    const auto hostChannels = buffer.getNumChannels();

    // A channel the host did not send is processed from silence in a spare
    // buffer, so the stream and the filter keep their prepared channel count.
    const auto processHostPiece = [&] (int start, int length)
    {
        for (auto channel = 0; channel < preparedChannels; ++channel)
        {
            if (channel < hostChannels)
            {
                pieceChannels[(size_t) channel] = buffer.getWritePointer (channel, start);
            }
            else
            {
                pieceChannels[(size_t) channel] = spareChannels.getWritePointer (channel);
                juce::FloatVectorOperations::clear (pieceChannels[(size_t) channel], length);
            }
        }

        processPiece (pieceChannels.data(), length, unshifted, shift);
    };

    BlockPieces::forEach (buffer, preparedChannels, preparedBlockSize, processHostPiece);
}

void TarnellAudioProcessor::processPiece (float* const* channels, int numSamples, bool unshifted, float shift)
{
    const auto ringLength = delayLine.getNumSamples();
    const auto latency = streamFor (currentMode).getLatency();
    const auto firstPart = juce::jmin (numSamples, ringLength - delayWritePosition);
    const auto readPosition = (delayWritePosition - latency + ringLength) % ringLength;
    const auto firstRead = juce::jmin (numSamples, ringLength - readPosition);

    for (auto channel = 0; channel < preparedChannels; ++channel)
    {
        auto* ring = delayLine.getWritePointer (channel);
        juce::FloatVectorOperations::copy (ring + delayWritePosition, channels[channel], firstPart);
        juce::FloatVectorOperations::copy (ring, channels[channel] + firstPart, numSamples - firstPart);
    }

    juce::AudioBuffer<float> piece (channels, preparedChannels, numSamples);
    streamFor (currentMode).process (piece, shift);

    // Sample by sample: the block form rounds the filter's state to zero at
    // every block end, which would make the output depend on the host's
    // block sizes. Denormals are flushed by the caller's scope instead. What
    // the filter keeps must stay finite and small enough to die away, or one
    // wild sample would spoil everything after it.
    for (auto channel = 0; channel < preparedChannels; ++channel)
    {
        for (auto i = 0; i < numSamples; ++i)
        {
            const auto x = channels[channel][i];
            const auto bounded = std::isfinite (x) ? juce::jlimit (-filterInputLimit, filterInputLimit, x) : 0.0f;
            channels[channel][i] = highPassFilter.processSample (channel, bounded);
        }
    }

    // Unshifted, the shifted audio only keeps the stream and the filter
    // current; the output is the input, exactly, delayed by the latency.
    if (unshifted)
    {
        for (auto channel = 0; channel < preparedChannels; ++channel)
        {
            const auto* ring = delayLine.getReadPointer (channel);
            juce::FloatVectorOperations::copy (channels[channel], ring + readPosition, firstRead);
            juce::FloatVectorOperations::copy (channels[channel] + firstRead, ring, numSamples - firstRead);
        }

        returnFadePosition = 0;
    }
    else if (returnFadePosition < returnFadeLength)
    {
        const auto fading = juce::jmin (numSamples, returnFadeLength - returnFadePosition);

        for (auto channel = 0; channel < preparedChannels; ++channel)
        {
            const auto* ring = delayLine.getReadPointer (channel);
            auto* out = channels[channel];

            for (auto i = 0; i < fading; ++i)
            {
                // A raised cosine: a straight ramp would bend low tones sharply
                // where it starts and ends.
                const auto phase = (double) (returnFadePosition + i + 1) / (double) returnFadeLength;
                const auto gain = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * phase));
                const auto input = ring[(readPosition + i) % ringLength];
                const auto delayed = std::isfinite (input) ? input : 0.0f;
                out[i] = delayed + gain * (out[i] - delayed);
            }
        }

        returnFadePosition += fading;
    }

    delayWritePosition = (delayWritePosition + numSamples) % ringLength;
}

double TarnellAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool TarnellAudioProcessor::acceptsMidi() const
{
    return false;
}

bool TarnellAudioProcessor::producesMidi() const
{
    return false;
}

bool TarnellAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* TarnellAudioProcessor::createEditor()
{
    return new TarnellAudioProcessorEditor (*this);
}

bool TarnellAudioProcessor::hasEditor() const
{
    return true;
}

int TarnellAudioProcessor::getNumPrograms()
{
    return 1;
}

int TarnellAudioProcessor::getCurrentProgram()
{
    return 0;
}

void TarnellAudioProcessor::setCurrentProgram (int)
{
}

const juce::String TarnellAudioProcessor::getProgramName (int)
{
    return "Default";
}

void TarnellAudioProcessor::changeProgramName (int, const juce::String&)
{
}

void TarnellAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameterTree.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TarnellAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The same acceptance and text as getXmlFromBinary, but the text is checked
    // before the parser, which recurses once per nested element, sees it.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > StateGuard::maxBlockBytes)
        return;

    if (juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return;

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (textLength <= 0)
        return;

    const auto* text = static_cast<const char*> (data) + 8;
    const auto textBytes = juce::jmin (sizeInBytes - 8, textLength);

    if (! StateGuard::isSafeToParse (text, textBytes))
        return;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, textBytes));

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameterTree.state.getType().toString()))
        return;

    parameterTree.replaceState (juce::ValueTree::fromXml (*xml));

    // Hosts restore a project after preparing the plug-in and may start
    // rendering straight away; the first block would be too late to tell them
    // the restored mode's latency. The block re-prepares the stream as usual.
    if (preparedChannels > 0)
        setLatencySamples (preparedLatencies[readInt (parameterTree, modeId) == 0 ? 0 : 1]);
}

bool TarnellAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return output == layouts.getMainInputChannelSet();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarnellAudioProcessor();
}
