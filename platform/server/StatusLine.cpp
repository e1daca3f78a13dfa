#include "server/StatusLine.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "kit/FrameTime.h"

namespace platform {

StatusFigures FiguresOf(const OutputNode::Counters& counts, float frameRate, float peak)
{
    StatusFigures figures;
    figures.frames = SaturatingAdd(counts.frames, counts.missingFrames);
    // The output takes rates from 1 frame per second up; below that there
    // is no connection yet.
    figures.frameRate =
        frameRate >= 1.0f && frameRate < 4294967296.0f ? static_cast<uint32>(frameRate) : 0;
    figures.peak = peak;
    figures.late = counts.lateBuffers;
    figures.lost = SaturatingAdd(counts.gaps, counts.sink.underruns);
    return figures;
}

float ShownPeak::Next(uint64 frames, float peak)
{
    // A peak taken with no more frames counted belongs to a buffer caught
    // between its peak and its count: it shows with the frames that follow.
    fPending = std::max(fPending, peak);
    if (frames != fFrames) {
        fPeak = fPending;
        fPending = 0;
    }
    fFrames = frames;
    return fPeak;
}

std::string PeakText(float peak)
{
    char text[32];
    if (!(peak > 0.0f))
        std::snprintf(text, sizeof(text), "%6s dBFS", "-inf");
    else
        std::snprintf(text, sizeof(text), peak > 1.0f ? "%+6.1f dBFS" : "%6.1f dBFS",
                      20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

std::string ElapsedText(uint64 frames, uint32 frameRate)
{
    // In whole numbers, so that 2.3 s never shows as 2.2: tenths of a
    // second, held at the top of the range.
    const uint64 tenths = WholeUnitsOfFrames(frames, frameRate, 10);
    char text[48];
    std::snprintf(text, sizeof(text), "%02" PRIu64 ":%02u:%02u.%u", tenths / 36000,
                  static_cast<unsigned>(tenths / 600 % 60), static_cast<unsigned>(tenths / 10 % 60),
                  static_cast<unsigned>(tenths % 10));
    return text;
}

std::string StatusText(const StatusFigures& figures)
{
    char counts[64];
    std::snprintf(counts, sizeof(counts), "  late %" PRIu64 "  lost %" PRIu64, figures.late,
                  figures.lost);
    return ElapsedText(figures.frames, figures.frameRate) + "  peak " + PeakText(figures.peak) +
        counts;
}

void StatusLine::Show(const std::string& text)
{
    // A carriage return goes back to the line's start; spaces cover what a
    // longer line before left beyond this one's end.
    size_t blank = fWidth > text.size() ? fWidth - text.size() : 0;
    std::fprintf(fOut, "\r%s%*s", text.c_str(), static_cast<int>(blank), "");
    std::fflush(fOut);
    fWidth = text.size();
}

void StatusLine::End()
{
    if (fWidth == 0)
        return;
    std::fputc('\n', fOut);
    std::fflush(fOut);
    fWidth = 0;
}

}  // namespace platform
