// Loads the built plug-in library the way a bare VST 3 host does: dlopen, the
// module entry point, GetPluginFactory, and the factory's class tables in all
// three forms; then what a careless host sends a component: saved states with
// a damaged trailer or damaged private data, blocks longer than it declared,
// and calls with arguments out of range; and, through the probe's own malloc
// (ProbeAllocator), what the library allocates and what it does when an
// allocation fails. No JUCE on this side.

#include "ProbeAllocator.h"
#include "Vst3HostCalls.h"
#include "Vst3HostCases.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <thread>

namespace
{
using namespace Steinberg;

const TUID componentId = INLINE_UID (0xABCDEF01, 0x9182FAEB, 0x426B7A71, 0x547A726E);
const TUID controllerId = INLINE_UID (0xABCDEF01, 0x1234ABCD, 0x426B7A71, 0x547A726E);
const TUID processorLinkId = INLINE_UID (0x0101ABAB, 0xABCDEF01, 0x426B7A71, 0x547A726E);

/** The SDK's text form: the four words of the identifier in hex. */
std::string textOf (const TUID id)
{
    const auto* b = reinterpret_cast<const unsigned char*> (id);
    auto bigEndian = [b] (int i)
    { return (uint32) b[i] << 24 | (uint32) b[i + 1] << 16 | (uint32) b[i + 2] << 8 | (uint32) b[i + 3]; };
#if COM_COMPATIBLE
    const uint32 words[] = { (uint32) b[3] << 24 | (uint32) b[2] << 16 | (uint32) b[1] << 8 | (uint32) b[0],
                             (uint32) b[5] << 24 | (uint32) b[4] << 16 | (uint32) b[7] << 8 | (uint32) b[6],
                             bigEndian (8),
                             bigEndian (12) };
#else
    const uint32 words[] = { bigEndian (0), bigEndian (4), bigEndian (8), bigEndian (12) };
#endif
    char text[33];
    std::snprintf (text, sizeof (text), "%08X%08X%08X%08X", words[0], words[1], words[2], words[3]);
    return text;
}

bool sameId (const TUID a, const TUID b)
{
    return std::memcmp (a, b, sizeof (TUID)) == 0;
}

/** A fixed-width 8-bit field: the text, then zeros to the end. */
template <size_t size>
void expectField (const char8 (&field)[size], const std::string& text)
{
    ASSERT_LT (text.size(), size);
    EXPECT_EQ (std::string (field, text.size()), text);
    for (auto i = text.size(); i < size; ++i)
        ASSERT_EQ (field[i], 0) << "at " << i << " after " << text;
}

/** A fixed-width 16-bit field: the text widened, then zeros to the end. */
template <size_t size>
void expectField (const char16 (&field)[size], const std::string& text)
{
    ASSERT_LT (text.size(), size);
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ (field[i], (char16) text[i]) << "at " << i << " of " << text;
    for (auto i = text.size(); i < size; ++i)
        ASSERT_EQ (field[i], 0) << "at " << i << " after " << text;
}

struct Class
{
    const TUID& id;
    const char* category;
};

const Class classes[] = { { componentId, "Audio Module Class" }, { controllerId, "Component Controller Class" } };

// The library is loaded once for all tests, as a host keeps it loaded.
class PluginLibrary : public ::testing::Environment
{
public:
    void SetUp() override
    {
        library = dlopen (TARNELL_PLUGIN_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (library, nullptr) << dlerror();

        auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
        exitModule = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit"));
        getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (library, "GetPluginFactory"));
        ASSERT_NE (entry, nullptr);
        ASSERT_NE (exitModule, nullptr);
        ASSERT_NE (getFactory, nullptr);
        ASSERT_TRUE (entry (library));

        factory = getFactory();
    }

    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();

        if (exitModule != nullptr)
        {
            EXPECT_TRUE (exitModule());
        }

        if (library != nullptr)
            dlclose (library);
    }

    static inline void* library = nullptr;
    static inline bool (*exitModule)() = nullptr;
    static inline IPluginFactory* (*getFactory)() = nullptr;
    static inline IPluginFactory* factory = nullptr;
};

[[maybe_unused]] const auto* const pluginLibrary = ::testing::AddGlobalTestEnvironment (new PluginLibrary);

class FactoryProbe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (factory, nullptr);
    }

    template <typename Interface>
    static Interface* query (const TUID iid)
    {
        void* object = nullptr;
        EXPECT_EQ (factory->queryInterface (iid, &object), kResultOk);
        return static_cast<Interface*> (object);
    }

    static inline auto& factory = PluginLibrary::factory;
    static inline auto& getFactory = PluginLibrary::getFactory;
};
} // namespace

TEST_F (FactoryProbe, FactoryInformation)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    expectField (info.vendor, "Brenkel");
    expectField (info.url, "");
    expectField (info.email, "");
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

// The framework hands out its one factory, with a reference added per call.
TEST_F (FactoryProbe, FactoryIsSharedBetweenCalls)
{
    auto* second = getFactory();
    EXPECT_EQ (second, factory);
    second->release();
}

TEST_F (FactoryProbe, ClassTableInAllThreeForms)
{
    ASSERT_EQ (factory->countClasses(), 2);

    auto* factory2 = query<IPluginFactory2> (IPluginFactory2_iid);
    auto* factory3 = query<IPluginFactory3> (IPluginFactory3_iid);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    // The fields PClassInfo2 and PClassInfoW share, 8-bit or widened.
    auto expectCommonFields = [] (const auto& info, const auto& expected)
    {
        EXPECT_TRUE (sameId (info.cid, expected.id)) << textOf (info.cid);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        expectField (info.category, expected.category);
        expectField (info.name, "TARNELL");
    };

    auto expectExtendedFields = [&] (const auto& info, const auto& expected)
    {
        expectCommonFields (info, expected);
        EXPECT_EQ (info.classFlags, 0u);
        expectField (info.subCategories, "Fx");
        expectField (info.vendor, "Brenkel");
        expectField (info.version, "1.0.0");
        expectField (info.sdkVersion, "VST 3.8.0");
    };

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (classes[i].category);

        PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (i, &info), kResultOk);
        expectCommonFields (info, classes[i]);

        PClassInfo2 info2;
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        expectExtendedFields (info2, classes[i]);

        PClassInfoW infoW;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk);
        expectExtendedFields (infoW, classes[i]);
    }

    factory2->release();
    factory3->release();
}

TEST_F (FactoryProbe, ComponentNamesItsControllerAndLinksToItsProcessor)
{
    void* object = nullptr;
    ASSERT_EQ (factory->createInstance (componentId, Vst::IComponent_iid, &object), kResultOk);
    auto* component = static_cast<Vst::IComponent*> (object);

    TUID named;
    ASSERT_EQ (component->getControllerClassId (named), kResultOk);
    EXPECT_TRUE (sameId (named, controllerId)) << textOf (named);
    EXPECT_EQ (textOf (named), "ABCDEF011234ABCD426B7A71547A726E");

    void* link = nullptr;
    EXPECT_EQ (component->queryInterface (processorLinkId, &link), kResultOk);
    if (link != nullptr)
        static_cast<FUnknown*> (link)->release();

    component->release();

    object = nullptr;
    ASSERT_EQ (factory->createInstance (controllerId, Vst::IEditController_iid, &object), kResultOk);
    static_cast<Vst::IEditController*> (object)->release();

    const TUID unknown = INLINE_UID (1, 2, 3, 4);
    object = nullptr;
    EXPECT_EQ (factory->createInstance (unknown, Vst::IComponent_iid, &object), kNoInterface);
    EXPECT_EQ (object, nullptr);
}

//==============================================================================
// Test names and messages show a case of the shared tables by its name.
namespace Vst3HostCases
{
void PrintTo (const TrailerCase& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo (const LongBlockCase& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo (const DamagedStateCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace Vst3HostCases

namespace Vst3HostCalls
{
void PrintTo (const HostileCall& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo (const BusArrayCase& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo (const GuardedBlockCase& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo (const UnmappedOutputCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace Vst3HostCalls

namespace
{
const auto caseName = [] (const auto& row)
{ return std::string (row.param.name); };

class StateTrailer : public FactoryProbe, public ::testing::WithParamInterface<Vst3HostCases::TrailerCase>
{
};

class LongBlock : public FactoryProbe, public ::testing::WithParamInterface<Vst3HostCases::LongBlockCase>
{
};

std::string savedAfterRestoring (const std::vector<char>& state)
{
    const auto saved = Vst3HostCases::savedAfterRestoring (*PluginLibrary::factory, componentId, nullptr, state);
    return { saved.begin(), saved.end() };
}
} // namespace

// The framework's wrapper reads its own trailer off the end of a saved state.
// A trailer whose stated size does not fit in the block is ignored, so every
// case restores the processor's block, as the block without a trailer does.
TEST_P (StateTrailer, RestoresTheProcessorsBlock)
{
    const auto expected = savedAfterRestoring (Vst3HostCases::processorState());
    ASSERT_NE (expected.find ("<PARAM id=\"SEMITONES\" value=\"7.0\"/>"), std::string::npos) << expected;

    EXPECT_EQ (savedAfterRestoring (Vst3HostCases::stateWithTrailer (GetParam())), expected);
}

INSTANTIATE_TEST_SUITE_P (StatedSizes, StateTrailer, ::testing::ValuesIn (Vst3HostCases::trailerCases), caseName);

// The wrapper processes a block longer than the host declared in pieces of
// the declared size: the output is the same audio, bit for bit, as when the
// host sends declared blocks, and past the latency a steady tone a fifth up.
TEST_P (LongBlock, ProcessedAsDeclaredBlocks)
{
    const auto result = Vst3HostCases::runLongBlockCase (*PluginLibrary::factory, componentId, nullptr, GetParam());
    ASSERT_TRUE (result.complete);
    EXPECT_TRUE (result.finite);
    EXPECT_TRUE (result.sameAsDeclaredBlocks);
    EXPECT_GT (result.levelDb, -12.0);
    EXPECT_NEAR (result.cents, 700.0, 1.0);
}

// A block of negative length is no audio: the wrapper leaves it alone.
TEST_F (FactoryProbe, NegativeBlockLengthsChangeNothing)
{
    EXPECT_TRUE (Vst3HostCases::negativeLengthsChangeNothing (*PluginLibrary::factory, componentId, nullptr));
}

INSTANTIATE_TEST_SUITE_P (Blocks, LongBlock, ::testing::ValuesIn (Vst3HostCases::longBlockCases), caseName);

//==============================================================================
namespace
{
/** The host's side of the controller: records the restart flags it is sent,
    from whatever thread the plug-in sends them. */
class ComponentHandler : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        if (sameId (interfaceId, FUnknown_iid) || sameId (interfaceId, Vst::IComponentHandler_iid))
        {
            *obj = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The test keeps the handler alive for as long as the controller uses it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if ((flags & Vst::kLatencyChanged) != 0)
            ++latencyChanges;

        return kResultOk;
    }

    /** Waits up to a second for the count of latency changes to reach a value:
        the plug-in sends them from its own message thread when the host has
        attached none. */
    bool awaitLatencyChanges (int count) const
    {
        for (int i = 0; i < 1000 && latencyChanges.load() < count; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        return latencyChanges.load() >= count;
    }

    std::atomic<int> latencyChanges { 0 };
};

/** A processor state like processorState(), in the given mode. */
std::vector<char> stateInMode (int mode)
{
    auto block = Vst3HostCases::processorState();
    const std::string from = "<PARAM id=\"MODE\" value=\"1.0\"/>";
    const std::string to = "<PARAM id=\"MODE\" value=\"" + std::to_string (mode) + ".0\"/>";
    const auto at = std::search (block.begin(), block.end(), from.begin(), from.end());
    std::copy (to.begin(), to.end(), at);
    return block;
}
} // namespace

// A host that restores a project after activating the plug-in hears of the
// restored mode's latency from the restore itself, before it processes.
TEST_F (FactoryProbe, RestoredModeReportsItsLatencyBeforeProcessing)
{
    struct Case
    {
        int activeMode, restoredMode;
        uint32 activeLatency, restoredLatency;
    };

    // 48 kHz: 4096 frames for mode 0, 8192 for mode 1.
    const Case table[] = { { 0, 1, 4096, 8192 }, { 1, 0, 8192, 4096 } };

    for (const auto& c : table)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.activeMode << " restored to " << c.restoredMode);
        ComponentHandler handler;
        Vst3HostCalls::Instance instance (*factory, componentId, nullptr);
        ASSERT_TRUE (instance.isComplete());
        instance.controller->setComponentHandler (&handler);

        Vst3HostCases::MemoryStream active (stateInMode (c.activeMode));
        ASSERT_EQ (instance.component->setState (&active), kResultOk);
        ASSERT_EQ (instance.setUp (512), kResultOk);
        ASSERT_EQ (instance.start(), kResultOk);
        EXPECT_EQ (instance.processor->getLatencySamples(), c.activeLatency);
        EXPECT_TRUE (handler.awaitLatencyChanges (1));

        const auto before = handler.latencyChanges.load();
        Vst3HostCases::MemoryStream restored (stateInMode (c.restoredMode));
        ASSERT_EQ (instance.component->setState (&restored), kResultOk);
        EXPECT_EQ (instance.processor->getLatencySamples(), c.restoredLatency);
        EXPECT_TRUE (handler.awaitLatencyChanges (before + 1));

        instance.stop();
        instance.controller->setComponentHandler (nullptr);
    }
}

//==============================================================================
// The framework's private data in a saved state, which holds the host's
// bypass.
namespace
{
class DamagedPrivateData : public FactoryProbe, public ::testing::WithParamInterface<Vst3HostCases::DamagedStateCase>
{
};

std::string savedWithBypass (bool bypass)
{
    const auto saved = Vst3HostCases::savedWithBypass (*PluginLibrary::factory, componentId, nullptr, bypass);
    return { saved.begin(), saved.end() };
}
} // namespace

// The bypass goes with the save: a new instance restored from it saves the
// same bytes.
TEST_F (FactoryProbe, BypassIsSavedAndRestored)
{
    const auto on = savedWithBypass (true);
    const auto off = savedWithBypass (false);
    ASSERT_NE (on.find ("<PARAM id=\"SEMITONES\" value=\"7.0\"/>"), std::string::npos) << on;
    ASSERT_NE (on, off);

    EXPECT_EQ (savedAfterRestoring ({ on.begin(), on.end() }), on);
    EXPECT_EQ (savedAfterRestoring ({ off.begin(), off.end() }), off);
}

// Each state returns within a second and restores the parameters from the
// processor's intact block. The bypass, on or off before, keeps its value,
// unless the private data is the wrapper's tree.
TEST_P (DamagedPrivateData, RestoresTheParametersAndKeepsTheBypass)
{
    const std::string expected[] = { savedWithBypass (false), savedWithBypass (true) };
    const auto parts = Vst3HostCases::splitSave ({ expected[1].begin(), expected[1].end() });
    ASSERT_FALSE (parts.privateData.empty());

    const auto state = GetParam().state (parts);
    Vst3HostCases::HangGuard guard;

    for (const auto bypassBefore : { false, true })
    {
        const auto name = std::string (GetParam().name) + (bypassBefore ? ", bypass on" : ", bypass off");
        const auto saved = Vst3HostCases::savedAfterDamagedState (*factory, componentId, nullptr, state, bypassBefore, guard, name);
        EXPECT_EQ (std::string (saved.begin(), saved.end()), expected[GetParam().bypassTaken || bypassBefore]) << name;
    }
}

INSTANTIATE_TEST_SUITE_P (States, DamagedPrivateData, ::testing::ValuesIn (Vst3HostCases::damagedStateCases), caseName);

// About 60,000 states, each within a second.
TEST_F (FactoryProbe, EverySingleByteChangeOfASaveRestores)
{
    Vst3HostCases::HangGuard guard;
    const auto result = Vst3HostCases::restoreEverySingleByteChange (*factory, componentId, nullptr, guard);
    EXPECT_GT (result.states, 50000u);
    EXPECT_EQ (result.parametersLost, 0u) << "first: " << result.firstFailure;
    EXPECT_EQ (result.bypassWrong, 0u) << "first: " << result.firstFailure;
}

// operator new failing from each of its calls on in turn, as when memory
// runs out during the call: setState and getState return kOutOfMemory
// instead of throwing, and the instance then restores, saves and processes
// as before.
TEST_F (FactoryProbe, AllocationFailuresInStateCallsLeaveAUsableInstance)
{
    using namespace Vst3HostCases;

    const auto save = savedWithBypass (*factory, componentId, nullptr, true);
    auto* component = openComponent (*factory, componentId, nullptr);
    ASSERT_NE (component, nullptr);
    const auto reset = saveOf (*component);
    ASSERT_NE (save, reset);

    const auto restored = [component] (const std::vector<char>& state)
    {
        MemoryStream given (state);
        return component->setState (&given) == kResultOk ? saveOf (*component) : std::vector<char>();
    };

    for (const auto restoring : { true, false })
    {
        const auto* call = restoring ? "setState" : "getState";
        int outOfMemory = 0;

        for (long succeeding = 0;; ++succeeding)
        {
            ASSERT_EQ (restored (reset), reset) << call << ", " << succeeding << " allocations before the failure";

            MemoryStream given (save), saved;
            tresult result = kResultOk;
            bool failed = false;
            {
                ProbeAllocator::FailingNew failing (succeeding);
                result = restoring ? component->setState (&given) : component->getState (&saved);
                failed = failing.anyFailed();
            }

            if (! failed)
            {
                EXPECT_EQ (result, kResultOk) << call;
                break;
            }

            EXPECT_TRUE (result == kResultOk || result == kOutOfMemory) << call << ", " << succeeding << " allocations before the failure: " << result;
            outOfMemory += result == kOutOfMemory ? 1 : 0;
            ASSERT_EQ (restored (save), save) << call << ", " << succeeding << " allocations before the failure";
        }

        EXPECT_GT (outOfMemory, 0) << call;
    }

    EXPECT_TRUE (setBypass (*component, false));
    closeComponent (component);
}

//==============================================================================
// Host calls with arguments no host should send (Vst3HostCalls.h), and what
// the library's process allocates.
namespace
{
class HostileCalls : public FactoryProbe, public ::testing::WithParamInterface<Vst3HostCalls::HostileCall>
{
};

class BusArrays : public FactoryProbe, public ::testing::WithParamInterface<Vst3HostCalls::BusArrayCase>
{
};

class GuardedBlocks : public FactoryProbe, public ::testing::WithParamInterface<Vst3HostCalls::GuardedBlockCase>
{
};

class UnmappedOutputs : public FactoryProbe, public ::testing::WithParamInterface<Vst3HostCalls::UnmappedOutputCase>
{
};

class ProcessAllocations : public FactoryProbe, public ::testing::WithParamInterface<int32>
{
};

/** The process's virtual memory, from /proc/self/status. */
size_t addressSpace()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmSize:", 0) == 0)
            return (size_t) std::stoull (line.substr (7)) * 1024;

    return 0;
}
} // namespace

TEST_P (HostileCalls, ReturnAnErrorAndChangeNothing)
{
    const auto outcome = Vst3HostCalls::runHostileCall (*PluginLibrary::factory, componentId, nullptr, GetParam());
    EXPECT_EQ (outcome.result, GetParam().expected);
    EXPECT_TRUE (outcome.thenProcessesNormally);
}

INSTANTIATE_TEST_SUITE_P (Calls, HostileCalls, ::testing::ValuesIn (Vst3HostCalls::hostileCalls), caseName);

TEST_P (BusArrays, RefusedWithTheHostsBuffersUntouched)
{
    const auto outcome = Vst3HostCalls::runBusArrayCase (*PluginLibrary::factory, componentId, nullptr, GetParam());
    EXPECT_EQ (outcome.result, kInvalidArgument);
    EXPECT_TRUE (outcome.buffersUntouched);
    EXPECT_TRUE (outcome.thenProcessesNormally);
}

INSTANTIATE_TEST_SUITE_P (Blocks, BusArrays, ::testing::ValuesIn (Vst3HostCalls::busArrayCases), caseName);

// The wrapper's buffers, like the processor's, are sized for at most the
// processor's cap on a block, whatever maximum the host declares.
TEST_F (FactoryProbe, HugeMaximumBlockTakesBoundedAddressSpace)
{
    const auto usual = Vst3HostCalls::addressSpaceTaken (*factory, componentId, nullptr, 512, addressSpace);
    ASSERT_GE (usual, 0);

    for (const auto maximumBlock : Vst3HostCalls::hugeMaximumBlocks)
    {
        const auto huge = Vst3HostCalls::addressSpaceTaken (*factory, componentId, nullptr, maximumBlock, addressSpace);
        EXPECT_GE (huge, 0) << maximumBlock;
        EXPECT_LT (huge - usual, 64ll << 20) << maximumBlock << " frames: " << huge << " bytes against " << usual;
    }
}

TEST_P (GuardedBlocks, NothingWrittenPastTheHostsBuffers)
{
    const auto result = Vst3HostCalls::runGuardedBlocks (*PluginLibrary::factory, componentId, nullptr, GetParam());
    ASSERT_TRUE (result.complete);
    EXPECT_TRUE (result.guardsIntact);
    EXPECT_TRUE (result.sameAsDeclaredBlocks);
}

INSTANTIATE_TEST_SUITE_P (Blocks, GuardedBlocks, ::testing::ValuesIn (Vst3HostCalls::guardedBlockCases), caseName);

TEST_P (UnmappedOutputs, Cleared)
{
    const auto outcome = Vst3HostCalls::runUnmappedOutput (*PluginLibrary::factory, componentId, nullptr, GetParam());
    EXPECT_EQ (outcome.result, kResultOk);
    EXPECT_TRUE (outcome.outputsSilent);
    EXPECT_TRUE (outcome.inputsUntouched);
    EXPECT_TRUE (outcome.guardsIntact);
}

INSTANTIATE_TEST_SUITE_P (Blocks, UnmappedOutputs, ::testing::ValuesIn (Vst3HostCalls::unmappedOutputCases), caseName);

// With 512 declared, after a second of warm-up (the thread's transform
// kernels): ten blocks of the length, short, declared or cut in pieces, and
// not one allocation on the calling thread.
TEST_P (ProcessAllocations, NoneAfterWarmUp)
{
    const auto length = GetParam();
    Vst3HostCalls::Instance instance (*factory, componentId, nullptr);
    ASSERT_TRUE (instance.isComplete());
    ASSERT_EQ (instance.setUp (512), kResultOk);
    ASSERT_EQ (instance.start(), kResultOk);
    Vst3HostCalls::processSine (instance, Vst3HostCalls::declaredBlocks (48000));

    Vst3HostCalls::HostBuffers buffers ((size_t) length);
    buffers.fill (TestSignals::sine (440.0, Vst3HostCalls::sampleRate, length), 0, (size_t) length);
    auto data = buffers.block (length);
    long allocations = 0;

    for (int i = 0; i < 10; ++i)
    {
        const auto before = ProbeAllocator::allocations();
        EXPECT_EQ (instance.processor->process (data), kResultOk);
        allocations += ProbeAllocator::allocations() - before;
    }

    instance.stop();
    EXPECT_EQ (allocations, 0);
}

INSTANTIATE_TEST_SUITE_P (BlockLengths,
                          ProcessAllocations,
                          ::testing::Values (1, 512, 513, 1000, 4096, 4097),
                          [] (const auto& row)
                          { return "frames" + std::to_string (row.param); });

// Every large allocation of setupProcessing and setActive in turn fails, as
// when memory runs out: the call returns an error, a block processed then
// stays within its buffers, and the next setup with the earlier block size
// processes as a fresh instance does. The failing setup asks for another
// block size, so that buffers left half-made cannot pass for ready.
TEST_F (FactoryProbe, AllocationFailureWhilePreparingLeavesAUsableInstance)
{
    constexpr int32 prepared = 65536, failing = 32768;
    constexpr size_t large = 64 << 10;

    const auto expected = [&]
    {
        Vst3HostCalls::Instance instance (*factory, componentId, nullptr);
        instance.setUp (prepared);
        instance.start();
        return Vst3HostCalls::processSine (instance, Vst3HostCalls::declaredBlocks (Vst3HostCalls::normalFrames));
    }();
    ASSERT_EQ (expected.left.size(), Vst3HostCalls::normalFrames);

    long failures = 0;

    for (long skipped = 0; skipped < 1000; ++skipped)
    {
        SCOPED_TRACE (testing::Message() << "large allocations before the failing one: " << skipped);
        Vst3HostCalls::Instance instance (*factory, componentId, nullptr);
        ASSERT_TRUE (instance.isComplete());
        ASSERT_EQ (instance.setUp (prepared), kResultOk);
        ASSERT_EQ (instance.start(), kResultOk);
        Vst3HostCalls::processSine (instance, Vst3HostCalls::declaredBlocks (4096));
        instance.stop();

        ProbeAllocator::failLarge (large, skipped);
        auto result = Vst3HostCalls::setUpBlock (instance, failing);
        if (result == kResultOk)
            result = instance.component->setActive (true);
        const auto failed = ProbeAllocator::failed();

        if (! failed)
        {
            EXPECT_EQ (result, kResultOk);
            instance.stop();
            break;
        }

        ++failures;
        EXPECT_NE (result, kResultOk);

        const auto block = Vst3HostCalls::processSine (instance, { 512 });
        EXPECT_TRUE (block.guardsIntact);

        instance.component->setActive (false);
        ASSERT_EQ (Vst3HostCalls::setUpBlock (instance, prepared), kResultOk);
        ASSERT_EQ (instance.start(), kResultOk);
        const auto run = Vst3HostCalls::processSine (instance, Vst3HostCalls::declaredBlocks (Vst3HostCalls::normalFrames));
        instance.stop();
        EXPECT_TRUE (run.left == expected.left && run.right == expected.right);
    }

    EXPECT_GT (failures, 0);
}
