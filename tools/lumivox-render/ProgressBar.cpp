/*
 * Redraws one line on standard error while a render runs, with its speed timed from the
 * construction of the object.
 */
#include "ProgressBar.h"

#include <cstdio>
#include <unistd.h>

ProgressBar::ProgressBar (bool shouldShow, double rate)
    : enabled (shouldShow && isatty (STDERR_FILENO) != 0),
      sampleRate (rate),
      startMs (juce::Time::getMillisecondCounterHiRes())
{
}

ProgressBar::~ProgressBar()
{
    // Ends the line when a render stops without finish(), which clears drawn so the line is not
    // ended twice.
    if (drawn)
        std::fputs ("\n", stderr);
}

void ProgressBar::update (juce::int64 samplesDone, juce::int64 samplesExpected)
{
    if (! enabled)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (now - startMs < 1000.0 || now - lastDrawMs < 100.0)
        return;

    lastDrawMs = now;
    // The tail may run past the expected length: hold just short of full until done.
    draw (samplesDone, juce::jmin (0.99, (double) samplesDone / (double) juce::jmax ((juce::int64) 1, samplesExpected)));
}

void ProgressBar::finish (juce::int64 samplesDone)
{
    if (! drawn)
        return;
    draw (samplesDone, 1.0);
    std::fputs ("\n", stderr);
    std::fflush (stderr);
    drawn = false;
}

void ProgressBar::draw (juce::int64 samplesDone, double fraction)
{
    constexpr int width = 40;
    // Rounds down: 0.5 fills 20 of 40 cells and the 0.99 cap fills 39, so the last cell waits for
    // finish().
    const int filled = (int) (fraction * width);
    char bar[width + 1];
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '-';
    bar[width] = 0;

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    const auto audioSeconds = (double) samplesDone / sampleRate;
    // The carriage return draws over the old line, and the trailing spaces cover what a slightly
    // longer one left.
    std::fprintf (stderr, "\rrendering [%s] %3d %%  %.1fx real time  ", bar, (int) (fraction * 100.0),
                  seconds > 0.0 ? audioSeconds / seconds : 0.0);
    std::fflush (stderr);
    drawn = true;
}
