// The built TARNELL.vst3 bundle as JUCE's own VST 3 host sees it: scanned,
// instantiated, driven with audio, and its state saved and restored through
// the wrapper.

#include "Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
// Every instance in the suite is created and prepared at this rate and block size; the latency
// figures checked below (4096 for mode 0, 8192 for mode 1) are the ones expected at 44.1 kHz.
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

// The build-time path names the library file inside the bundle. Three calls to getParentDirectory
// climb from the library to its architecture folder, then to Contents, then to the bundle root,
// which is the path the VST 3 format scans.
juce::File bundle()
{
    // <bundle>/Contents/<architecture>/<library>
    return juce::File (TARNELL_PLUGIN_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

/** The hash that JUCE's VST 3 host keeps as a plug-in's unique id, from the
        SDK's text form of its class identifier. */
int idHashFromText (const juce::String& text)
{
    juce::uint32 value = 0;

    // Reads the 32 hex digits as four 8-digit words and folds them as value * 31 + word. The
    // unsigned 32-bit arithmetic makes the wraparound defined, and the cast to int keeps the same
    // bits. For words 1, 2, 3 and 4 the steps give 1, 33, 1026 and then 31810.
    for (int word = 0; word < 4; ++word)
        value = value * 31 + (juce::uint32) text.substring (word * 8, word * 8 + 8).getHexValue32();

    return (int) value;
}

// The bundle is scanned once per suite and its description is shared through a static member. Each
// test builds fresh instances from that description with create(), so no test sees another test's
// parameter or latency state.
class Host : public ::testing::Test
{
protected:
    // When the scan finds anything other than exactly one type, ASSERT_EQ returns before
    // description is set. SetUp then fails every test on the null pointer, so no test dereferences
    // a missing description.
    static void SetUpTestSuite()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());

        ASSERT_EQ (found.size(), 1) << bundle().getFullPathName();
        description = std::make_unique<juce::PluginDescription> (*found[0]);
    }

    static void TearDownTestSuite()
    {
        // Releases the shared description once the last test of the suite has run.
        description.reset();
    }

    void SetUp() override
    {
        ASSERT_NE (description, nullptr);
    }

    static std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::VST3PluginFormat format;
        juce::String error;
        // EXPECT_NE is used here because gtest's ASSERT macros can only appear in functions
        // returning void. Each caller therefore repeats the null check with ASSERT_NE before it
        // uses the instance.
        auto instance = format.createInstanceFromDescription (*description, rate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** The plug-in tells the host of a new latency through its own message
        thread (it has no host run loop without an editor), so the host's
        figure follows a little later. Waits up to 10 s for it to become
        expected; returns the figure the host has then. */
    static int waitForLatency (juce::AudioPluginInstance& instance, int expected)
    {
        // Pumps the message loop in 10 ms slices so the plug-in's latency notification can reach
        // the host. The loop stops as soon as the figure matches or 10 s have passed. The current
        // figure is returned either way, so a failing ASSERT_EQ shows the last value the host
        // held.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (instance.getLatencySamples() != expected && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        return instance.getLatencySamples();
    }

    /** Sets a parameter of ours in its own units (0 to 12 for "Semitones"). */
    static void set (juce::AudioPluginInstance& instance, int index, int value, int maximum)
    {
        // Converts a value in the parameter's own units to the normalised 0..1 range the host
        // uses. For example, 7 of 12 semitones becomes 0.5833, and direction 1 of 1 becomes 1.0.
        instance.getParameters()[index]->setValueNotifyingHost ((float) value / (float) maximum);
    }

    static std::vector<float> run (juce::AudioPluginInstance& instance, const std::vector<float>& input)
    {
        // Both channels are fed the same mono input, and only channel 0 is copied back. Only whole
        // blocks are processed, so any tail shorter than blockSize stays zero in the output. For
        // 88200 input samples that is 172 blocks, covering 88064 samples, and the last 136 output
        // samples stay zero.
        std::vector<float> output (input.size());
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (size_t start = 0; start + blockSize <= input.size(); start += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input.data() + start, blockSize);

            instance.processBlock (buffer, midi);
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize, output.begin() + (long) start);
        }

        return output;
    }

    // Set by SetUpTestSuite, checked by SetUp and read by every test and by create().
    static inline std::unique_ptr<juce::PluginDescription> description;
};
} // namespace

TEST_F (Host, ListsOneEffectWithItsIdentity)
{
    EXPECT_EQ (description->name, "TARNELL");
    EXPECT_EQ (description->manufacturerName, "Brenkel");
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_EQ (description->category, "Fx");
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);
    // The scanned unique id has to equal the hash derived from the class identifier's text form,
    // as JUCE's VST 3 host computes it.
    EXPECT_EQ (description->uniqueId, idHashFromText ("ABCDEF019182FAEB426B7A71547A726E"));
}

// Three parameters of ours, then the bypass that the framework's wrapper adds.
TEST_F (Host, ParametersAsTheHostSeesThem)
{
    auto instance = create();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "TARNELL");

    const auto& parameters = instance->getParameters();
    // The three processor parameters plus the wrapper's bypass, so the count is 4 rather than 3.
    ASSERT_EQ (parameters.size(), 4);

    const std::array<const char*, 3> names { "Direction", "Semitones", "Mode" };
    const std::array<const char*, 3> topTexts { "1", "12", "1" };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (names[(size_t) i]);
        EXPECT_EQ (parameters[i]->getName (100), names[(size_t) i]);
        EXPECT_EQ (parameters[i]->getDefaultValue(), 0.0f);
        EXPECT_EQ (parameters[i]->getValue(), 0.0f);
        EXPECT_TRUE (parameters[i]->isAutomatable());
        // At normalised 1.0 each parameter shows its top value as text ("12" for Semitones, "1"
        // for the two switches). At 0.0 all three show "0".
        EXPECT_EQ (parameters[i]->getText (1.0f, 100), topTexts[(size_t) i]);
        EXPECT_EQ (parameters[i]->getText (0.0f, 100), "0");
    }

    EXPECT_EQ (instance->getBypassParameter(), parameters[3]);
}

TEST_F (Host, ShiftsASineAnOctaveUpAndDown)
{
    const auto input = TestSignals::sine (440.0, rate, (int) rate * 2);

    for (int direction : { 1, 0 })
    {
        SCOPED_TRACE (direction);
        auto instance = create();
        ASSERT_NE (instance, nullptr);
        // Parameters are set before prepareToPlay, so the stream starts at the requested shift.
        // With 12 semitones, direction 1 expects 880 Hz and direction 0 expects 220 Hz.
        set (*instance, 0, direction, 1);
        set (*instance, 1, 12, 12);
        instance->prepareToPlay (rate, blockSize);
        ASSERT_EQ (waitForLatency (*instance, 4096), 4096);

        const auto output = run (*instance, input);
        // Skips the latency plus 8192 further samples so the shifted tone has settled. The pitch
        // search is limited to ±30 % around the expected frequency, and the pitch must then be
        // within 5 cents of it.
        const auto from = (size_t) instance->getLatencySamples() + 8192;
        const auto expected = direction == 1 ? 880.0 : 220.0;
        const auto measured = TestSignals::estimateFrequency (output, from, output.size(), rate, expected / 1.3, expected * 1.3);
        EXPECT_NEAR (TestSignals::cents (measured, expected), 0.0, 5.0);
        EXPECT_NEAR (TestSignals::levelDb (output, from, output.size()), TestSignals::levelDb (input, from, input.size()), 1.5);

        instance->releaseResources();
    }
}

TEST_F (Host, ReadsTheLatencyOfEachMode)
{
    auto instance = create();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (rate, blockSize);
    EXPECT_EQ (waitForLatency (*instance, 4096), 4096);

    // Mode 1 doubles the latency. The change only takes effect while blocks are processed, so four
    // silent blocks are run before waiting for the host to see 8192.
    set (*instance, 2, 1, 1);
    run (*instance, std::vector<float> (blockSize * 4));
    EXPECT_EQ (waitForLatency (*instance, 8192), 8192);

    instance->releaseResources();
}

TEST_F (Host, StateRoundTripsThroughTheWrapper)
{
    // The first instance saves its state and is destroyed at the end of the inner scope. The
    // restore therefore runs in a fresh instance that never held these values.
    juce::MemoryBlock saved;

    {
        auto instance = create();
        ASSERT_NE (instance, nullptr);
        set (*instance, 0, 1, 1);
        set (*instance, 1, 7, 12);
        set (*instance, 2, 1, 1);
        instance->getStateInformation (saved);
    }

    auto restored = create();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());

    const auto& parameters = restored->getParameters();
    EXPECT_EQ (parameters[0]->getValue(), 1.0f);
    // 7/12 has no exact float form, so the restored value is scaled back to semitones and compared
    // within a small tolerance.
    EXPECT_NEAR (parameters[1]->getValue() * 12.0f, 7.0f, 1.0e-4f);
    EXPECT_EQ (parameters[2]->getValue(), 1.0f);
}
