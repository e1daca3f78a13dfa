#pragma once
// The status line of a real-time run on a terminal: one line at the foot of
// standard error, rewritten a few times a second, with the time of the
// stream so far, the peak level since the last rewrite and the late and
// lost counts.

#include <cstdio>
#include <string>

#include "outputs/OutputNode.h"

namespace platform {

struct StatusFigures {
    uint64 frames = 0;  // of the stream so far, those lost included
    uint32 frameRate = 0;  // frames per second; 0 before the connection
    float peak = 0;  // the largest magnitude since the last line; 1 is full scale
    uint64 late = 0;  // buffers that came after their time
    uint64 lost = 0;  // gaps: in the stream, and underruns of the audio server
};

// What the status line shows of the output's counts and the peak taken
// from it.
StatusFigures FiguresOf(const OutputNode::Counters& counts, float frameRate, float peak);

// The peak that each rewrite shows: that of what was written since the one
// before, or, when nothing was (a stream that drains at its end, or waits
// for its reader), the last one heard, so that a pause between writes does
// not read as silence. Silence written reads as silence. A peak taken
// before the count of its buffer's frames shows with them.
class ShownPeak {
public:
    // `peak` was taken from the output when it had written `frames` in all.
    float Next(uint64 frames, float peak);

private:
    uint64 fFrames = 0;
    float fPeak = 0;
    float fPending = 0;  // taken while the count stood still
};

// The peak in decibels relative to full scale, to a tenth, right-aligned in
// six columns: " -20.0 dBFS"; "  -inf dBFS" for silence, and a plus sign
// above full scale.
std::string PeakText(float peak);

// `frames` at `frameRate` as hours, minutes and seconds to the tenth, each
// cut down rather than rounded up: "01:02:03.5".
std::string ElapsedText(uint64 frames, uint32 frameRate);

// "00:00:12.3  peak  -20.0 dBFS  late 0  lost 0".
std::string StatusText(const StatusFigures& figures);

// Keeps one line at the foot of a terminal. Whoever writes another line to
// the same stream calls End first.
class StatusLine {
public:
    explicit StatusLine(std::FILE* out) : fOut(out) {}

    // Puts `text` (one line, no newline) in place of the line shown before,
    // blanking what is left of a longer one.
    void Show(const std::string& text);
    // Ends the line shown, if any, with a newline, so that what is written
    // next starts a line of its own.
    void End();

private:
    std::FILE* fOut;
    size_t fWidth = 0;  // of the line shown; 0 when none is
};

}  // namespace platform
