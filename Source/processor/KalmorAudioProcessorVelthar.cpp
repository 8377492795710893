/*
 * Exports by handing the exporter an adapter around this processor, so rendering runs through the
 * same processBlock that the host calls. Each export builds its own exporter and adapter, while
 * the processor and its file player are shared with live playback.
 */
#include "KalmorAudioProcessor.h"

#include "velthar/VeltharExporter.h"

void KalmorAudioProcessor::prepareForRender (double sampleRate, int samplesPerBlock)
{
    // prepareToPlay marks every engine's coefficients for recomputation, ends any output
    // transition and takes the global mix without smoothing.
    prepareToPlay (sampleRate, samplesPerBlock);
}

// The exporter owns the adapter, but the adapter only refers to the processor, so the exporter
// must not outlive it.
std::unique_ptr<VeltharExporter> KalmorAudioProcessor::makeVeltharExporter()
{
    // The export drives this processor through its own preparation and processing.
    class ProcessorRenderer : public VeltharExporter::Renderer
    {
    public:
        explicit ProcessorRenderer (KalmorAudioProcessor& p)
            : processor (p) {}

        double getPreparedSampleRate() const override { return processor.chain.getSampleRate(); }
        int getPreparedBlockSize() const override { return processor.chain.getBlockSize(); }
        // One buffer carries both input and output, so it needs the larger count: 1 in and 2 out
        // gives 2.
        int getNumRenderChannels() const override { return juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()); }
        // Returns the previous flag, which lets the caller put it back later.
        bool exchangeDeltaMode (bool delta) override { return processor.surface.deltaFlag().exchange (delta); }
        void prepareForRender (double rate, int samplesPerBlock) override { processor.prepareForRender (rate, samplesPerBlock); }
        void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override { processor.processBlock (buffer, midi); }
        void suspendRealTimeProcessing (bool shouldSuspend) override { processor.suspendProcessing (shouldSuspend); }

    private:
        KalmorAudioProcessor& processor;
    };

    return std::make_unique<VeltharExporter> (veltharPlayer, std::make_unique<ProcessorRenderer> (*this));
}

juce::String KalmorAudioProcessor::exportVelthar (const juce::File& target, int mode)
{
    // Any value other than 1 or 2, such as 0 or -1, selects the full mix.
    const auto exportMode = mode == 1   ? VeltharExporter::Mode::delta
                            : mode == 2 ? VeltharExporter::Mode::fileOnly
                                        : VeltharExporter::Mode::fullMix;
    return makeVeltharExporter()->exportToFile (target, exportMode);
}
