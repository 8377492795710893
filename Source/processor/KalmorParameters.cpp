/*
 * Builds JUCE parameters from rows of the table; the shorter create passes the row's own default
 * to the longer one, so both share one construction path.
 */
#include "KalmorParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

std::unique_ptr<juce::RangedAudioParameter> KalmorParameters::create (Index index)
{
    return create (index, at (index).defaultValue);
}

std::unique_ptr<juce::RangedAudioParameter> KalmorParameters::create (Index index, float defaultValue)
{
    // The index must be below count, which is an Index value without a row.
    const auto& declaration = at (index);
    const juce::ParameterID id { declaration.id, versionHint };

    if (declaration.kind == Kind::toggle)
        return std::make_unique<juce::AudioParameterBool> (id, declaration.name, defaultValue >= 0.5f);

    return std::make_unique<juce::AudioParameterFloat> (id,
                                                        declaration.name,
                                                        juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f),
                                                        defaultValue);
}
