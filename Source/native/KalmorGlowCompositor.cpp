/*
 * Composites a low-resolution glow image over a solid colour in integer arithmetic and hands JUCE
 * one opaque image. A paint calls beginGlow, draws into the image it returns, calls setSweep if
 * wanted, then draw; beginGlow drops the previous sweep, so it has to be set again for each paint.
 * Inside draw, the small rows are laid over the background and widened first, then blended
 * downwards in pairs, and the sweep goes on last. Lookup tables and row buffers are members,
 * refilled when their inputs change or a paint needs them.
 */
#include "KalmorGlowCompositor.h"

#include <algorithm>

namespace
{
/** A 32-bit pixel with its four channels spread into 16-bit lanes, so one multiply
    interpolates all four at once (255 × 256 fits a lane). */
juce::uint64 spread (juce::uint32 v) noexcept
{
    // The lanes hold blue, red, green and alpha from the bottom up, so alpha sits at bit 48, where
    // draw reads it. For example 0x80402010 becomes 0x0080002000400010.
    return (v & 0x00ff00ffu) | (static_cast<juce::uint64> (v & 0xff00ff00u) << 24);
}

juce::uint32 pack (juce::uint64 p) noexcept
{
    return static_cast<juce::uint32> (p & 0x00ff00ffu) | static_cast<juce::uint32> ((p >> 24) & 0xff00ff00u);
}

constexpr juce::uint64 laneMask = 0x00ff00ff00ff00ffull;

/** a + (b - a) × weight / 256 in every lane; weight 0..256. */
juce::uint64 lerp (juce::uint64 a, juce::uint64 b, juce::uint64 weight) noexcept
{
    // The two weights add up to 256, so a lane reaches at most 255 × 256 = 65280 and cannot carry
    // into its neighbour. The shift pushes low bits of each lane into the top of the one below;
    // the mask removes them.
    return ((a * (256 - weight) + b * weight) >> 8) & laneMask;
}

juce::uint8 channel (juce::uint32 argb, int shift) noexcept
{
    return static_cast<juce::uint8> ((argb >> shift) & 0xffu);
}

void writeRgb (juce::uint8* destination, juce::uint32 argb) noexcept
{
    // Going through PixelRGB leaves the byte order to JUCE, which differs between platforms.
    reinterpret_cast<juce::PixelRGB*> (destination)->setARGB (255, channel (argb, 16), channel (argb, 8), channel (argb, 0));
}

/** Where the centre of output pixel i lies in the small image: the two small pixels it lies
    between and the weight of the second, in 1/256. */
struct Position
{
    int first = 0, second = 0, weight = 0;
};

Position sourcePosition (int i, int limit) noexcept
{
    constexpr auto scale = KalmorGlowCompositor::downscale;
    // Works out (i + 0.5) / 4 - 0.5 in 1/256 steps. With a downscale of 4, pixel 2 gives 160 - 128
    // = 32, so small pixel 0 with weight 32 for pixel 1; pixel 6 gives 288, so pixel 1 with weight
    // 32. Pixels 0 and 1 would come out negative and are held at 0.
    const auto p = std::max (0, ((2 * i + 1) * 256) / (2 * scale) - 128);
    Position position;
    position.first = std::min (p / 256, limit - 1);
    // At the far edge both indices become the last small pixel, so the blend gives that pixel
    // whatever the weight is.
    position.second = std::min (position.first + 1, limit - 1);
    position.weight = p % 256;
    return position;
}

// Tabulates the background once per possible alpha, so laying a glow pixel over it costs one
// lookup and one addition. Alpha 0 keeps the colour whole (× 256 >> 8) and alpha 255 leaves 0.
void fillUnder (std::array<juce::uint64, 256>& table, juce::Colour background)
{
    const auto base = spread (background.getARGB());

    for (size_t a = 0; a < table.size(); ++a)
        table[a] = ((base * (256 - a)) >> 8) & laneMask;
}

size_t toSize (int value) noexcept { return static_cast<size_t> (std::max (0, value)); }
} // namespace

juce::Image& KalmorGlowCompositor::beginGlow (juce::Rectangle<int> area)
{
    // Rounds up so that a partly covered small pixel still exists: a width of 10 gives (10 + 3) /
    // 4 = 3. An empty area still gets a 1 by 1 image.
    const auto width = std::max (1, (area.getWidth() + downscale - 1) / downscale);
    const auto height = std::max (1, (area.getHeight() + downscale - 1) / downscale);

    if (small.isNull() || small.getWidth() != width || small.getHeight() != height)
        small = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    else
        small.clear (small.getBounds());

    hasSweep = false;
    return small;
}

void KalmorGlowCompositor::setSweep (const juce::ColourGradient& gradient, juce::Rectangle<int> area)
{
    sweepGradient = gradient;
    sweepArea = area;
    // An empty area switches the sweep off, so draw skips prepareSweep and the loop that uses its
    // rows.
    hasSweep = ! area.isEmpty();
}

void KalmorGlowCompositor::prepareColumns (int outputWidth, int smallWidth)
{
    // The table depends on these two widths alone. Both start at -1, so the first call fills it.
    if (outputWidth == preparedWidth && smallWidth == preparedSmallWidth)
        return;

    firstColumn.resize (toSize (outputWidth));
    secondColumn.resize (firstColumn.size());
    columnWeight.resize (firstColumn.size());

    for (int x = 0; x < outputWidth; ++x)
    {
        const auto position = sourcePosition (x, smallWidth);
        const auto ix = static_cast<size_t> (x);
        firstColumn[ix] = position.first;
        secondColumn[ix] = position.second;
        columnWeight[ix] = position.weight;
    }

    preparedWidth = outputWidth;
    preparedSmallWidth = smallWidth;
}

// Fills sweepAdd and sweepKeep for the visible columns, three bytes a pixel, starting at
// columnStart like the rows they are combined with in draw.
void KalmorGlowCompositor::prepareSweep (juce::Rectangle<int> area, int columnStart, int columnEnd)
{
    const auto bytes = 3 * toSize (columnEnd - columnStart);
    sweepAdd.assign (bytes, 0);
    // Adding 0 and keeping 256/256 leaves a byte unchanged. Columns outside the sweep stay that
    // way, so draw can run one loop over the whole row without testing each column.
    sweepKeep.assign (bytes, 256);

    const auto local = sweepArea - area.getPosition();
    const auto start = std::max (columnStart, local.getX()), end = std::min (columnEnd, local.getRight());

    if (start >= end)
        return;

    // One row of the gradient, drawn by JUCE as it would fill the whole sweep: premultiplied
    // colours over nothing.
    if (sweepRow.isNull() || sweepRow.getWidth() != local.getWidth())
        sweepRow = juce::Image (juce::Image::ARGB, local.getWidth(), 1, true, juce::SoftwareImageType());
    else
        sweepRow.clear (sweepRow.getBounds());

    {
        // The stored gradient stays in the area's coordinates; the copy is moved so that the
        // sweep's left edge falls on x = 0 of the row. The block closes the graphics context
        // before the pixels are read.
        auto gradient = sweepGradient;
        gradient.point1 -= sweepArea.getPosition().toFloat();
        gradient.point2 -= sweepArea.getPosition().toFloat();
        juce::Graphics rg (sweepRow);
        rg.setGradientFill (gradient);
        rg.fillAll();
    }

    const juce::Image::BitmapData row (sweepRow, juce::Image::BitmapData::readOnly);

    for (int x = start; x < end; ++x)
    {
        const auto pixel = row.getPixelColour (x - local.getX(), 0);
        // getPixelColour returns the colour without premultiplication, so it is premultiplied
        // again here; the sum in draw stays within a byte only for premultiplied channels.
        const auto premultiplied = pixel.getPixelARGB();
        const auto at = 3 * toSize (x - columnStart);
        // Stored through PixelRGB so the three bytes have the same order as those of the output
        // row they are added to.
        juce::PixelRGB add;
        add.setARGB (255, premultiplied.getRed(), premultiplied.getGreen(), premultiplied.getBlue());
        const auto* addBytes = reinterpret_cast<const juce::uint8*> (&add);
        // Alpha 64 keeps 192/256, turning an underlying 100 into 75 before the sweep's colour is
        // added.
        const auto keep = static_cast<juce::uint16> (256 - premultiplied.getAlpha());

        for (size_t c = 0; c < 3; ++c)
        {
            sweepAdd[at + c] = addBytes[c];
            sweepKeep[at + c] = keep;
        }
    }
}

// Needs prepareColumns to have run for this width and blended to hold one entry per small column.
// Laying the glow over the background before scaling means one blend per small pixel instead of
// one per output pixel.
void KalmorGlowCompositor::scaleRowAcross (int smallRow, int columnStart, int columnEnd, juce::uint8* out)
{
    const juce::Image::BitmapData in (small, 0, smallRow, small.getWidth(), 1, juce::Image::BitmapData::readOnly);
    const auto* row = reinterpret_cast<const juce::uint32*> (in.getLinePointer (0));
    auto* laid = blended.data();

    // Each small pixel is laid over the background once; its alpha lane is not needed further.
    for (int x = 0; x < in.width; ++x)
        laid[x] = (spread (row[x]) + under[row[x] >> 24]) & 0x0000ffffffffffffull;

    for (int x = columnStart; x < columnEnd; ++x)
    {
        const auto ix = static_cast<size_t> (x);
        // The column tables count from the area's left edge, while out begins at columnStart;
        // hence the subtraction in the write below but not here.
        const auto value = lerp (laid[firstColumn[ix]], laid[secondColumn[ix]], static_cast<juce::uint64> (columnWeight[ix]));
        // Premultiplied: glow + background × (1 − alpha) never passes 255.
        writeRgb (out + 3 * toSize (x - columnStart), pack (value));
    }
}

void KalmorGlowCompositor::draw (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour background, juce::Colour firstColumnBackground)
{
    // Only what the clip lets through, with a margin for a context that resamples the copy.
    const auto visible = g.getClipBounds().expanded (2).getIntersection (area);

    if (visible.isEmpty() || small.isNull())
        return;

    // Not cleared, and only the visible part is rewritten below. Other pixels may be left from
    // earlier paints, but they lie outside the clip and do not show.
    if (full.isNull() || full.getWidth() != area.getWidth() || full.getHeight() != area.getHeight())
        full = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false, juce::SoftwareImageType());

    // The flag is needed because a fully transparent black background equals the initial 0 and
    // would otherwise pass for prepared.
    if (! underPrepared || preparedBackground != background.getARGB() || preparedFirstBackground != firstColumnBackground.getARGB())
    {
        fillUnder (under, background);
        fillUnder (underFirst, firstColumnBackground);
        preparedBackground = background.getARGB();
        preparedFirstBackground = firstColumnBackground.getARGB();
        underPrepared = true;
    }

    prepareColumns (area.getWidth(), small.getWidth());
    blended.resize (toSize (small.getWidth()));

    const auto columnStart = visible.getX() - area.getX(), columnEnd = visible.getRight() - area.getX();
    const auto rowStart = visible.getY() - area.getY(), rowEnd = visible.getBottom() - area.getY();
    const auto bytes = 3 * toSize (columnEnd - columnStart);

    // The small rows that the visible rows lie between, each scaled across once.
    const auto firstSmallRow = sourcePosition (rowStart, small.getHeight()).first;
    // For output rows 0 to 7 this gives small row 2 (row 7 lies at 352 / 256, between rows 1 and
    // 2), so three widened rows serve eight output rows.
    const auto lastSmallRow = sourcePosition (rowEnd - 1, small.getHeight()).second;
    acrossRows.resize (bytes * toSize (lastSmallRow - firstSmallRow + 1));

    for (int s = firstSmallRow; s <= lastSmallRow; ++s)
        scaleRowAcross (s, columnStart, columnEnd, acrossRows.data() + bytes * toSize (s - firstSmallRow));

    if (hasSweep)
        prepareSweep (area, columnStart, columnEnd);

    // Taken after prepareSweep, since its assign calls may move the storage. Without a sweep these
    // pointers are not read.
    const auto* add = sweepAdd.data();
    const auto* keepUnder = sweepKeep.data();
    const auto sweepTop = sweepArea.getY() - area.getY(), sweepBottom = sweepArea.getBottom() - area.getY();
    const juce::Image::BitmapData in (small, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (full, juce::Image::BitmapData::writeOnly);

    for (int y = rowStart; y < rowEnd; ++y)
    {
        const auto position = sourcePosition (y, small.getHeight());
        const auto* top = acrossRows.data() + bytes * toSize (position.first - firstSmallRow);
        const auto* bottom = acrossRows.data() + bytes * toSize (position.second - firstSmallRow);
        auto* line = out.getPixelPointer (columnStart, y);
        // Weight 32 with 100 above and 200 below gives (100 × 224 + 200 × 32) >> 8 = 112.
        const auto take = static_cast<juce::uint16> (position.weight);
        const auto keep = static_cast<juce::uint16> (256 - position.weight);

        // In 16 bits: 255 × 256 fits, so the vectorised loop needs no wider lanes.
        for (size_t i = 0; i < bytes; ++i)
            line[i] = static_cast<juce::uint8> (static_cast<juce::uint16> (top[i] * keep + bottom[i] * take) >> 8);

        // The first column lies over the panel's edge line, not over the panel.
        if (columnStart == 0)
        {
            // The widened rows already contain the panel background, so this pixel is rebuilt from
            // the raw glow. Output column 0 has weight 0 on small column 0, so blending downwards
            // is enough. It comes before the sweep so that the sweep covers this column too.
            const auto topGlow = reinterpret_cast<const juce::uint32*> (in.getLinePointer (position.first))[0];
            const auto bottomGlow = reinterpret_cast<const juce::uint32*> (in.getLinePointer (position.second))[0];
            const auto glow = lerp (spread (topGlow), spread (bottomGlow), static_cast<juce::uint64> (position.weight));
            writeRgb (line, pack (glow + underFirst[(glow >> 48) & 0xffu]));
        }

        // The sweep over it, as JUCE blends a premultiplied colour: added + under × (256 − alpha)
        // >> 8, which never passes 255 since the added channel is at most alpha.
        if (hasSweep && y >= sweepTop && y < sweepBottom)
            for (size_t i = 0; i < bytes; ++i)
                line[i] = static_cast<juce::uint8> (add[i] + (static_cast<juce::uint16> (line[i] * keepUnder[i]) >> 8));
    }

    g.drawImageAt (full, area.getX(), area.getY());
}
