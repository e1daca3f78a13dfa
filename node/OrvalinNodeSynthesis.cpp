// Synthesis: the pulse-wave oscillator.
//
// The wave is defined frame by frame: a double phase, in frames, that grows
// by 1.0 per frame and drops by the period P once it reaches P; a frame whose
// phase is below the high part H is high, the others low. The steady wave of
// one to eight channels, every buffer after the first wrap of a connection,
// goes to the kernel of PulseKernel.h, which makes the same samples a cycle
// at a time. Everything else takes the per-frame algorithm itself, here: a
// buffer from a phase off the kernel's grid or past the period, as the first
// after a change of rate may be; periods of 8 frames or less; pulse widths
// that leave no high or no low part; more than eight channels.

#include <algorithm>
#include <bit>
#include <cmath>

#include "OrvalinNode.h"
#include "PulseKernel.h"

namespace {

constexpr double kToneHz = 440.0;
constexpr double kPercent = 100.0;

// The floats of a buffer written frame by frame, and the phase that goes
// with them.
class FrameWriter {
public:
    FrameWriter(float* buffer, uint64 floatCount, uint32 channelCount, double start)
        : fData(buffer), fFloats(floatCount), fChannels(channelCount), fPhase(start)
    {
    }

    double Phase() const { return fPhase; }
    bool Full() const { return fNext >= fFloats; }

    // Writes `level` into every float of each frame while the phase is below
    // `limit` and the buffer has room, one phase step per frame. A last frame
    // with room for only some of its floats gets those, and still its step.
    void WriteWhileBelow(double limit, float level)
    {
        while (fPhase < limit && fNext < fFloats) {
            const uint64 end = std::min(fNext + fChannels, fFloats);
            for (uint64 i = fNext; i < end; i++)
                fData[i] = level;
            fNext += fChannels;
            fPhase += 1.0;
        }
    }

    // Brings the phase back by one period once it has reached the period.
    void Wrap(double period)
    {
        if (fPhase >= period)
            fPhase -= period;
    }

private:
    float* fData;
    uint64 fFloats;  // whole floats in the buffer
    uint64 fChannels;  // floats per frame
    uint64 fNext = 0;  // index of the next float to write
    double fPhase;  // frames
};

// Fills `floats` floats, `channels` a frame, with the wave of `period` and
// `high` frames from `phase`, and answers the phase after the last frame.
// Each pass is a high run, a low run and a wrap; a phase already at or past
// the high part opens with the rest of its low run instead. A phase left at
// several periods by a faster rate loses one period per pass, with nothing
// written, until it is below the period.
double FillFrameByFrame(float* data, uint64 floats, uint32 channels, double period, double high,
                        float gain, double phase)
{
    FrameWriter frames(data, floats, channels, phase);
    if (frames.Phase() >= high) {
        frames.WriteWhileBelow(period, -gain);
        frames.Wrap(period);
    }
    while (!frames.Full()) {
        frames.WriteWhileBelow(high, gain);
        frames.WriteWhileBelow(period, -gain);
        frames.Wrap(period);
    }
    return frames.Phase();
}

// The shape of the wave for `frameRate` and `pulseWidth`, P and H with what
// the kernel derives from them, derived again only where either differs from
// the last time.
PulseShape& CurrentShape(PulseShapeFor& kept, float frameRate, float pulseWidth)
{
    const auto rateBits = std::bit_cast<uint32>(frameRate);
    const auto widthBits = std::bit_cast<uint32>(pulseWidth);
    if (kept.frameRateBits != rateBits || kept.pulseWidthBits != widthBits) {
        const double period = frameRate / kToneHz;  // frames
        const double high = period * pulseWidth / kPercent;  // frames, product first
        ShapePulse(period, high, kept.shape);
        kept.frameRateBits = rateBits;
        kept.pulseWidthBits = widthBits;
    }
    return kept.shape;
}

}  // namespace

// Control thread only: allocates nothing, takes no lock, calls nothing.
void OrvalinNode::FillBuffer(float* data)
{
    const media_raw_audio_format& raw = output.format.u.raw_audio;
    // Below one frame per second the wrap could take hundreds of passes per
    // frame, and at zero, negative or no rate at all it would never end.
    if (!(raw.frame_rate >= 1.0f) || std::isinf(raw.frame_rate) || raw.channel_count == 0)
        return;
    const uint64 floats = raw.buffer_size / 4;
    PulseShape& shape = CurrentShape(pulseShape, raw.frame_rate, pulseWidth);
    if (FillSteadyPulse(data, floats, raw.channel_count, shape, gain, phase))
        return;
    // Only a corrupted phase is not finite; it would never wrap.
    const double start = std::isfinite(phase) ? phase : 0.0;
    phase =
        FillFrameByFrame(data, floats, raw.channel_count, shape.period, shape.high, gain, start);
}
