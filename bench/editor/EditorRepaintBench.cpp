// Cost of one full repaint of the editor with JUCE's software renderer, drawn
// into an image, against drawing the three layers and the turned knob straight
// from the decoded 1080 × 1080 images on every frame. Also checks that both
// give the same picture.
//
// Usage: tarnell_editor_repaint_bench [frames]

#include "PluginEditor.h"

#include "Artwork.h"
#include "BinaryData.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// ImageCache decodes the embedded PNG bytes into a juce::Image; this is the same call the editor's
// own loader makes.
juce::Image decoded (const char* data, int size) { return juce::ImageCache::getFromMemory (data, size); }

// The frame as drawn without any cached picture: each layer and the knob
// scaled (and the knob turned) from its full-size image.
void paintStraight (juce::Graphics& g, int width, int semitones, bool pitchUp, bool render)
{
    // Function-local statics, so the images are decoded on the first call, inside the first timed
    // straight frame; taking the median keeps that one-off cost out of the result.
    static const auto background = decoded (BinaryData::imagen_base_png, BinaryData::imagen_base_pngSize);
    static const auto up = decoded (BinaryData::switch_pitch_up_png, BinaryData::switch_pitch_up_pngSize);
    static const auto down = decoded (BinaryData::switch_pitch_down_png, BinaryData::switch_pitch_down_pngSize);
    static const auto mixing = decoded (BinaryData::switch_mixing_png, BinaryData::switch_mixing_pngSize);
    static const auto rendered = decoded (BinaryData::switch_render_png, BinaryData::switch_render_pngSize);
    static const auto knob = decoded (BinaryData::knob_png, BinaryData::knob_pngSize);

    // Design units to pixels: at 800 pixels the scale is 800 × (1/1080) ≈ 0.7407, so the 1080-unit
    // layers fill the frame.
    const auto scale = (float) width * Artwork::unit;
    const auto layers = juce::AffineTransform::scale (scale);
    g.drawImageTransformed (background, layers, false);
    g.drawImageTransformed (pitchUp ? up : down, layers, false);
    g.drawImageTransformed (render ? rendered : mixing, layers, false);
    // The knob is turned about the pivot in design units first and only then scaled, so the pivot
    // lands at the same place as in the layers. With 7 semitones the angle is stepAngles[7], which
    // is 207 degrees.
    g.drawImageTransformed (knob,
                            juce::AffineTransform::rotation (Artwork::stepAngles[(size_t) semitones] * Artwork::degreesToRadians, Artwork::pivotX, Artwork::pivotY).scaled (scale),
                            false);
}

// Makes a new Graphics for each frame outside the timed span, so only the painting is counted, and
// returns the times sorted so that median() can index them directly.
template <typename Paint>
std::vector<double> time (int frames, juce::Image& target, Paint&& paint)
{
    std::vector<double> ms;

    for (int i = 0; i < frames; ++i)
    {
        juce::Graphics g (target);
        const auto start = Clock::now();
        paint (g);
        ms.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }

    std::sort (ms.begin(), ms.end());
    return ms;
}

// For an even count this is the upper of the two middle values: 40 frames gives index 20. It needs
// at least one entry, and frames is never below 1.
double median (const std::vector<double>& ms) { return ms[ms.size() / 2]; }
} // namespace

int main (int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, and max lifts that to one frame.
    const int frames = argc > 1 ? std::max (1, std::atoi (argv[1])) : 40;

    juce::ScopedJuceInitialiser_GUI gui;
    TarnellAudioProcessor processor;

    // A turned knob and both switches on, as a busy frame.
    const int semitones = 7;
    // Values are given in the parameters' own units and mapped through each parameter's range to
    // 0..1 before the host is notified. Semitones 7 matches the knob angle that paintStraight is
    // given, and 1 on both switches matches its pitchUp and render flags.
    for (const auto& [id, value] : { std::pair { TarnellAudioProcessor::semitonesId, 7.0f }, std::pair { TarnellAudioProcessor::directionId, 1.0f }, std::pair { TarnellAudioProcessor::modeId, 1.0f } })
    {
        auto* parameter = processor.parameterTree.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    std::printf ("editor repaint, software renderer, median of %d frames (ms)\n", frames);
    std::printf ("%6s %10s %10s %12s %12s %12s %8s\n", "size", "straight", "cached", "first frame", "max |diff|", "px differing", "open");

    for (int size : { 800, 1080, 1600 })
    {
        const auto opening = Clock::now();
        // A new editor for each size, so each size starts with its own layer cache and openMs
        // covers the construction. The opener does nothing, so the badges can never open a browser
        // here.
        TarnellAudioProcessorEditor editor (processor, [] (const juce::URL&) {});
        const auto openMs = std::chrono::duration<double, std::milli> (Clock::now() - opening).count();
        editor.setSize (size, size);

        juce::Image cachedFrame (juce::Image::ARGB, size, size, true);
        // The first paint after setSize is timed apart from the rest because it is the one that
        // may rebuild the editor's layer cache for the new size.
        const auto first = time (1, cachedFrame, [&] (juce::Graphics& g)
                                 { editor.paintEntireComponent (g, true); });
        const auto cached = time (frames, cachedFrame, [&] (juce::Graphics& g)
                                  { editor.paintEntireComponent (g, true); });

        // The straight frame with the editor's badges and corner on top, to compare pictures.
        juce::Image straightFrame (juce::Image::ARGB, size, size, true);
        const auto straight = time (frames, straightFrame, [&] (juce::Graphics& g)
                                    { paintStraight (g, size, semitones, true, true); });
        {
            juce::Graphics g (straightFrame);

            // The constructor adds the direction toggle, the mode toggle and the knob as children
            // 0 to 2. The knob is already drawn by paintStraight, so painting starts at index 3:
            // the two badges and any child added after them.
            for (int i = 3; i < editor.getNumChildComponents(); ++i)
            {
                auto* child = editor.getChildComponent (i);
                juce::Graphics::ScopedSaveState state (g);
                // paintEntireComponent draws in the child's own coordinates, so the origin is
                // moved to the child's place in the editor. The saved state puts the origin back
                // before the next child is drawn.
                g.setOrigin (child->getPosition());
                child->paintEntireComponent (g, true);
            }
        }

        // Counts the pixels whose colours differ at all and finds the largest difference in any
        // one channel over the whole frame, with alpha taken as one of the channels.
        int maxDifference = 0, differing = 0;
        for (int y = 0; y < size; ++y)
        {
            for (int x = 0; x < size; ++x)
            {
                const auto a = cachedFrame.getPixelAt (x, y);
                const auto b = straightFrame.getPixelAt (x, y);
                differing += a == b ? 0 : 1;
                maxDifference = std::max ({ maxDifference,
                                            std::abs (a.getRed() - b.getRed()),
                                            std::abs (a.getGreen() - b.getGreen()),
                                            std::abs (a.getBlue() - b.getBlue()),
                                            std::abs (a.getAlpha() - b.getAlpha()) });
            }
        }

        std::printf ("%6d %10.2f %10.2f %12.2f %12d %12d %8.2f\n", size, median (straight), median (cached), first[0], maxDifference, differing, openMs);
    }

    return 0;
}
