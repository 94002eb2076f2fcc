// Loads the built VST 3 bundle as a host would, opens its editor in a real
// window (run under Xvfb), changes parameters from the host's side and checks
// on a screenshot that the knob and the switch moved.
//
// Usage: tarnell_editor_window_test <path of the bundle's .so> <knob.png>

#include <juce_audio_processors/juce_audio_processors.h>

#include "../common/Pixels.h"
#include "Artwork.h"
#include "KnobPointer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Last: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
juce::File pluginLibrary, knobArtwork;

// Only its presence matters: a program with an application factory gets
// JUCE's X error handlers, so a harmless X error cannot end it.
struct HostApplication : public juce::JUCEApplicationBase
{
    const juce::String getApplicationName() override { return "TARNELL window test"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override {}
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
};

void runMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// What the X server shows in an area of the screen.
juce::Image grabScreen (juce::Rectangle<int> area)
{
    std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr)
        return {};

    // XDestroyImage is a macro.
    const auto destroy = [] (XImage* image)
    { XDestroyImage (image); };
    std::unique_ptr<XImage, decltype (destroy)> grabbed (XGetImage (display.get(),
                                                                    DefaultRootWindow (display.get()),
                                                                    area.getX(),
                                                                    area.getY(),
                                                                    (unsigned int) area.getWidth(),
                                                                    (unsigned int) area.getHeight(),
                                                                    AllPlanes,
                                                                    ZPixmap),
                                                         destroy);
    if (grabbed == nullptr)
        return {};

    // 24-bit TrueColor, as the test's Xvfb screen has.
    juce::Image shot (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

    for (int y = 0; y < area.getHeight(); ++y)
    {
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto value = XGetPixel (grabbed.get(), x, y);
            shot.setPixelAt (x, y, juce::Colour ((juce::uint8) ((value >> 16) & 0xff), (juce::uint8) ((value >> 8) & 0xff), (juce::uint8) (value & 0xff)));
        }
    }

    return shot;
}

juce::File logDirectory()
{
    if (const auto* dir = std::getenv ("TARNELL_LOG_DIR"); dir != nullptr && *dir != 0)
        return juce::File (juce::String::fromUTF8 (dir));

    return juce::File (TARNELL_DEFAULT_LOG_DIR);
}

void save (const juce::Image& image, const juce::String& name)
{
    auto dir = logDirectory();
    dir.createDirectory();
    auto file = dir.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64).equalsIgnoreCase (name))
            return parameter;

    return nullptr;
}

// Pixels of the pointer's colour near where the pointer ends up at a step,
// in a shot of an editor `size` pixels wide.
int pointerPixels (const juce::Image& shot, int size, int step, juce::Colour pointer)
{
    const auto centre = KnobPointer::atStep (step) * ((float) size / (float) Artwork::designSize);
    int count = 0;

    for (int dy = -10; dy <= 10; ++dy)
        for (int dx = -10; dx <= 10; ++dx)
            if (TestPixels::colourDistance (shot.getPixelAt (juce::roundToInt (centre.x) + dx, juce::roundToInt (centre.y) + dy), pointer) < 60)
                ++count;

    return count;
}

// Pixels that differ between two shots inside a rectangle of the design space.
int changedPixels (const juce::Image& a, const juce::Image& b, int size, Artwork::Area design)
{
    const auto area = (juce::Rectangle<int> (design.x, design.y, design.width, design.height).toFloat()
                       * ((float) size / (float) Artwork::designSize))
                          .getSmallestIntegerContainer();
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (TestPixels::colourDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > 30)
                ++count;

    return count;
}
} // namespace

TEST (RealWindow, HostChangesShowInTheEditor)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    const auto bundle = pluginLibrary.getParentDirectory().getParentDirectory().getParentDirectory();
    format.findAllTypesForFile (types, bundle.getFullPathName());
    ASSERT_EQ (types.size(), 1) << bundle.getFullPathName();

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    auto* semitones = findParameter (*instance, "Semitones");
    auto* mode = findParameter (*instance, "Mode");
    ASSERT_NE (semitones, nullptr);
    ASSERT_NE (mode, nullptr);

    const auto pointer = juce::ImageFileFormat::loadFrom (knobArtwork).getPixelAt (KnobPointer::atRest.x, KnobPointer::atRest.y);
    ASSERT_GT (pointer.getAlpha(), 0) << knobArtwork.getFullPathName();

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // The plug-in paints on its own timer: poll the screen until the picture
    // shows the expected knob position, for at most 10 s.
    const auto waitForPointer = [&] (int step)
    {
        juce::Image shot;

        for (int attempt = 0; attempt < 50; ++attempt)
        {
            runMessages (200);
            shot = grabScreen (editor->getScreenBounds());

            if (shot.isValid() && pointerPixels (shot, shot.getWidth(), step, pointer) > 20)
                break;
        }

        return shot;
    };

    const auto before = waitForPointer (0);
    ASSERT_TRUE (before.isValid());
    save (before, "editor-window-before.png");

    const auto size = before.getWidth();
    EXPECT_EQ (before.getWidth(), 800);
    EXPECT_EQ (before.getHeight(), 800);

    semitones->setValueNotifyingHost (7.0f / 12.0f);
    mode->setValueNotifyingHost (1.0f);

    const auto after = waitForPointer (7);
    ASSERT_TRUE (after.isValid());
    ASSERT_EQ (after.getBounds(), before.getBounds());
    runMessages (200); // one more repaint for the switch
    const auto settled = grabScreen (editor->getScreenBounds());
    save (settled, "editor-window-after.png");

    // The pointer left step 0 for step 7.
    EXPECT_GT (pointerPixels (before, size, 0, pointer), 20);
    EXPECT_EQ (pointerPixels (after, size, 0, pointer), 0);
    EXPECT_EQ (pointerPixels (before, size, 7, pointer), 0);
    EXPECT_GT (pointerPixels (after, size, 7, pointer), 20);

    // The "MODE" switch changed; the "DIRECTION" switch did not.
    EXPECT_GT (changedPixels (before, settled, size, Artwork::modeSwitch), 200);
    EXPECT_EQ (changedPixels (before, settled, size, Artwork::directionSwitch), 0);

    editor->removeFromDesktop();
    editor.reset();
    instance.reset();
    runMessages (100);
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <plug-in .so in its bundle> <knob.png>\n", argv[0]);
        return 2;
    }

    pluginLibrary = juce::File (juce::String::fromUTF8 (argv[1]));
    knobArtwork = juce::File (juce::String::fromUTF8 (argv[2]));

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return new HostApplication(); };
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
