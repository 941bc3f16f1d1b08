/*
 * Measures the level of a stereo render and draws a picture with three stacked panels: channel
 * levels, the level difference between the ears, and the automation. LevelTrace::add() takes the
 * audio block by block and stores one pair of mean squares per window; drawRenderPlot() then reads
 * those windows, so it belongs after the last block. The panels share one time range and one time
 * step, which keeps their grid lines under each other. Panel turns seconds and values into pixels,
 * while titles, axis labels and legends go outside its rectangle.
 */
#include "RenderPlot.h"

#include <cmath>

namespace
{
const juce::Colour background (0xffffffff);
const juce::Colour panelBackground (0xfff7f8fa);
const juce::Colour gridColour (0xffdde1e6);
const juce::Colour axisColour (0xff5a6270);
const juce::Colour textColour (0xff1d2330);
const juce::Colour leftColour (0xff2166ac);
const juce::Colour rightColour (0xffd6604d);
const juce::Colour ildColour (0xff5e3c99);
const juce::Colour laneColours[] = { juce::Colour (0xff1b9e77), juce::Colour (0xffd95f02), juce::Colour (0xff7570b3),
                                     juce::Colour (0xffe7298a), juce::Colour (0xff66a61e), juce::Colour (0xffa6761d) };

constexpr int imageWidth = 1400;
constexpr int imageHeight = 940;
// Both the bottom of the level panel and the value given to silence, whose logarithm is not
// finite.
constexpr float levelFloor = -72.0f;
// Two on either side plus the window itself makes five, the 50 ms named in the panel title.
constexpr size_t ildSpan = 2; // windows either side

juce::Font plotFont (float height, bool bold = false)
{
    // Looked up once and kept, since listing the installed fonts for each label would be slow. The
    // first name on the list that is installed wins.
    static const juce::String family = [] {
        const auto installed = juce::Font::findAllTypefaceNames();
        for (auto* name : { "DejaVu Sans", "Noto Sans", "Liberation Sans", "Nimbus Sans" })
            if (installed.contains (name))
                return juce::String (name);
        return juce::Font::getDefaultSansSerifFontName();
    }();

#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (family, height, bold ? juce::Font::bold : juce::Font::plain));
#else
    return juce::Font (family, height, bold ? juce::Font::bold : juce::Font::plain);
#endif
}

float textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}

float toDecibels (float meanSquare)
{
    // The input is already squared, hence 10 and not 20: a mean square of 0.01 (RMS 0.1) gives -20
    // dB.
    return meanSquare > 0.0f ? juce::jmax (levelFloor, 10.0f * std::log10 (meanSquare)) : levelFloor;
}

/** A step of 1, 2 or 5 times a power of ten that gives about `count` ticks over `span`. */
double niceStep (double span, int count)
{
    // Rounds up, so the span holds no more than count steps: 30 s over 12 gives raw 2.5 and power
    // 1, and the first fit is 5. The span must be above 0 for the logarithm.
    const double raw = span / juce::jmax (1, count);
    const double power = std::pow (10.0, std::floor (std::log10 (raw)));
    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (raw <= m * power)
            return m * power;
    return 10.0 * power;
}

juce::String tickText (double value, double step)
{
    int decimals = 0;
    // Multiplies by ten until the step is whole: 0.25, 2.5, 25 gives two decimals. The cap of four
    // ends the loop for steps that do not come out whole.
    for (double scaled = step; decimals < 4 && std::abs (scaled - std::round (scaled)) > 1e-6; scaled *= 10.0)
        ++decimals;
    if (std::abs (value) < step * 1e-6)
        value = 0.0; // no "-0.0"
    return juce::String (value, decimals);
}

/** One panel: a frame, horizontal grid with labels, the shared time grid, and a title. */
struct Panel
{
    juce::Rectangle<float> area;
    double seconds;
    float low, high;

    // x() does not clamp, so callers clip what may lie past the end; y() holds values at the
    // panel's edges and flips them, as pixels count downwards. From -72 to 0, a value of -36 lands
    // halfway.
    float x (double t) const { return area.getX() + (float) (t / seconds) * area.getWidth(); }
    float y (float v) const { return area.getBottom() - (juce::jlimit (low, high, v) - low) / (high - low) * area.getHeight(); }

    void drawFrame (juce::Graphics& g, const juce::String& title, const juce::String& unit, double valueStep,
                    double timeStep, double inputSeconds) const
    {
        g.setColour (panelBackground);
        g.fillRect (area);

        g.setFont (plotFont (13.0f));
        // Starts at the first multiple of the step inside the range: -0.05 to 1.05 in steps of
        // 0.25 gives 0 to 1. The small margin keeps the top line when repeated adding overshoots a
        // little.
        for (double v = std::ceil (low / valueStep) * valueStep; v <= high + 1e-9; v += valueStep)
        {
            g.setColour (gridColour);
            g.drawHorizontalLine ((int) std::round (y ((float) v)), area.getX(), area.getRight());
            g.setColour (axisColour);
            g.drawText (tickText (v, valueStep), juce::Rectangle<float> (area.getX() - 58.0f, y ((float) v) - 8.0f, 50.0f, 16.0f),
                        juce::Justification::centredRight);
        }

        for (double t = 0.0; t <= seconds + 1e-9; t += timeStep)
        {
            g.setColour (gridColour);
            g.drawVerticalLine ((int) std::round (x (t)), area.getY(), area.getBottom());
        }

        if (inputSeconds > 0.0 && inputSeconds < seconds)
        {
            const float dashes[] = { 6.0f, 4.0f };
            g.setColour (axisColour.withAlpha (0.7f));
            g.drawDashedLine ({ x (inputSeconds), area.getY(), x (inputSeconds), area.getBottom() }, dashes, 2, 1.2f);
        }

        g.setColour (axisColour);
        g.drawRect (area, 1.0f);

        g.setColour (textColour);
        g.setFont (plotFont (15.0f, true));
        g.drawText (title, juce::Rectangle<float> (area.getX(), area.getY() - 24.0f, area.getWidth(), 20.0f),
                    juce::Justification::bottomLeft);

        // The unit runs up the left edge.
        g.saveState();
        // Turns a quarter left about a point 78 pixels left of the panel. The text box is centred
        // on that point and as wide as the panel is high, so after the turn it runs along the
        // edge.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, area.getX() - 78.0f, area.getCentreY()));
        g.setFont (plotFont (13.0f));
        g.setColour (axisColour);
        g.drawText (unit, juce::Rectangle<float> (area.getX() - 78.0f - area.getHeight() * 0.5f, area.getCentreY() - 9.0f, area.getHeight(), 18.0f),
                    juce::Justification::centred);
        g.restoreState();
    }

    void drawTimeLabels (juce::Graphics& g, double timeStep) const
    {
        g.setColour (axisColour);
        g.setFont (plotFont (13.0f));
        // Needs the same step as drawFrame() was given, so that the numbers fall under the grid
        // lines.
        for (double t = 0.0; t <= seconds + 1e-9; t += timeStep)
            g.drawText (tickText (t, timeStep), juce::Rectangle<float> (x (t) - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f),
                        juce::Justification::centredTop);
        g.drawText ("time (s)", juce::Rectangle<float> (area.getX(), area.getBottom() + 22.0f, area.getWidth(), 18.0f),
                    juce::Justification::centredTop);
    }
};

void drawLegend (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<std::pair<juce::String, juce::Colour>>& items)
{
    g.setFont (plotFont (13.0f));
    float right = area.getRight() - 8.0f;
    // Laid out from the right edge, hence the reverse order: the items then read left to right as
    // given.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
    {
        const auto width = textWidth (g.getCurrentFont(), it->first) + 10.0f;
        right -= width;
        g.setColour (textColour);
        g.drawText (it->first, juce::Rectangle<float> (right, area.getY() - 24.0f, width, 20.0f), juce::Justification::centredLeft);
        g.setColour (it->second);
        g.fillRect (right - 22.0f, area.getY() - 15.0f, 16.0f, 3.0f);
        right -= 32.0f;
    }
}

juce::Path tracePath (const Panel& panel, const std::vector<juce::Point<float>>& points)
{
    juce::Path path;
    bool started = false;
    for (const auto& p : points)
    {
        // A NaN value lifts the pen: the next real point starts a new piece instead of being
        // joined across the gap.
        if (std::isnan (p.y))
        {
            started = false;
            continue;
        }
        const juce::Point<float> at (panel.x (p.x), panel.y (p.y));
        if (started)
            path.lineTo (at);
        else
            path.startNewSubPath (at);
        started = true;
    }
    return path;
}
} // namespace

// At least one sample, since the window length is a divisor in add(). At 44100 Hz, 10 ms is 441
// samples.
LevelTrace::LevelTrace (double sampleRate, double expectedSeconds)
    : windowLength (juce::jmax (1, (int) std::round (sampleRate * windowSeconds)))
{
    windows.reserve ((size_t) (expectedSeconds / windowSeconds) + 64);
}

// The sums and the count carry over between calls, so blocks need not line up with windows. The
// block needs two channels, and samples left in an unfilled last window are not stored.
void LevelTrace::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    const auto* left = block.getReadPointer (0);
    const auto* right = block.getReadPointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        sumLeft += (double) left[i] * left[i];
        sumRight += (double) right[i] * right[i];
        if (++filled == windowLength)
        {
            windows.push_back ({ (float) (sumLeft / windowLength), (float) (sumRight / windowLength) });
            sumLeft = sumRight = 0.0;
            filled = 0;
        }
    }
}

juce::Image drawRenderPlot (const LevelTrace& trace, const PlotDescription& description)
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);

    const auto& windows = trace.getWindows();
    // With no windows stored this still gives the length of one, because Panel::x() divides by it
    // and niceStep() takes its logarithm.
    const double seconds = juce::jmax (LevelTrace::windowSeconds, (double) windows.size() * LevelTrace::windowSeconds);
    const double timeStep = niceStep (seconds, 12);

    // Header.
    g.setColour (textColour);
    g.setFont (plotFont (20.0f, true));
    g.drawText (description.title, 24, 14, imageWidth - 48, 26, juce::Justification::centredLeft);
    g.setFont (plotFont (13.0f));
    g.setColour (axisColour);
    for (int i = 0; i < description.details.size(); ++i)
        g.drawText (description.details[i], 24, 42 + 17 * i, imageWidth - 48, 17, juce::Justification::centredLeft);

    const float left = 110.0f, right = (float) imageWidth - 30.0f;
    // Each detail line pushes the panels down by 17 pixels. With three, top is 139 and bottom 884,
    // which leaves about 214 for each panel after two gaps.
    const float top = 54.0f + 17.0f * (float) description.details.size() + 34.0f;
    const float bottom = (float) imageHeight - 56.0f;
    const float gap = 52.0f;
    const float height = (bottom - top - 2.0f * gap) / 3.0f;

    const auto row = [&] (int index) { return juce::Rectangle<float> (left, top + (float) index * (height + gap), right - left, height); };

    // The middle of the window, so the first 10 ms point sits at 5 ms.
    const auto timeOf = [&] (size_t i) { return (float) (((double) i + 0.5) * LevelTrace::windowSeconds); };

    // Levels.
    {
        const Panel panel { row (0), seconds, levelFloor, 0.0f };
        panel.drawFrame (g, "Level of each channel (RMS, 10 ms)", "dBFS", 12.0, timeStep, description.inputSeconds);

        std::vector<juce::Point<float>> l, r;
        l.reserve (windows.size());
        r.reserve (windows.size());
        for (size_t i = 0; i < windows.size(); ++i)
        {
            l.push_back ({ timeOf (i), toDecibels (windows[i].left) });
            r.push_back ({ timeOf (i), toDecibels (windows[i].right) });
        }

        g.saveState();
        g.reduceClipRegion (panel.area.toNearestInt());
        g.setColour (rightColour);
        g.strokePath (tracePath (panel, r), juce::PathStrokeType (1.4f));
        g.setColour (leftColour);
        g.strokePath (tracePath (panel, l), juce::PathStrokeType (1.4f));
        g.restoreState();
        drawLegend (g, panel.area, { { "left", leftColour }, { "right", rightColour } });
    }

    // Interaural level difference, only where there is something to hear.
    {
        // Over 50 ms: speech flickers too much at 10 ms to read a position from.
        std::vector<juce::Point<float>> ild;
        float largest = 6.0f;
        for (size_t i = 0; i < windows.size(); ++i)
        {
            LevelTrace::Window w { 0.0f, 0.0f };
            // Tested before subtracting, as size_t would wrap below 0. Near the ends fewer windows
            // count, and the divisor follows: in a longer trace the first point averages three.
            const auto first = i >= ildSpan ? i - ildSpan : 0;
            const auto last = juce::jmin (windows.size() - 1, i + ildSpan);
            for (auto k = first; k <= last; ++k)
            {
                w.left += windows[k].left / (float) (last - first + 1);
                w.right += windows[k].right / (float) (last - first + 1);
            }
            const bool audible = juce::jmax (toDecibels (w.left), toDecibels (w.right)) > -60.0f;
            // Each side stops at the -72 floor, so left at -20 dB against silence reads 52, not
            // infinity.
            const float d = audible ? toDecibels (w.left) - toDecibels (w.right) : NAN;
            ild.push_back ({ timeOf (i), d });
            if (audible)
                largest = juce::jmax (largest, std::abs (d));
        }

        // Rounded up to a multiple of 6, from 6 to at most 48: 13.5 gives 18. A larger difference,
        // such as 52, is drawn along the edge.
        const float range = juce::jmin (48.0f, 6.0f * std::ceil (largest / 6.0f));
        const Panel panel { row (1), seconds, -range, range };
        panel.drawFrame (g, "Interaural level difference (left minus right, 50 ms)", "dB", niceStep (2.0 * range, 6), timeStep,
                         description.inputSeconds);

        g.setColour (axisColour);
        g.drawHorizontalLine ((int) std::round (panel.y (0.0f)), panel.area.getX(), panel.area.getRight());
        g.setFont (plotFont (12.0f));
        g.drawText ("left louder", panel.area.reduced (8.0f, 4.0f), juce::Justification::topRight);
        g.drawText ("right louder", panel.area.reduced (8.0f, 4.0f), juce::Justification::bottomRight);

        g.saveState();
        g.reduceClipRegion (panel.area.toNearestInt());
        g.setColour (ildColour);
        g.strokePath (tracePath (panel, ild), juce::PathStrokeType (1.4f));
        g.restoreState();
        drawLegend (g, panel.area, { { "ILD, shown where either channel is above -60 dBFS", ildColour } });
    }

    // Automation.
    {
        // The margin of 0.05 keeps lanes at 0 or 1 off the frame.
        const Panel panel { row (2), seconds, -0.05f, 1.05f };
        panel.drawFrame (g, description.lanes.empty() ? "Automation: none" : "Automation", "normalised value", 0.25, timeStep,
                         description.inputSeconds);
        panel.drawTimeLabels (g, timeStep);

        std::vector<std::pair<juce::String, juce::Colour>> legend;
        for (size_t k = 0; k < description.lanes.size(); ++k)
        {
            const auto& lane = description.lanes[k];
            // The seventh lane starts the six colours again.
            const auto colour = laneColours[k % std::size (laneColours)];

            // Held before the first point and after the last, as the render applies it.
            std::vector<juce::Point<float>> points;
            // A lane needs at least one point, since front() and back() are undefined on an empty
            // vector.
            points.push_back ({ 0.0f, lane.points.front().y });
            for (const auto& p : lane.points)
                points.push_back (p);
            // The larger time keeps the line from running backwards: in a 10 s plot, a last point
            // at 4 s is held to 10, while one at 12 s stays at 12.
            points.push_back ({ (float) juce::jmax (seconds, (double) lane.points.back().x), lane.points.back().y });

            // Automation may outlast the render: what lies past its end is cut at the frame.
            g.saveState();
            g.reduceClipRegion (panel.area.toNearestInt());
            g.setColour (colour);
            g.strokePath (tracePath (panel, points), juce::PathStrokeType (2.0f));
            g.restoreState();

            g.setFont (plotFont (12.0f));
            for (size_t i = 0; i < lane.points.size(); ++i)
            {
                const auto& p = lane.points[i];
                // Stopping here rather than skipping relies on the points being in time order.
                if (p.x > seconds)
                    break;
                const juce::Point<float> at (panel.x (p.x), panel.y (p.y));
                g.setColour (colour);
                g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (at));
                // High points get their label below, where it stays inside the panel.
                const bool above = p.y < 0.8f;
                // Keeps the 120-pixel text box inside the panel, even for a point at the right
                // edge.
                const auto labelX = juce::jlimit (panel.area.getX() + 2.0f, panel.area.getRight() - 122.0f, at.x + 6.0f);
                g.setColour (textColour);
                // Texts are matched to points by position, so the two lists must run in parallel.
                g.drawText (lane.pointTexts[(int) i], juce::Rectangle<float> (labelX, above ? at.y - 19.0f : at.y + 4.0f, 120.0f, 15.0f),
                            juce::Justification::centredLeft);
            }
            legend.push_back ({ lane.label, colour });
        }
        drawLegend (g, panel.area, legend);
    }

    return image;
}
