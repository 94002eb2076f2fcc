#pragma once

// Parameter access on the processor for the plug-in's and the editor's tests.

#include "PluginProcessor.h"

namespace ProcessorTesting
{
/** Sets a parameter to a value in its own range, as a host would. */
inline void setParameter (TarnellAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterTree.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** The parameter's value in its own range, as the processor reads it. */
inline int parameterValue (const TarnellAudioProcessor& processor, const char* id)
{
    return (int) processor.parameterTree.getRawParameterValue (id)->load();
}
} // namespace ProcessorTesting
