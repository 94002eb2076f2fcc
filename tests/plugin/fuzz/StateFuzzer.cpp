// libFuzzer target: any bytes as a saved state. Besides the sanitizers, it
// stops on a restored tree deeper than the guard allows, and on a saved block
// that another processor does not restore to the same tree and values.

#include "PluginProcessor.h"
#include "StateGuard.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
int depthOf (const juce::ValueTree& tree)
{
    int deepest = 0;
    for (const auto& child : tree)
        deepest = juce::jmax (deepest, depthOf (child));

    return deepest + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: JUCE's own statics may be gone by the time exit
    // handlers would run these destructors.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    static auto& processor = *new TarnellAudioProcessor();
    static auto& copy = *new TarnellAudioProcessor();
    juce::ignoreUnused (juceInitialiser);

    if (size > (std::size_t) StateGuard::maxBlockBytes + 1)
        return -1;

    processor.setStateInformation (data, (int) size);

    if (depthOf (processor.parameterTree.state) > StateGuard::maxNesting)
        std::abort();

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    copy.setStateInformation (saved.getData(), (int) saved.getSize());

    const auto& original = processor.parameterTree.state;
    const auto& restored = copy.parameterTree.state;

    if (restored.getType() != original.getType() || restored.getNumChildren() != original.getNumChildren()
        || restored.getNumProperties() != original.getNumProperties())
        std::abort();

    for (auto* id : { "DIRECTION", "SEMITONES", "MODE" })
        if (copy.parameterTree.getRawParameterValue (id)->load() != processor.parameterTree.getRawParameterValue (id)->load())
            std::abort();

    return 0;
}
