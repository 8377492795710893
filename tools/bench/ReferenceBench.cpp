/*
 * Times JUCE's reverb at 48 and 96 kHz; the reporter finds these cases by their "Reference/"
 * prefix.
 */
#include "BenchSupport.h"

namespace
{
using namespace kalmor::bench;

void juceReverb (benchmark::State& state) { runJuceReverb (state, sampleRate); }
void juceReverb96k (benchmark::State& state) { runJuceReverb (state, 96000.0); }
} // namespace

BENCHMARK (juceReverb)->Name ("Reference/juceReverb");
BENCHMARK (juceReverb96k)->Name ("Reference/juceReverb96k");
