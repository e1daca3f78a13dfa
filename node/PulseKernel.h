// The render kernel of the pulse wave in its steady state: where the phase
// and the period lie on one grid of 2^low frames, low <= 0, fine enough that
// every step of the phase up to the period is exact, the wave is whole-number
// arithmetic in grid units, and the kernel computes it a cycle at a time,
// whatever the length of its runs. That is the state of every buffer after
// the first wrap of a connection, for periods above 8 frames (frame rates
// above 3,520 per second), except a period that uses every bit of its
// mantissa within one frame below a power of two, where the step past it
// rounds.
#pragma once

#include <limits>

#include "kit/SupportDefs.h"

// What the kernel derives from a wave's period and high part. The caller
// keeps it from one buffer to the next and derives it again when either
// changes; each buffer then costs only the wave itself. The kernel also
// leaves in it the levels of the frames from where its last buffer ended,
// made while that buffer's stores were still draining.
struct PulseShape {
    double period = 0.0;  // frames; the shape is that of this period...
    double high = 0.0;  // ...and this high part, in frames
    bool steady = false;  // the kernel can make this wave from a phase on its grid
    // All below in units of the grid, 2^low frames.
    int shift = 0;  // -low
    double scale = 0.0;  // 2^-low
    double unitFrames = 0.0;  // 2^low
    int64 unit = 0;  // one frame
    int64 mask = 0;  // unit - 1
    int64 periodUnits = 0;
    int64 highUnits = 0;  // ceil(high / 2^low)
    int64 wordStep = 0;  // 64 frames, less whole periods
    int64 blockStep = 0;  // 256 frames, less whole periods
    int perWord = 0;  // cycles that can touch 64 frames
    // The frames after a buffer's last whole block of 256, and their step,
    // less whole periods, for the length of buffer the kernel saw last.
    uint64 tailFrames = 0;
    int64 tailStep = 0;
    // Frames: where the last buffer ended; no phase is equal to the NaN of
    // a shape that has made none.
    double nextPhase = std::numeric_limits<double>::quiet_NaN();
    int64 nextUnits = 0;  // the same in grid units
    uint64 nextLevels[4] = {};  // of the 256 frames from there, bit f high
};

// A shape with the inputs it was derived from, bit for bit: the frame rate
// and the pulse width, from which the period and the high part follow.
struct PulseShapeFor {
    uint32 frameRateBits = 0;  // a rate of 0, which never comes to the kernel
    uint32 pulseWidthBits = 0;
    PulseShape shape;
};

// True where the processor runs the kernel.
bool PulseKernelAvailable();

// For tests: where the processor has stores of 64 bytes, `narrow` makes the
// kernel use those of 32, as on a processor without them. Not for use while
// another thread fills.
void UseNarrowPulseStores(bool narrow);

// Derives the shape of the wave of `period` and `high` frames.
void ShapePulse(double period, double high, PulseShape& shape);

// Fills `floats` floats of `channels` (1 to 8) per frame with the wave of
// `shape` from `phase`, `gain` for a high frame and its negation for a low
// one, and moves `phase` on, exactly as frame-by-frame steps in doubles
// would; a last frame with room for some of its floats gets those. Where the
// shape is not steady, or `phase` is not on its grid in [0, period), answers
// false and writes nothing. Allocates nothing, calls nothing.
bool FillSteadyPulse(float* data, uint64 floats, uint32 channels, PulseShape& shape, float gain,
                     double& phase);
