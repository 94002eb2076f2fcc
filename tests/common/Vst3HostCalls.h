#pragma once

// VST 3 calls with arguments no host should send, for the bare loaders on
// Linux (FactoryProbeTest) and under Wine (tests/windows/probe.cpp): indices
// past the counts, block sizes below one frame or far beyond any real one,
// process calls whose bus arrays contradict their counts, and long blocks
// between guard samples. Each call must return an error code (or, for a huge
// block size, be taken with bounded memory) and leave an instance that then
// processes exactly as one that never saw the call. Only the SDK's interface
// headers; no JUCE, no test framework.

#include "Vst3HostCases.h"

#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

namespace Vst3HostCalls
{
using namespace Steinberg;

constexpr double sampleRate = 48000.0;
constexpr int32 declaredBlock = 512;

template <typename Interface>
Interface* queryAs (FUnknown* object, const TUID iid)
{
    void* result = nullptr;

    if (object == nullptr || object->queryInterface (iid, &result) != kResultOk)
        return nullptr;

    return static_cast<Interface*> (result);
}

/** A component restored to processorState() (up 7 semitones) and its edit
    controller, connected to each other as hosts connect them. */
class Instance
{
public:
    Instance (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext)
        : component (Vst3HostCases::openComponent (factory, componentClass, hostContext))
    {
        if (component == nullptr)
            return;

        Vst3HostCases::MemoryStream state (Vst3HostCases::processorState());
        component->setState (&state);
        processor = queryAs<Vst::IAudioProcessor> (component, Vst::IAudioProcessor_iid);
        units = queryAs<Vst::IUnitInfo> (component, Vst::IUnitInfo_iid);

        TUID controllerClass = {};
        void* object = nullptr;

        if (component->getControllerClassId (controllerClass) == kResultOk
            && factory.createInstance (controllerClass, Vst::IEditController_iid, &object) == kResultOk && object != nullptr)
        {
            controller = static_cast<Vst::IEditController*> (object);
            controller->initialize (hostContext);
            controllerUnits = queryAs<Vst::IUnitInfo> (controller, Vst::IUnitInfo_iid);
        }

        componentPoint = queryAs<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
        controllerPoint = queryAs<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
    }

    ~Instance()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        for (FUnknown* object : { static_cast<FUnknown*> (componentPoint),
                                  static_cast<FUnknown*> (controllerPoint),
                                  static_cast<FUnknown*> (controllerUnits),
                                  static_cast<FUnknown*> (units),
                                  static_cast<FUnknown*> (processor) })
            if (object != nullptr)
                object->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
            Vst3HostCases::closeComponent (component);
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isComplete() const
    {
        return processor != nullptr && units != nullptr && controller != nullptr && controllerUnits != nullptr
               && componentPoint != nullptr && controllerPoint != nullptr;
    }

    /** Stereo in and out, 32-bit samples at 48 kHz, blocks of up to maxBlock. */
    tresult setUp (int32 maxBlock)
    {
        Vst::SpeakerArrangement stereo[] = { Vst::SpeakerArr::kStereo };
        processor->setBusArrangements (stereo, 1, stereo, 1);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
        return processor->setupProcessing (setup);
    }

    tresult start()
    {
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        const auto result = component->setActive (true);
        processor->setProcessing (true);
        return result;
    }

    void stop()
    {
        processor->setProcessing (false);
        component->setActive (false);
    }

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IUnitInfo* units = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IUnitInfo* controllerUnits = nullptr;

private:
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

//==============================================================================
/** The host's stereo input and output for blocks of up to maxFrames, each
    channel followed by guard samples that the plug-in must leave alone. */
class HostBuffers
{
public:
    static constexpr size_t guardFrames = 64;
    static constexpr float guardValue = -1234.5f;

    explicit HostBuffers (size_t maxFrames) : frames (maxFrames)
    {
        for (auto& channel : channels)
            channel.assign (frames + guardFrames, guardValue);

        for (size_t c = 0; c < 2; ++c)
        {
            inputs[c] = channels[c].data();
            outputs[c] = channels[2 + c].data();
        }

        inBus = Vst3HostCases::stereoBus (inputs);
        outBus = Vst3HostCases::stereoBus (outputs);
    }

    HostBuffers (const HostBuffers&) = delete;
    HostBuffers& operator= (const HostBuffers&) = delete;

    /** A block of numSamples with one stereo bus each way; no parameter
        changes, no context. */
    Vst::ProcessData block (int32 numSamples)
    {
        return Vst3HostCases::stereoBlock (inBus, outBus, numSamples);
    }

    /** Puts frames of the signal from start into both inputs and a value no
        processing gives into both outputs. */
    void fill (const std::vector<float>& signal, size_t start, size_t count)
    {
        for (size_t c = 0; c < 2; ++c)
        {
            std::copy (signal.begin() + (long) start, signal.begin() + (long) (start + count), channels[c].begin());
            std::fill (channels[2 + c].begin(), channels[2 + c].begin() + (long) count, 777.0f);
        }
    }

    bool guardsIntact() const
    {
        for (const auto& channel : channels)
            if (std::any_of (channel.begin() + (long) frames, channel.end(), [] (float x)
                             { return x != guardValue; }))
                return false;

        return true;
    }

    size_t frames;
    std::array<std::vector<float>, 4> channels; ///< input left and right, output left and right
    float* inputs[2];
    float* outputs[2];
    Vst::AudioBusBuffers inBus, outBus;
};

struct Run
{
    std::vector<float> left, right; ///< empty when a block was refused
    bool guardsIntact = true;
};

/** A 440 Hz sine sent to a started instance in blocks of the given lengths,
    from frame `from` of the sine on. */
inline Run processSine (Instance& instance, const std::vector<int32>& lengths, size_t from = 0)
{
    size_t total = 0, longest = 0;
    for (const auto length : lengths)
    {
        total += (size_t) length;
        longest = std::max (longest, (size_t) length);
    }

    const auto input = TestSignals::sine (440.0, sampleRate, (int) (from + total));
    HostBuffers buffers (longest);
    Run run;
    bool processed = true;

    for (size_t start = from, i = 0; processed && i < lengths.size(); start += (size_t) lengths[i++])
    {
        const auto length = (size_t) lengths[i];
        buffers.fill (input, start, length);
        auto data = buffers.block (lengths[i]);
        processed = instance.processor->process (data) == kResultOk;
        run.left.insert (run.left.end(), buffers.channels[2].begin(), buffers.channels[2].begin() + (long) length);
        run.right.insert (run.right.end(), buffers.channels[3].begin(), buffers.channels[3].begin() + (long) length);
    }

    run.guardsIntact = buffers.guardsIntact();

    if (! processed)
        run = {};

    return run;
}

/** The total split into declared blocks, the last one shorter. */
inline std::vector<int32> declaredBlocks (size_t total)
{
    std::vector<int32> lengths (total / (size_t) declaredBlock, declaredBlock);

    if (total % (size_t) declaredBlock != 0)
        lengths.push_back ((int32) (total % (size_t) declaredBlock));

    return lengths;
}

/** What a fresh instance outputs for 32 declared blocks; the yardstick for
    "then processes normally". */
constexpr size_t normalFrames = 32 * (size_t) declaredBlock;

inline Run normalRun (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext)
{
    Instance instance (factory, componentClass, hostContext);

    if (! instance.isComplete() || instance.setUp (declaredBlock) != kResultOk || instance.start() != kResultOk)
        return {};

    auto run = processSine (instance, declaredBlocks (normalFrames));
    instance.stop();

    // Past the latency and the first grains the shifted tone comes out: the
    // yardstick is no silence.
    if (run.left.empty() || TestSignals::levelDb (run.left, normalFrames * 3 / 4, normalFrames) < -20.0)
        return {};

    return run;
}

//==============================================================================
/** One call with hostile arguments, made after setupProcessing, and the
    code it must return. */
struct HostileCall
{
    const char* name;
    tresult expected;
    tresult (*call) (Instance&);
};

inline tresult setUpBlock (Instance& instance, int32 maxBlock)
{
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
    return instance.processor->setupProcessing (setup);
}

inline tresult parameterInfo (Instance& instance, int32 index)
{
    Vst::ParameterInfo info {};
    return instance.controller->getParameterInfo (index, info);
}

inline tresult unitInfo (Vst::IUnitInfo& units, int32 index)
{
    Vst::UnitInfo info {};
    return units.getUnitInfo (index, info);
}

inline tresult programListInfo (Instance& instance, int32 index)
{
    Vst::ProgramListInfo info {};
    return instance.units->getProgramListInfo (index, info);
}

/** The program name at the index of the first program list. */
inline tresult programName (Instance& instance, int32 index)
{
    Vst::ProgramListInfo list {};
    Vst::String128 name {};

    if (instance.units->getProgramListInfo (0, list) != kResultOk)
        return kResultOk;

    return instance.units->getProgramName (list.id, index, name);
}

inline tresult busInfo (Instance& instance, Vst::MediaType type, Vst::BusDirection direction, int32 index)
{
    Vst::BusInfo info {};
    return instance.component->getBusInfo (type, direction, index, info);
}

inline tresult busArrangement (Instance& instance, Vst::BusDirection direction, int32 index)
{
    Vst::SpeakerArrangement arrangement = 0;
    return instance.processor->getBusArrangement (direction, index, arrangement);
}

inline tresult busArrangements (Instance& instance, bool withInputs, int32 numInputs, bool withOutputs, int32 numOutputs)
{
    Vst::SpeakerArrangement stereo[] = { Vst::SpeakerArr::kStereo };
    return instance.processor->setBusArrangements (withInputs ? stereo : nullptr, numInputs, withOutputs ? stereo : nullptr, numOutputs);
}

// clang-format off
inline const HostileCall hostileCalls[] = {
    { "parameterInfoAtCount", kInvalidArgument, [] (Instance& i) { return parameterInfo (i, i.controller->getParameterCount()); } },
    { "parameterInfoMinus1", kInvalidArgument, [] (Instance& i) { return parameterInfo (i, -1); } },
    { "parameterInfoIntMin", kInvalidArgument, [] (Instance& i) { return parameterInfo (i, INT_MIN); } },
    { "parameterInfoIntMax", kInvalidArgument, [] (Instance& i) { return parameterInfo (i, INT_MAX); } },
    { "componentUnitInfoAtCount", kInvalidArgument, [] (Instance& i) { return unitInfo (*i.units, i.units->getUnitCount()); } },
    { "componentUnitInfoMinus1", kInvalidArgument, [] (Instance& i) { return unitInfo (*i.units, -1); } },
    { "componentUnitInfoIntMin", kInvalidArgument, [] (Instance& i) { return unitInfo (*i.units, INT_MIN); } },
    { "controllerUnitInfoIntMin", kInvalidArgument, [] (Instance& i) { return unitInfo (*i.controllerUnits, INT_MIN); } },
    { "programListInfoAtCount", kInvalidArgument, [] (Instance& i) { return programListInfo (i, i.units->getProgramListCount()); } },
    { "programListInfoMinus1", kInvalidArgument, [] (Instance& i) { return programListInfo (i, -1); } },
    { "programNameMinus1", kInvalidArgument, [] (Instance& i) { return programName (i, -1); } },
    { "programNameIntMax", kInvalidArgument, [] (Instance& i) { return programName (i, INT_MAX); } },
    { "audioInputBusInfoAtCount", kInvalidArgument, [] (Instance& i) { return busInfo (i, Vst::kAudio, Vst::kInput, i.component->getBusCount (Vst::kAudio, Vst::kInput)); } },
    { "audioOutputBusInfoIntMin", kInvalidArgument, [] (Instance& i) { return busInfo (i, Vst::kAudio, Vst::kOutput, INT_MIN); } },
    { "eventInputBusInfo0", kInvalidArgument, [] (Instance& i) { return busInfo (i, Vst::kEvent, Vst::kInput, 0); } },
    { "busArrangementInputMinus1", kInvalidArgument, [] (Instance& i) { return busArrangement (i, Vst::kInput, -1); } },
    { "busArrangementOutputAtCount", kInvalidArgument, [] (Instance& i) { return busArrangement (i, Vst::kOutput, i.component->getBusCount (Vst::kAudio, Vst::kOutput)); } },
    { "activateAudioInputBusMinus1", kInvalidArgument, [] (Instance& i) { return i.component->activateBus (Vst::kAudio, Vst::kInput, -1, false); } },
    { "activateAudioOutputBusAtCount", kInvalidArgument, [] (Instance& i) { return i.component->activateBus (Vst::kAudio, Vst::kOutput, 1, true); } },
    { "busArrangementsNullInputs", kInvalidArgument, [] (Instance& i) { return busArrangements (i, false, 1, true, 1); } },
    { "busArrangementsNullOutputs", kInvalidArgument, [] (Instance& i) { return busArrangements (i, true, 1, false, 1); } },
    { "busArrangementsNegativeInputs", kInvalidArgument, [] (Instance& i) { return busArrangements (i, true, -1, true, 1); } },
    { "busArrangementsNegativeOutputs", kInvalidArgument, [] (Instance& i) { return busArrangements (i, true, 1, true, INT_MIN); } },
    { "maxBlockMinus5", kInvalidArgument, [] (Instance& i) { return setUpBlock (i, -5); } },
    { "maxBlockMinus512", kInvalidArgument, [] (Instance& i) { return setUpBlock (i, -512); } },
    { "maxBlockMinus65536", kInvalidArgument, [] (Instance& i) { return setUpBlock (i, -65536); } },
    { "maxBlockIntMin", kInvalidArgument, [] (Instance& i) { return setUpBlock (i, INT_MIN); } },
    { "maxBlock0", kInvalidArgument, [] (Instance& i) { return setUpBlock (i, 0); } },
    { "maxBlock2pow28", kResultOk, [] (Instance& i) { return setUpBlock (i, 1 << 28); } },
    { "maxBlockIntMax", kResultOk, [] (Instance& i) { return setUpBlock (i, INT_MAX); } },
};
// clang-format on

struct HostileCallResult
{
    tresult result = kResultOk;
    bool thenProcessesNormally = false;
};

/** The call on an instance set up for declared blocks, then the run of
    normalRun against normalRun's own output. */
inline HostileCallResult runHostileCall (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, const HostileCall& c)
{
    const auto expected = normalRun (factory, componentClass, hostContext);
    Instance instance (factory, componentClass, hostContext);
    HostileCallResult outcome;

    if (expected.left.empty() || ! instance.isComplete() || instance.setUp (declaredBlock) != kResultOk)
        return outcome;

    outcome.result = c.call (instance);

    if (instance.start() != kResultOk)
        return outcome;

    const auto run = processSine (instance, declaredBlocks (normalFrames));
    instance.stop();
    outcome.thenProcessesNormally = run.left == expected.left && run.right == expected.right && run.guardsIntact;
    return outcome;
}

//==============================================================================
/** A block whose bus arrays contradict their counts: the spoiled part of an
    otherwise good block of declared length. */
struct BusArrayCase
{
    const char* name;
    void (*spoil) (Vst::ProcessData&);
};

// clang-format off
inline const BusArrayCase busArrayCases[] = {
    { "nullInputsWithCount1", [] (Vst::ProcessData& d) { d.inputs = nullptr; } },
    { "nullOutputsWithCount1", [] (Vst::ProcessData& d) { d.outputs = nullptr; } },
    { "inputCountMinus1", [] (Vst::ProcessData& d) { d.numInputs = -1; } },
    { "outputCountIntMin", [] (Vst::ProcessData& d) { d.numOutputs = INT_MIN; } },
    { "inputChannelsMinus1", [] (Vst::ProcessData& d) { d.inputs[0].numChannels = -1; } },
    { "outputChannelsIntMin", [] (Vst::ProcessData& d) { d.outputs[0].numChannels = INT_MIN; } },
};
// clang-format on

struct BusArrayResult
{
    tresult result = kResultOk;
    bool buffersUntouched = false; ///< inputs, outputs and their guards
    bool thenProcessesNormally = false;
};

/** The spoiled block between the first and the second half of normalRun's
    blocks, on buffers of its own. */
inline BusArrayResult runBusArrayCase (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, const BusArrayCase& c)
{
    const auto expected = normalRun (factory, componentClass, hostContext);
    Instance instance (factory, componentClass, hostContext);
    BusArrayResult outcome;

    if (expected.left.empty() || ! instance.isComplete() || instance.setUp (declaredBlock) != kResultOk || instance.start() != kResultOk)
        return outcome;

    const auto blocks = declaredBlocks (normalFrames);
    const auto half = blocks.size() / 2;
    auto run = processSine (instance, std::vector<int32> (blocks.begin(), blocks.begin() + (long) half));

    HostBuffers spoilt ((size_t) declaredBlock);
    spoilt.fill (TestSignals::sine (1000.0, sampleRate, declaredBlock), 0, (size_t) declaredBlock);
    const auto before = spoilt.channels;
    auto data = spoilt.block (declaredBlock);
    c.spoil (data);
    outcome.result = instance.processor->process (data);
    outcome.buffersUntouched = spoilt.channels == before;

    // The second half carries on from the first, as if the spoiled block had
    // never come.
    const std::vector<int32> secondHalf (blocks.begin() + (long) half, blocks.end());
    const auto rest = processSine (instance, secondHalf, run.left.size());
    instance.stop();
    run.left.insert (run.left.end(), rest.left.begin(), rest.left.end());
    run.right.insert (run.right.end(), rest.right.begin(), rest.right.end());
    outcome.thenProcessesNormally = run.left == expected.left && run.right == expected.right && run.guardsIntact && rest.guardsIntact;
    return outcome;
}

//==============================================================================
/** Address space the process gains while an instance is set up for maxBlock
    frames and started, in bytes, as addressSpace() measures the process;
    -1 when the instance refuses. */
inline long long addressSpaceTaken (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, int32 maxBlock, size_t (*addressSpace)())
{
    Instance instance (factory, componentClass, hostContext);

    if (! instance.isComplete())
        return -1;

    const auto before = addressSpace();

    if (instance.setUp (maxBlock) != kResultOk || instance.start() != kResultOk)
        return -1;

    const auto after = addressSpace();
    instance.stop();
    return (long long) after - (long long) before;
}

/** Declared block sizes far beyond any real one, against 512. */
inline const int32 hugeMaximumBlocks[] = { 1 << 28, INT_MAX };

//==============================================================================
/** Sent numBlocks blocks of hostBlock frames after declaring declared frames
    in setupProcessing: lengths that are no multiple of the pieces the wrapper
    cuts. */
struct GuardedBlockCase
{
    const char* name;
    int32 declared;
    int32 hostBlock;
    int numBlocks;
};

inline const GuardedBlockCase guardedBlockCases[] = {
    { "declared512Sent513", 512, 513, 16 },
    { "declared512Sent1000", 512, 1000, 9 },
    { "declared512Sent4097", 512, 4097, 3 },
    { "declared2pow28Sent65537", 1 << 28, 65537, 2 },
};

struct GuardedBlockResult
{
    bool complete = false; ///< every block taken, with all its frames
    bool guardsIntact = false; ///< after every channel, inputs and outputs
    bool sameAsDeclaredBlocks = false; ///< as the same audio in blocks of 512, bit for bit
};

inline GuardedBlockResult runGuardedBlocks (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, const GuardedBlockCase& c)
{
    const auto frames = (size_t) c.hostBlock * (size_t) c.numBlocks;

    const auto run = [&] (const std::vector<int32>& lengths)
    {
        Instance instance (factory, componentClass, hostContext);

        if (! instance.isComplete() || instance.setUp (c.declared) != kResultOk || instance.start() != kResultOk)
            return Run {};

        auto result = processSine (instance, lengths);
        instance.stop();
        return result;
    };

    const auto sent = run (std::vector<int32> ((size_t) c.numBlocks, c.hostBlock));
    const auto expected = run (declaredBlocks (frames));

    GuardedBlockResult result;
    result.complete = sent.left.size() == frames && expected.left.size() == frames;
    result.guardsIntact = sent.guardsIntact;
    result.sameAsDeclaredBlocks = result.complete && sent.left == expected.left && sent.right == expected.right;
    return result;
}

//==============================================================================
/** A long block (4097 frames, 512 declared) whose outputs the wrapper cannot
    hand to the plug-in in pieces: more output buses or more output channels
    than the plug-in has. The outputs must come back silent. */
struct UnmappedOutputCase
{
    const char* name;
    int32 outputBuses;
    int32 channelsPerOutputBus;
};

inline const UnmappedOutputCase unmappedOutputCases[] = {
    { "secondStereoOutputBus", 2, 2 },
    { "threeChannelOutputBus", 1, 3 },
};

struct UnmappedOutputResult
{
    tresult result = kResultFalse;
    bool outputsSilent = false;
    bool inputsUntouched = false;
    bool guardsIntact = false;
};

inline UnmappedOutputResult runUnmappedOutput (IPluginFactory& factory, FIDString componentClass, FUnknown* hostContext, const UnmappedOutputCase& c)
{
    constexpr int32 frames = 4097;
    constexpr size_t guard = HostBuffers::guardFrames;
    Instance instance (factory, componentClass, hostContext);
    UnmappedOutputResult outcome;

    if (! instance.isComplete() || instance.setUp (declaredBlock) != kResultOk || instance.start() != kResultOk)
        return outcome;

    // Past the latency, so that the plug-in has sound to give.
    processSine (instance, declaredBlocks (normalFrames));

    const auto input = TestSignals::sine (440.0, sampleRate, frames);
    std::vector<std::vector<float>> inputs (2, std::vector<float> (frames + guard, HostBuffers::guardValue));
    std::vector<std::vector<float>> outputs ((size_t) (c.outputBuses * c.channelsPerOutputBus), std::vector<float> (frames + guard, HostBuffers::guardValue));

    for (auto& channel : inputs)
        std::copy (input.begin(), input.end(), channel.begin());

    for (auto& channel : outputs)
        std::fill (channel.begin(), channel.begin() + frames, 777.0f);

    const auto inputsBefore = inputs;
    std::vector<float*> inputPointers, outputPointers;
    for (auto& channel : inputs)
        inputPointers.push_back (channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back (channel.data());

    Vst::AudioBusBuffers inBus;
    inBus.numChannels = 2;
    inBus.channelBuffers32 = inputPointers.data();
    std::vector<Vst::AudioBusBuffers> outBuses ((size_t) c.outputBuses);

    for (size_t b = 0; b < outBuses.size(); ++b)
    {
        outBuses[b].numChannels = c.channelsPerOutputBus;
        outBuses[b].channelBuffers32 = outputPointers.data() + b * (size_t) c.channelsPerOutputBus;
    }

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = c.outputBuses;
    data.inputs = &inBus;
    data.outputs = outBuses.data();
    outcome.result = instance.processor->process (data);
    instance.stop();

    outcome.outputsSilent = std::all_of (outputs.begin(), outputs.end(), [] (const auto& channel)
                                         { return std::all_of (channel.begin(), channel.begin() + frames, [] (float x)
                                                               { return x == 0.0f; }); });
    outcome.inputsUntouched = inputs == inputsBefore;
    outcome.guardsIntact = std::all_of (outputs.begin(), outputs.end(), [] (const auto& channel)
                                        { return std::all_of (channel.begin() + frames, channel.end(), [] (float x)
                                                              { return x == HostBuffers::guardValue; }); });
    return outcome;
}
} // namespace Vst3HostCalls
