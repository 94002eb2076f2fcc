#pragma once

// What a careless or hostile host can hand the built plug-in through the
// VST 3 interfaces, for the bare loaders on Linux (FactoryProbeTest) and under
// Wine (tests/windows/probe.cpp): saved states with a damaged framework
// trailer, and blocks longer than the host declared or of negative length. Only the SDK's interface
// headers; no JUCE, no test framework.

#include "Signals.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Vst3HostCases
{
using namespace Steinberg;

/** A seekable stream over bytes in memory, owned by the host. */
class MemoryStream : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> content) : bytes (std::move (content)) {}

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (std::memcmp (interfaceId, FUnknown_iid, sizeof (TUID)) == 0 || std::memcmp (interfaceId, IBStream_iid, sizeof (TUID)) == 0)
        {
            *obj = static_cast<IBStream*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The host keeps the stream alive for as long as the plug-in uses it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));
        std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;

        if (numBytesRead != nullptr)
            *numBytesRead = n;

        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (position + numBytes > (int64) bytes.size())
            bytes.resize ((size_t) (position + numBytes));

        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? position : (int64) bytes.size());

        if (base + pos < 0)
            return kResultFalse;

        position = base + pos;

        if (result != nullptr)
            *result = position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultOk;
    }

    std::vector<char> bytes;
    int64 position = 0;
};

//==============================================================================
/** The processor's own saved block as it writes one: "VC2!", the length of
    the text with its zero byte, the parameters as XML, a zero byte. Every
    value differs from the default, so a restore shows in the next save. */
inline std::vector<char> processorState()
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<Parameters><PARAM id=\"DIRECTION\" value=\"1.0\"/><PARAM id=\"SEMITONES\" value=\"7.0\"/>"
                             "<PARAM id=\"MODE\" value=\"1.0\"/></Parameters>";
    const auto length = (uint32) text.size() + 1;
    std::vector<char> block { 'V', 'C', '2', '!' };

    for (int i = 0; i < 4; ++i)
        block.push_back ((char) (length >> (8 * i)));

    block.insert (block.end(), text.begin(), text.end());
    block.push_back (0);
    return block;
}

/** The framework wrapper's trailer after the processor's block: eight zero
    bytes, the wrapper's private data, its size as a little-endian 64-bit
    number, then "JUCEPrivateData". The stated size need not match the data. */
inline std::vector<char> withTrailer (std::vector<char> block, uint64 statedSize, const std::vector<char>& privateData)
{
    block.insert (block.end(), 8, 0);
    block.insert (block.end(), privateData.begin(), privateData.end());

    for (int i = 0; i < 8; ++i)
        block.push_back ((char) (statedSize >> (8 * i)));

    const std::string identifier = "JUCEPrivateData";
    block.insert (block.end(), identifier.begin(), identifier.end());
    return block;
}

struct TrailerCase
{
    const char* name;
    uint64 statedSize;
    size_t privateBytes;
};

/** Stated sizes that fit the block (0, and 16 with 16 bytes of junk data);
    one that reaches into the eight zero bytes before the private data; and
    sizes that reach before the block, wrap around or cannot be represented. */
inline const TrailerCase trailerCases[] = {
    { "size0", 0, 0 },
    { "size16WithJunk", 16, 16 },
    { "sizeIntoTheZeroBytes", processorState().size() + 4, 0 },
    { "size1000", 1000, 0 },
    { "size2pow32", uint64 (1) << 32, 0 },
    { "size2pow63", uint64 (1) << 63, 0 },
    { "sizeUint64Max", ~uint64 (0), 0 },
    { "size2pow40Plus1000", (uint64 (1) << 40) + 1000, 0 },
    { "size2pow32Plus64", (uint64 (1) << 32) + 64, 0 },
};

/** The saved state of the case: the processor's block with that trailer. */
inline std::vector<char> stateWithTrailer (const TrailerCase& c)
{
    std::vector<char> junk (c.privateBytes);

    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = (char) (0xA5 ^ (i * 37));

    return withTrailer (processorState(), c.statedSize, junk);
}

//==============================================================================
/** A new, initialised component of the class; the caller ends it with
    closeComponent. */
inline Vst::IComponent* openComponent (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext)
{
    void* object = nullptr;

    if (factory.createInstance (componentClass, Vst::IComponent_iid, &object) != kResultOk || object == nullptr)
        return nullptr;

    auto* component = static_cast<Vst::IComponent*> (object);
    component->initialize (hostContext);
    return component;
}

inline void closeComponent (Vst::IComponent* component)
{
    component->terminate();
    component->release();
}

/** What a new component of the class (all parameters at their defaults)
    saves after it was given the state; nothing when it cannot be made or
    does not save. */
inline std::vector<char> savedAfterRestoring (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, std::vector<char> state)
{
    auto* component = openComponent (factory, componentClass, hostContext);

    if (component == nullptr)
        return {};

    MemoryStream given (std::move (state)), saved;
    component->setState (&given);
    const auto ok = component->getState (&saved) == kResultOk;
    closeComponent (component);
    return ok ? saved.bytes : std::vector<char>();
}

//==============================================================================
/** Sent numBlocks blocks of hostBlock frames after declaring declaredBlock
    frames in setupProcessing. */
struct LongBlockCase
{
    const char* name;
    int32 declaredBlock;
    int32 hostBlock;
    int numBlocks;
};

inline const LongBlockCase longBlockCases[] = {
    { "declared64Sent4096", 64, 4096, 8 },
    { "declared512Sent65536", 512, 65536, 2 },
};

struct StereoOutput
{
    std::vector<float> left, right;
};

/** The output of a stereo 48 kHz processor that was set up for blocks of
    declaredBlock frames, for a 440 Hz sine sent in blocks of the given
    lengths. A negative length is sent over the next block's buffers and
    moves nothing on. Nothing is returned when the processor refuses the setup
    or a block. */
inline StereoOutput runBlocks (Vst::IComponent& component, int32 declaredBlock, const std::vector<int32>& lengths)
{
    constexpr double sampleRate = 48000.0;
    StereoOutput out;
    void* object = nullptr;

    if (component.queryInterface (Vst::IAudioProcessor_iid, &object) != kResultOk || object == nullptr)
        return out;

    auto* processor = static_cast<Vst::IAudioProcessor*> (object);
    Vst::SpeakerArrangement stereo[] = { Vst::SpeakerArr::kStereo };
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, declaredBlock, sampleRate };

    if (processor->setBusArrangements (stereo, 1, stereo, 1) == kResultTrue && processor->setupProcessing (setup) == kResultOk)
    {
        component.activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component.activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        component.setActive (true);
        processor->setProcessing (true);

        size_t frames = 0;
        for (const auto length : lengths)
            frames += (size_t) std::max (length, 0);

        const auto input = TestSignals::sine (440.0, sampleRate, (int) frames);
        std::vector<float> inL (input), inR (input);
        out.left.resize (frames);
        out.right.resize (frames);
        bool processed = true;

        size_t start = 0;
        for (auto length = lengths.begin(); processed && length != lengths.end(); ++length)
        {
            float* inputs[] = { inL.data() + start, inR.data() + start };
            float* outputs[] = { out.left.data() + start, out.right.data() + start };
            Vst::AudioBusBuffers inBus, outBus;
            inBus.numChannels = outBus.numChannels = 2;
            inBus.channelBuffers32 = inputs;
            outBus.channelBuffers32 = outputs;

            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = *length;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            processed = processor->process (data) == kResultOk;
            start += (size_t) std::max (*length, 0);
        }

        processor->setProcessing (false);
        component.setActive (false);

        if (! processed)
            out = {};
    }

    processor->release();
    return out;
}

/** runBlocks on a fresh component restored to processorState() (up 7
    semitones). */
inline StereoOutput runShifted (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, int32 declaredBlock, const std::vector<int32>& lengths)
{
    auto* component = openComponent (factory, componentClass, hostContext);

    if (component == nullptr)
        return {};

    MemoryStream state (processorState());
    component->setState (&state);
    auto out = runBlocks (*component, declaredBlock, lengths);
    closeComponent (component);
    return out;
}

/** The long blocks against the same audio sent in declared blocks, both up
    7 semitones (processorState()). */
struct LongBlockResult
{
    bool complete = false; ///< both runs gave all their frames
    bool finite = false; ///< the long blocks' output
    bool sameAsDeclaredBlocks = false; ///< bit for bit
    double levelDb = 0.0; ///< of the second half, past the latency
    double cents = 0.0; ///< of the second half, above the 440 Hz input
};

inline LongBlockResult runLongBlockCase (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, const LongBlockCase& c)
{
    const auto frames = (size_t) c.hostBlock * (size_t) c.numBlocks;

    const auto run = [&] (int32 hostBlock)
    { return runShifted (factory, componentClass, hostContext, c.declaredBlock, std::vector<int32> (frames / (size_t) hostBlock, hostBlock)); };

    const auto sent = run (c.hostBlock);
    const auto declared = run (c.declaredBlock);

    LongBlockResult result;
    result.complete = sent.left.size() == frames && declared.left.size() == frames;

    if (result.complete)
    {
        result.finite = TestSignals::allFinite (sent.left) && TestSignals::allFinite (sent.right);
        result.sameAsDeclaredBlocks = sent.left == declared.left && sent.right == declared.right;
        result.levelDb = TestSignals::levelDb (sent.left, frames / 2, frames);
        result.cents = TestSignals::cents (TestSignals::estimateFrequency (sent.left, frames / 2, frames, 48000.0), 440.0);
    }

    return result;
}

/** Blocks of -1 and -100000 frames among blocks of the declared 512: a run
    that completes, with the same output, bit for bit, as the declared blocks
    alone. */
inline bool negativeLengthsChangeNothing (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext)
{
    const std::vector<int32> declared (16, 512);
    std::vector<int32> withNegative;
    for (const auto length : declared)
    {
        withNegative.push_back (length);
        withNegative.push_back (withNegative.size() % 4 == 1 ? -1 : -100000);
    }

    const auto expected = runShifted (factory, componentClass, hostContext, 512, declared);
    const auto sent = runShifted (factory, componentClass, hostContext, 512, withNegative);
    return ! expected.left.empty() && sent.left == expected.left && sent.right == expected.right;
}
} // namespace Vst3HostCases
