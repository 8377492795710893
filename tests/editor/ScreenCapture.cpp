/*
 * Reads pixels from the X display's root window into an RGB image, and can save that image as a
 * PNG. Both functions report failure through their return value and put the reason in `error`,
 * which they leave untouched on success. The file-writing overload calls the other one for the
 * whole screen, so display failures pass through with their reason intact. Each pixel is split by
 * the colour masks the X image itself reports, which keeps the conversion independent of the
 * display's channel order and depth.
 */
#include "ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace
{
/** Where a colour channel sits in a pixel of the given mask, and how wide it is. */
struct Channel
{
    explicit Channel (unsigned long maskToUse)
        : mask (maskToUse)
    {
        // The zero test ends the loop for an empty mask, which has no set bit to find. Mask 0xff00
        // gives shift 8, then bits 8.
        while (mask != 0 && (mask & (1ul << shift)) == 0)
            ++shift;

        while (((mask >> shift) & (1ul << bits)) != 0)
            ++bits;
    }

    juce::uint8 of (unsigned long pixel) const
    {
        if (bits == 0)
            return 0;

        // Scales to the full 0 to 255 range whatever the channel's width: in a 5-bit channel, 31
        // becomes 255 and 16 becomes 16 * 255 / 31 = 131.
        const auto value = (pixel & mask) >> shift;
        const auto maximum = (1ul << bits) - 1;
        return static_cast<juce::uint8> (value * 255 / maximum);
    }

    unsigned long mask;
    int shift = 0;
    int bits = 0;
};
} // namespace

juce::Image captureRootWindow (juce::String& error, juce::Rectangle<int> area)
{
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr)
    {
        error = "no X display";
        return {};
    }

    const auto root = DefaultRootWindow (display.get());
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display.get(), root, &attributes) == 0)
    {
        error = "no root window attributes";
        return {};
    }

    const juce::Rectangle<int> screen (attributes.width, attributes.height);
    // XGetImage raises a BadMatch error for a root window rectangle that reaches outside the
    // screen, so the area is clipped first. The picture can therefore be smaller than asked for.
    area = area.isEmpty() ? screen : area.getIntersection (screen);

    if (area.isEmpty())
    {
        error = "the area lies off the screen";
        return {};
    }

    // XDestroyImage is a macro and has no address to hand to unique_ptr, hence the lambda.
    const auto destroy = [] (XImage* i)
    { XDestroyImage (i); };
    const std::unique_ptr<XImage, decltype (destroy)> image (XGetImage (display.get(), root, area.getX(), area.getY(), static_cast<unsigned int> (area.getWidth()), static_cast<unsigned int> (area.getHeight()), AllPlanes, ZPixmap), destroy);

    if (image == nullptr)
    {
        error = "XGetImage failed";
        return {};
    }

    const Channel red (image->red_mask), green (image->green_mask), blue (image->blue_mask);
    // Not cleared on creation, since the loop below writes every pixel.
    juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (image.get(), x, y);
            pixels.setPixelColour (x, y, juce::Colour (red.of (pixel), green.of (pixel), blue.of (pixel)));
        }

    return picture;
}

bool captureRootWindow (const juce::File& png, juce::String& error)
{
    const auto picture = captureRootWindow (error);

    if (! picture.isValid())
        return false;

    png.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so an old picture has to go first.
    png.deleteFile();
    juce::FileOutputStream out (png);
    juce::PNGImageFormat format;

    if (! out.openedOk() || ! format.writeImageToStream (picture, out))
    {
        error = "cannot write " + png.getFullPathName();
        return false;
    }

    return true;
}
