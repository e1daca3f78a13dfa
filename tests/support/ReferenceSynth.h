#pragma once
// The pulse-wave oscillator written the plain way, one frame at a time, as
// the yardstick that the node's FillBuffer, its steady kernel above all, must
// match bit for bit: the same floats written, the same floats left alone,
// the same phase.

#include <cstddef>

#include "kit/SupportDefs.h"

// What one call of the oscillator reads.
struct SynthInputs {
    float frameRate = 44100.0f;  // frames per second
    uint32 bufferSize = 2048;  // bytes
    uint32 channelCount = 2;
    float gain = 0.1f;
    float pulseWidth = 50.0f;  // percent
};

// Fills the whole floats of `inputs.bufferSize` bytes at `data` and advances
// `*phase` (in frames) exactly as the per-frame algorithm does with a double
// phase: each frame gets `channelCount` equal floats, and a last frame with
// room for only some of them gets those and still advances the phase by one.
// Returns at once for a frame rate below 1 or not finite and for no channels;
// a phase that is not finite starts again from 0.
void ReferenceFill(const SynthInputs& inputs, float* data, double* phase);
