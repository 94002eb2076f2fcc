#pragma once

// What a careless or hostile host can hand the built plug-in through the
// VST 3 interfaces, for the bare loaders on Linux (FactoryProbeTest) and under
// Wine (tests/windows/probe.cpp): saved states with a damaged framework
// trailer, and blocks longer than the host declared or of negative length. Only the SDK's interface
// headers; no JUCE, no test framework.
//
// Saved states whose framework private data is damaged, and the host's bypass
// through a save and a restore, are in their own section at the end.

#include "Signals.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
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
/** A stereo bus over two channels of 32-bit samples. */
inline Vst::AudioBusBuffers stereoBus (float** channels)
{
    Vst::AudioBusBuffers bus;
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    return bus;
}

/** A real-time block of numSamples 32-bit frames from one input bus to one
    output bus (the same one to process in place); no parameter changes, no
    context. */
inline Vst::ProcessData stereoBlock (Vst::AudioBusBuffers& input, Vst::AudioBusBuffers& output, int32 numSamples)
{
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    return data;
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
            auto inBus = stereoBus (inputs), outBus = stereoBus (outputs);
            auto data = stereoBlock (inBus, outBus, *length);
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

//==============================================================================
/** Host-side parameter changes: one point per parameter, at the block's
    start. The host keeps them alive for as long as the plug-in uses them. */
class ParamValueQueue : public Vst::IParamValueQueue
{
public:
    ParamValueQueue (Vst::ParamID idIn, Vst::ParamValue valueIn) : id (idIn), value (valueIn) {}

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (std::memcmp (interfaceId, FUnknown_iid, sizeof (TUID)) == 0 || std::memcmp (interfaceId, Vst::IParamValueQueue_iid, sizeof (TUID)) == 0)
        {
            *obj = static_cast<Vst::IParamValueQueue*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& v) override
    {
        if (index != 0)
            return kInvalidArgument;

        sampleOffset = 0;
        v = value;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    Vst::ParamID id;
    Vst::ParamValue value;
};

class ParameterChanges : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (std::memcmp (interfaceId, FUnknown_iid, sizeof (TUID)) == 0 || std::memcmp (interfaceId, Vst::IParameterChanges_iid, sizeof (TUID)) == 0)
        {
            *obj = static_cast<Vst::IParameterChanges*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

    std::vector<ParamValueQueue> queues;
};

//==============================================================================
// The framework's wrapper appends the host's bypass to the processor's block
// as private data in its binary tree format: the tree "JUCEPrivateData" with
// one boolean property "Bypass" and no children.

/** The host bypass parameter that the framework's wrapper adds ('byps'). */
constexpr Vst::ParamID bypassParameterId = 0x62797073;

/** Sets the wrapper's bypass the way a host does, with a parameter change
    that a block of silence carries. */
inline bool setBypass (Vst::IComponent& component, bool on)
{
    void* object = nullptr;

    if (component.queryInterface (Vst::IAudioProcessor_iid, &object) != kResultOk || object == nullptr)
        return false;

    auto* processor = static_cast<Vst::IAudioProcessor*> (object);
    Vst::SpeakerArrangement stereo[] = { Vst::SpeakerArr::kStereo };
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 64, 48000.0 };
    bool processed = false;

    if (processor->setBusArrangements (stereo, 1, stereo, 1) == kResultTrue && processor->setupProcessing (setup) == kResultOk)
    {
        component.setActive (true);
        processor->setProcessing (true);

        std::vector<float> left (64), right (64);
        float* channels[] = { left.data(), right.data() };
        auto bus = stereoBus (channels);
        ParameterChanges changes;
        changes.queues = { { bypassParameterId, on ? 1.0 : 0.0 } };

        auto data = stereoBlock (bus, bus, 64);
        data.inputParameterChanges = &changes;
        processed = processor->process (data) == kResultOk;

        processor->setProcessing (false);
        component.setActive (false);
    }

    processor->release();
    return processed;
}

/** What a component saves; nothing when it does not. */
inline std::vector<char> saveOf (Vst::IComponent& component)
{
    MemoryStream saved;
    return component.getState (&saved) == kResultOk ? saved.bytes : std::vector<char>();
}

/** What a new component saves after it restored processorState() (DIRECTION
    1, SEMITONES 7, MODE 1) and the host set its bypass. */
inline std::vector<char> savedWithBypass (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, bool bypass)
{
    auto* component = openComponent (factory, componentClass, hostContext);

    if (component == nullptr)
        return {};

    MemoryStream state (processorState());
    component->setState (&state);
    const auto saved = setBypass (*component, bypass) ? saveOf (*component) : std::vector<char>();
    closeComponent (component);
    return saved;
}

/** A save of the wrapper's split at its trailer: the processor's block, and
    the private data between the eight zero bytes and its size. */
struct SaveParts
{
    std::vector<char> processor, privateData;
};

inline SaveParts splitSave (const std::vector<char>& save)
{
    constexpr size_t identifierSize = 15, trailerOverhead = identifierSize + 16;

    if (save.size() < trailerOverhead)
        return {};

    uint64 privateSize = 0;
    for (size_t i = 0; i < 8; ++i)
        privateSize |= (uint64) (unsigned char) save[save.size() - identifierSize - 8 + i] << (8 * i);

    if (privateSize > save.size() - trailerOverhead)
        return {};

    const auto processorEnd = save.begin() + (std::ptrdiff_t) (save.size() - trailerOverhead - privateSize);
    return { { save.begin(), processorEnd }, { processorEnd + 8, processorEnd + 8 + (std::ptrdiff_t) privateSize } };
}

/** Bytes in the framework's binary tree format: texts end in a zero byte;
    counts and sizes are compressed ints (the number of bytes that follow,
    then those bytes, the lowest first). */
class TreeBytes
{
public:
    TreeBytes& text (const std::string& s)
    {
        bytes.insert (bytes.end(), s.begin(), s.end());
        bytes.push_back (0);
        return *this;
    }

    TreeBytes& count (uint32 n)
    {
        std::vector<char> value;
        for (; n > 0; n >>= 8)
            value.push_back ((char) (n & 0xff));

        bytes.push_back ((char) value.size());
        bytes.insert (bytes.end(), value.begin(), value.end());
        return *this;
    }

    TreeBytes& raw (std::initializer_list<int> values)
    {
        for (const auto v : values)
            bytes.push_back ((char) v);

        return *this;
    }

    // A property with a boolean value: a var of one byte, 2 for true, 3 for false.
    TreeBytes& boolean (const std::string& name, bool value) { return text (name).count (1).raw ({ value ? 2 : 3 }); }

    std::vector<char> bytes;
};

/** A state damaged in the wrapper's trailer, made from a save with the
    bypass on (the parts of savedWithBypass (..., true)). */
struct DamagedStateCase
{
    const char* name;
    std::vector<char> (*state) (const SaveParts& save);
    bool bypassTaken; ///< the state's bypass (on) is taken; otherwise the bypass keeps its value
};

inline std::vector<char> withPrivateData (const SaveParts& save, const std::vector<char>& privateData)
{
    return withTrailer (save.processor, privateData.size(), privateData);
}

/** The save with one byte of its private data changed. The wrapper writes
    "JUCEPrivateData", 0; the property count 1 (1, 1); "Bypass", 0; the
    value's size 1 (1, 1) and its byte; the child count 0 (0). */
inline std::vector<char> withPrivateByte (const SaveParts& save, size_t index, char value)
{
    auto privateData = save.privateData;

    if (index < privateData.size())
        privateData[index] = value;

    return withPrivateData (save, privateData);
}

inline std::vector<char> withStatedSize (const SaveParts& save, uint64 statedSize)
{
    return withTrailer (save.processor, statedSize, save.privateData);
}

/** The wrapper's tree with the given properties after "Bypass" (on), and
    the child count 0. */
inline std::vector<char> privateTree (uint32 numProperties, const std::vector<char>& furtherProperties)
{
    auto tree = TreeBytes().text ("JUCEPrivateData").count (numProperties).boolean ("Bypass", true).bytes;
    tree.insert (tree.end(), furtherProperties.begin(), furtherProperties.end());
    tree.push_back (0);
    return tree;
}

/** Counts made large (each length byte 1 made 4 takes the next bytes as the
    count), a deep nesting and a huge array or child count, a count whose
    negation overflows, private data that is not the wrapper's, and stated
    sizes that fit in the block but do not lead to its eight zero bytes. The
    processor's block is intact in every case. */
inline const DamagedStateCase damagedStateCases[] = {
    { "propertyCountLength4", [] (const SaveParts& s)
      { return withPrivateByte (s, 16, 4); },
      false },
    { "propertyCount4", [] (const SaveParts& s)
      { return withPrivateByte (s, 17, 4); },
      false },
    { "valueSizeLength4", [] (const SaveParts& s)
      { return withPrivateByte (s, 25, 4); },
      false },
    { "valueSize4", [] (const SaveParts& s)
      { return withPrivateByte (s, 26, 4); },
      false },
    { "childCountLength4", [] (const SaveParts& s)
      { return withPrivateByte (s, 28, 4); },
      false },
    { "properties2pow31Minus1", [] (const SaveParts& s)
      { return withPrivateData (s, TreeBytes().text ("JUCEPrivateData").count (0x7fffffff).bytes); },
      false },
    { "nesting80000Levels", [] (const SaveParts& s)
      {
          TreeBytes tree;
          tree.text ("JUCEPrivateData").count (0).count (1);
          for (int level = 0; level < 80000; ++level)
              tree.text ("x").count (0).count (1);
          return withPrivateData (s, tree.bytes); },
      false },
    { "bypassArrayOf2pow31Minus1", [] (const SaveParts& s)
      {
          // An array var: its size (the marker 7 and the element count), then the count.
          return withPrivateData (s, TreeBytes().text ("JUCEPrivateData").count (1).text ("Bypass").count (6).raw ({ 7 }).count (0x7fffffff).count (0).bytes); },
      false },
    { "children1e9ThenOne", [] (const SaveParts& s)
      { return withPrivateData (s, TreeBytes().text ("JUCEPrivateData").count (1).boolean ("Bypass", false).count (1000000000).text ("c").count (0).count (0).bytes); },
      false },
    { "childCountNegationOverflows", [] (const SaveParts& s)
      {
          // Four bytes of 2^31 with the sign bit in the length: -(-2^31).
          return withPrivateData (s, TreeBytes().text ("JUCEPrivateData").count (1).boolean ("Bypass", false).raw ({ 0x84, 0, 0, 0, 0x80 }).bytes); },
      false },
    { "bypassAsNumber", [] (const SaveParts& s)
      { return withPrivateData (s, TreeBytes().text ("JUCEPrivateData").count (1).text ("Bypass").count (5).raw ({ 1, 1, 0, 0, 0 }).count (0).bytes); },
      false },
    { "oneChild", [] (const SaveParts& s)
      { return withPrivateData (s, TreeBytes().text ("JUCEPrivateData").count (1).boolean ("Bypass", true).count (1).text ("c").count (0).count (0).bytes); },
      false },
    { "nineProperties", [] (const SaveParts& s)
      {
          TreeBytes further;
          for (const auto* name : { "a", "b", "c", "d", "e", "f", "g", "h" })
              further.boolean (name, false);
          return withPrivateData (s, privateTree (9, further.bytes)); },
      false },
    { "byteAfterTheTree", [] (const SaveParts& s)
      {
          auto privateData = s.privateData;
          privateData.push_back (0);
          return withPrivateData (s, privateData); },
      false },
    { "statedSizeOneShort", [] (const SaveParts& s)
      { return withStatedSize (s, s.privateData.size() - 1); },
      false },
    { "statedSizeOneLong", [] (const SaveParts& s)
      { return withStatedSize (s, s.privateData.size() + 1); },
      false },
    { "statedSizeTwoLong", [] (const SaveParts& s)
      { return withStatedSize (s, s.privateData.size() + 2); },
      false },
    { "statedSize100", [] (const SaveParts& s)
      { return withStatedSize (s, 100); },
      false },
    { "statedSizeLargestThatFits", [] (const SaveParts& s)
      { return withStatedSize (s, s.processor.size() + s.privateData.size()); },
      false },
    // Further scalar properties, as a later wrapper may write: the bypass is taken.
    { "furtherScalarProperties", [] (const SaveParts& s)
      {
          const auto further = TreeBytes()
                                   .text ("int").count (5).raw ({ 1, 7, 0, 0, 0 })
                                   .text ("int64").count (9).raw ({ 6, 7, 0, 0, 0, 0, 0, 0, 0 })
                                   .text ("double").count (9).raw ({ 4, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f })
                                   .text ("text").count (4).raw ({ 5, 'o', 'n', 0 })
                                   .text ("empty").count (2).raw ({ 5, 0 })
                                   .boolean ("flag", false)
                                   .boolean ("other", true)
                                   .bytes;
          return withPrivateData (s, privateTree (8, further)); },
      true },
};

/** Ends the program with a message when a case takes longer than the limit:
    for cases that could hang, so that a hang fails the run instead of
    stalling it. One watching thread for all cases. */
class HangGuard
{
public:
    explicit HangGuard (std::chrono::milliseconds limitIn = std::chrono::milliseconds (1000))
        : limit (limitIn), watcher ([this]
                                    { watch(); })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }

        wake.notify_one();
        watcher.join();
    }

    /** The limit starts for the named case, and ends with the next call. */
    void start (std::string caseName)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            name = std::move (caseName);
            deadline = std::chrono::steady_clock::now() + limit;
            armed = true;
        }

        wake.notify_one();
    }

    void stop()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        armed = false;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);

        while (! stopping)
        {
            if (! armed)
            {
                wake.wait (lock);
                continue;
            }

            wake.wait_until (lock, deadline);

            if (armed && ! stopping && std::chrono::steady_clock::now() >= deadline)
            {
                std::printf ("FAIL %s: still running after %d ms\n", name.c_str(), (int) limit.count());
                std::fflush (stdout);
                std::_Exit (1);
            }
        }
    }

    const std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable wake;
    std::string name;
    std::chrono::steady_clock::time_point deadline;
    bool armed = false, stopping = false;
    std::thread watcher;
};

/** What a new component with its bypass set as given saves after it was
    given the state, under the guard. */
inline std::vector<char> savedAfterDamagedState (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, const std::vector<char>& state, bool bypassBefore, HangGuard& guard, const std::string& caseName)
{
    auto* component = openComponent (factory, componentClass, hostContext);

    if (component == nullptr)
        return {};

    std::vector<char> saved;

    if (setBypass (*component, bypassBefore))
    {
        MemoryStream given (state);
        guard.start (caseName);
        component->setState (&given);
        guard.stop();
        saved = saveOf (*component);
    }

    closeComponent (component);
    return saved;
}

/** Every single-byte change of a real save: the states restored, and those
    that did not restore the parameters or left the bypass wrong. */
struct SweepResult
{
    size_t states = 0;
    size_t parametersLost = 0;
    size_t bypassWrong = 0;
    std::string firstFailure;
};

/** Restores every single-byte change of a save (DIRECTION 1, SEMITONES 7,
    MODE 1, bypass on) into one component, each under the guard, after
    resetting it to a new component's save (defaults, bypass off). A change
    in the processor's block leaves the trailer intact, so the bypass is
    taken; a change in the trailer leaves the processor's block intact, so
    the parameters are restored, and the bypass is taken or kept when the
    private data changed, and kept otherwise. */
inline SweepResult restoreEverySingleByteChange (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, HangGuard& guard)
{
    SweepResult result;
    const auto on = savedWithBypass (factory, componentClass, hostContext, true);
    const auto off = savedWithBypass (factory, componentClass, hostContext, false);
    const auto parts = splitSave (on);
    auto* component = openComponent (factory, componentClass, hostContext);

    if (parts.privateData.empty() || off.size() != on.size() || component == nullptr)
    {
        result.firstFailure = "no save to change";
        return result;
    }

    const auto reset = saveOf (*component);
    const auto trailerStart = parts.processor.size();
    const auto privateStart = trailerStart + 8, privateEnd = privateStart + parts.privateData.size();

    const auto endsLike = [trailerStart] (const std::vector<char>& saved, const std::vector<char>& save)
    {
        const auto trailerSize = save.size() - trailerStart;
        return saved.size() >= trailerSize && std::equal (save.end() - (std::ptrdiff_t) trailerSize, save.end(), saved.end() - (std::ptrdiff_t) trailerSize);
    };

    for (size_t i = 0; i < on.size(); ++i)
    {
        for (int value = 0; value < 256; ++value)
        {
            if ((char) value == on[i])
                continue;

            auto state = on;
            state[i] = (char) value;

            MemoryStream resetState (reset), given (std::move (state));
            component->setState (&resetState);
            char name[64];
            std::snprintf (name, sizeof (name), "byte %d of the save made %d", (int) i, value);
            guard.start (name);
            component->setState (&given);
            guard.stop();
            const auto saved = saveOf (*component);
            ++result.states;

            const auto parametersLost = i >= trailerStart && ! (saved.size() == on.size() && std::equal (on.begin(), on.begin() + (std::ptrdiff_t) trailerStart, saved.begin()));
            const auto bypassWrong = i < trailerStart                        ? ! endsLike (saved, on)
                                     : (i >= privateStart && i < privateEnd) ? ! (endsLike (saved, on) || endsLike (saved, off))
                                                                             : ! endsLike (saved, off);
            result.parametersLost += parametersLost ? 1 : 0;
            result.bypassWrong += bypassWrong ? 1 : 0;

            if ((parametersLost || bypassWrong) && result.firstFailure.empty())
                result.firstFailure = name;
        }
    }

    closeComponent (component);
    return result;
}
} // namespace Vst3HostCases
