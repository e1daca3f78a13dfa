/*
 * Writes a 440 Hz wave of two levels, +gain while the phase is below the pulse's end and -gain for
 * the rest of the period.
 */
#include "ReferenceSynth.h"

#include <cmath>

void ReferenceFill(const SynthInputs& in, float* data, double* phase)
{
    // The negated comparison also catches NaN.
    if (!(in.frameRate >= 1.0f) || std::isinf(in.frameRate) || in.channelCount == 0)
        return;
    const double period = in.frameRate / 440.0;
    // At 44100 Hz and 50 percent, the period is about 100.23 frames and high about 50.11: from
    // phase 0, 51 frames go up and 50 down, and the phase wraps from 101 to about 0.77.
    const double high = period * in.pulseWidth / 100.0;
    const uint64 floats = in.bufferSize / 4;
    const uint64 channels = in.channelCount;
    const float up = in.gain;
    const float down = -in.gain;

    double a = std::isfinite(*phase) ? *phase : 0.0;
    uint64 i = 0;
    auto write = [&](float v) {
        for (uint64 k = 0; k < channels && i + k < floats; k++)
            data[i + k] = v;
        a += 1.0;
        i += channels;
    };

    if (a >= high) {
        while (a < period && i < floats)
            write(down);
        if (a >= period)
            a -= period;
    }
    while (i < floats) {
        while (a < high && i < floats)
            write(up);
        while (a < period && i < floats)
            write(down);
        if (a >= period)
            a -= period;
    }
    *phase = a;
}
