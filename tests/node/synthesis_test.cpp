// The oscillator: FillBuffer against worked examples and against the
// per-frame algorithm of ReferenceSynth, bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "NodeAccess.h"
#include "OrvalinNode.h"
#include "ReferenceSynth.h"
#include "Trace.h"

namespace {

// A float bit pattern that FillBuffer never writes: a NaN with a payload.
constexpr uint32 kCanary = 0x7fc0beef;
// Floats past the buffer that must stay as they were.
constexpr size_t kSlack = 16;

// What one call leaves: every float of the block, the buffer and the slack
// after it, and the phase.
struct Result {
    std::vector<uint32> bits;
    double phase;
};

std::vector<float> CanaryBlock(uint32 bytes)
{
    std::vector<float> block((bytes + 3) / 4 + kSlack);
    const float canary = std::bit_cast<float>(kCanary);
    std::fill(block.begin(), block.end(), canary);
    return block;
}

Result Bits(const std::vector<float>& block, double phase)
{
    Result r{std::vector<uint32>(block.size()), phase};
    std::memcpy(r.bits.data(), block.data(), block.size() * sizeof(float));
    return r;
}

// A node that is never registered: FillBuffer reads only its fields.
class Oscillator {
public:
    Oscillator()
    {
        TraceCapture quiet;
        fNode = std::make_unique<OrvalinNode>(nullptr);
        fAccess = std::make_unique<OrvalinNodeTestAccess>(*fNode);
    }
    ~Oscillator()
    {
        TraceCapture quiet;
        fAccess.reset();
        fNode.reset();
    }

    void Set(const SynthInputs& in)
    {
        media_raw_audio_format& raw = fAccess->output().format.u.raw_audio;
        raw.frame_rate = in.frameRate;
        raw.buffer_size = in.bufferSize;
        raw.channel_count = in.channelCount;
        fAccess->gain() = in.gain;
        fAccess->pulseWidth() = in.pulseWidth;
    }

    Result Fill(const SynthInputs& in)
    {
        Set(in);
        std::vector<float> block = CanaryBlock(in.bufferSize);
        fAccess->FillBuffer(block.data());
        return Bits(block, fAccess->phase());
    }

    double& phase() { return fAccess->phase(); }

private:
    std::unique_ptr<OrvalinNode> fNode;
    std::unique_ptr<OrvalinNodeTestAccess> fAccess;
};

Result Reference(const SynthInputs& in, double phase)
{
    std::vector<float> block = CanaryBlock(in.bufferSize);
    ReferenceFill(in, block.data(), &phase);
    return Bits(block, phase);
}

// The frames of a buffer as runs of one level, by each frame's first float:
// "51H 50L 50H" for 51 high frames, 50 low and 50 high.
std::string Runs(const Result& r, const SynthInputs& in)
{
    std::string runs;
    char level = 0;
    int count = 0;
    for (size_t i = 0; i < in.bufferSize / 4; i += in.channelCount) {
        char l = std::signbit(std::bit_cast<float>(r.bits[i])) ? 'L' : 'H';
        if (l != level && count > 0) {
            runs += std::to_string(count) + level + " ";
            count = 0;
        }
        level = l;
        count++;
    }
    if (count > 0)
        runs += std::to_string(count) + level;
    return runs;
}

std::string Describe(const SynthInputs& in, double phase)
{
    char text[200];
    std::snprintf(text, sizeof(text),
                  "rate %.9g, %u bytes, %u channels, gain %.9g, width %.9g, phase %.17g",
                  in.frameRate, in.bufferSize, in.channelCount, in.gain, in.pulseWidth, phase);
    return text;
}

// FillBuffer from `phase` matches the per-frame algorithm: the same bits in
// the buffer and past it, the same phase bit for bit.
void ExpectSameAsReference(Oscillator& osc, const SynthInputs& in, double phase)
{
    osc.phase() = phase;
    Result fast = osc.Fill(in);
    Result slow = Reference(in, phase);
    ASSERT_EQ(std::bit_cast<uint64>(fast.phase), std::bit_cast<uint64>(slow.phase))
        << Describe(in, phase) << ": phase " << fast.phase << " instead of " << slow.phase;
    for (size_t i = 0; i < fast.bits.size(); i++)
        ASSERT_EQ(fast.bits[i], slow.bits[i]) << Describe(in, phase) << ": float " << i;
}

// The next buffer of a chain matches the per-frame algorithm from `phase`,
// the phase where the buffer before it left both; `phase` moves on.
void ExpectNextBufferMatches(Oscillator& osc, const SynthInputs& in, double& phase, int buffer)
{
    Result fast = osc.Fill(in);
    Result slow = Reference(in, phase);
    ASSERT_EQ(fast.bits, slow.bits) << Describe(in, phase) << ", buffer " << buffer;
    ASSERT_EQ(std::bit_cast<uint64>(fast.phase), std::bit_cast<uint64>(slow.phase))
        << Describe(in, phase) << ", buffer " << buffer;
    phase = slow.phase;
}

struct Example {
    const char* name;
    SynthInputs in;
    double phase;
    const char* runs;
    double endPhase;
};

// The examples of the design, at 2 channels unless said otherwise.
const Example kExamples[] = {
    {"first buffer", {}, 0.0, "51H 50L 50H 50L 50H 5L", 611.0 / 11},
    {"second buffer", {}, 611.0 / 11, "45L 50H 50L 51H 50L 10H", 239.0 / 22},
    {"width 100: all high", {.pulseWidth = 100}, 0.0, "256H", 611.0 / 11},
    {"width 120: all high", {.pulseWidth = 120}, 0.0, "256H", 611.0 / 11},
    {"width 0: all low", {.pulseWidth = 0}, 0.0, "256L", 611.0 / 11},
    {"width -3: all low", {.pulseWidth = -3}, 0.0, "256L", 611.0 / 11},
    {"width 5", {.pulseWidth = 5}, 0.0, "6H 95L 5H 95L 5H 50L", 611.0 / 11},
    {"8000, width 5: cycles without a high frame",
     {.frameRate = 8000, .pulseWidth = 5},
     0.0,
     "1H 18L 1H 17L 1H 17L 1H 17L 1H 17L 1H 18L 1H 17L 1H 17L 1H 17L 1H 17L 1H 36L 1H 17L "
     "1H 17L 1H",
     16.0 / 11},
    {"phase 250: two wraps first", {}, 250.0, "1H 50L 50H 50L 51H 50L 4H", 107.0 / 22},
    {"mono: one float a frame, still 440 Hz",
     {.channelCount = 1},
     0.0,
     "51H 50L 50H 50L 50H 50L 50H 50L 51H 50L 10H",
     239.0 / 22},
    {"four channels", {.channelCount = 4}, 0.0, "51H 50L 27H", 27.0 + 17.0 / 22},
};

TEST(Synthesis, WorkedExamples)
{
    Oscillator osc;
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.name);
        osc.phase() = e.phase;
        Result r = osc.Fill(e.in);
        EXPECT_EQ(Runs(r, e.in), e.runs);
        EXPECT_NEAR(r.phase, e.endPhase, 1e-9);
        ExpectSameAsReference(osc, e.in, e.phase);
        // Every float of a frame carries the frame's value, exactly +-gain.
        const uint32 up = std::bit_cast<uint32>(e.in.gain);
        const uint32 down = std::bit_cast<uint32>(-e.in.gain);
        for (size_t i = 0; i < e.in.bufferSize / 4; i++) {
            uint32 frameValue = r.bits[i - i % e.in.channelCount];
            ASSERT_TRUE(r.bits[i] == up || r.bits[i] == down) << "float " << i;
            ASSERT_EQ(r.bits[i], frameValue) << "float " << i;
        }
    }
}

TEST(Synthesis, MonoKeepsThePitch)
{
    // 512 mono frames take the phase exactly where two buffers of 256 stereo
    // frames take it: one phase step per frame, whatever the channel count.
    Oscillator osc;
    Result mono = osc.Fill({.channelCount = 1});
    osc.phase() = 0.0;
    osc.Fill({});
    Result stereo = osc.Fill({});
    EXPECT_EQ(std::bit_cast<uint64>(mono.phase), std::bit_cast<uint64>(stereo.phase));
}

TEST(Synthesis, GainZeroWritesSignedZeros)
{
    Oscillator osc;
    SynthInputs in{.gain = 0.0f};
    Result r = osc.Fill(in);
    EXPECT_EQ(r.bits[0], 0x00000000u);  // frame 0 is high
    EXPECT_EQ(r.bits[51 * 2], 0x80000000u);  // frame 51 is the first low one
    EXPECT_EQ(Runs(r, in), "51H 50L 50H 50L 50H 5L");
}

// Sizes that do not hold whole frames or whole floats: what is written stops
// at the last whole float, and a partial frame still costs a phase step.
TEST(Synthesis, PartialFramesAndFloats)
{
    struct Case {
        uint32 bytes;
        uint32 channels;
        double phase;
        size_t written;  // floats
        double endPhase;
    };
    const double p = 44100.0 / 440.0;
    const Case cases[] = {
        {12, 2, 0.0, 3, 2.0},  // one frame and half of a second
        {20, 3, 0.0, 5, 2.0},  // one frame and two floats of a second
        {2050, 2, 0.0, 512, 611.0 / 11},  // the two odd bytes stay as they were
        {2, 2, 150.0, 0, 150.0 - p},  // no float: only the opening wrap
        {0, 2, 10.0, 0, 10.0},  // below H: nothing happens at all
        {2048, 600, 0.0, 512, 1.0},  // one frame, cut short
    };
    Oscillator osc;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, " << c.channels << " channels");
        SynthInputs in{.bufferSize = c.bytes, .channelCount = c.channels};
        osc.phase() = c.phase;
        Result r = osc.Fill(in);
        EXPECT_NEAR(r.phase, c.endPhase, 1e-9);
        for (size_t i = 0; i < r.bits.size(); i++)
            ASSERT_EQ(r.bits[i] == kCanary, i >= c.written) << "float " << i;
        ExpectSameAsReference(osc, in, c.phase);
    }
}

// Rates at which the phase could never come back below P, and formats
// without channels: the call returns at once and writes nothing.
TEST(Synthesis, UnusableFormatsWriteNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const SynthInputs cases[] = {
        {.frameRate = 0.0f}, {.frameRate = -44100.0f}, {.frameRate = nan},    {.frameRate = inf},
        {.frameRate = -inf}, {.frameRate = 0.5f},      {.frameRate = 1e-30f}, {.channelCount = 0},
    };
    Oscillator osc;
    for (const SynthInputs& in : cases) {
        SCOPED_TRACE(Describe(in, 3.0));
        osc.phase() = 3.0;
        Result r = osc.Fill(in);
        EXPECT_EQ(r.phase, 3.0);
        for (uint32 bits : r.bits)
            ASSERT_EQ(bits, kCanary);
    }
}

TEST(Synthesis, PhaseThatIsNotFiniteStartsAgainFromZero)
{
    Oscillator osc;
    for (double phase :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        osc.phase() = phase;
        Result r = osc.Fill({});
        EXPECT_EQ(Runs(r, {}), "51H 50L 50H 50L 50H 5L");
        ExpectSameAsReference(osc, {}, phase);
    }
}

// Random cases, weighted towards what the fast paths must get right: the
// rates of real formats, widths at and beyond the ends, phases on the grid
// that a running wave keeps and phases with every fractional bit set.
class RandomCases {
public:
    explicit RandomCases(uint64 seed) : fRng(seed) {}

    SynthInputs Inputs()
    {
        static const float kRates[] = {8000,   11025,    22050, 44100, 48000, 96000,
                                       192000, 22050.9f, 440,   1,     56320, 3.4e38f};
        SynthInputs in;
        in.frameRate =
            Pick(3) ? kRates[Below(std::size(kRates))] : static_cast<float>(Real(1.0, 400000.0));
        static const float kWidths[] = {5, 50, 95, 0, 100, -5, 150, 0.01f};
        in.pulseWidth =
            Pick(2) ? kWidths[Below(std::size(kWidths))] : static_cast<float>(Real(-10.0, 110.0));
        in.gain = Pick(4) ? 0.1f : static_cast<float>(Real(-1.0, 1.0));
        in.channelCount = Pick(2) ? 2 : 1 + static_cast<uint32>(Below(Pick(8) ? 8 : 700));
        in.bufferSize = Pick(2) ? 2048 : static_cast<uint32>(Below(Pick(4) ? 9000 : 40));
        return in;
    }

    double Phase(const SynthInputs& in)
    {
        const double p = in.frameRate / 440.0;
        switch (Below(6)) {
        case 0:
            return 0.0;
        case 1:  // on a running wave's grid
            return std::ldexp(std::floor(Real(0.0, p) * 0x1p40), -40);
        case 2:
            return Real(0.0, p);
        case 3:  // several periods
            return Real(p, 6 * p + 10);
        case 4:
            return Real(-3.0, 0.0);
        default:
            return std::floor(Real(0.0, 2 * p + 2));
        }
    }

    bool Pick(int oneIn) { return Below(oneIn) != 0; }
    uint64 Below(uint64 n) { return std::uniform_int_distribution<uint64>(0, n - 1)(fRng); }
    double Real(double lo, double hi)
    {
        return std::uniform_real_distribution<double>(lo, hi)(fRng);
    }

private:
    std::mt19937_64 fRng;
};

TEST(Synthesis, MatchesThePerFrameAlgorithmOnRandomCases)
{
    RandomCases random(20260101);
    Oscillator osc;
    for (int i = 0; i < 20000; i++) {
        SynthInputs in = random.Inputs();
        ExpectSameAsReference(osc, in, random.Phase(in));
        if (HasFatalFailure())
            return;
    }
}

// Long runs of consecutive buffers, each starting where the last one left
// the phase, with the settings changing now and then as parameter events and
// reconnections change them.
TEST(Synthesis, MatchesThePerFrameAlgorithmOverLongChains)
{
    RandomCases random(77);
    Oscillator osc;
    for (int chain = 0; chain < 40; chain++) {
        SynthInputs in = random.Inputs();
        in.frameRate = std::min(in.frameRate, 400000.0f);
        double phase = random.Phase(in);
        osc.phase() = phase;
        for (int b = 0; b < 2000; b++) {
            if (random.Below(200) == 0)
                in.pulseWidth = static_cast<float>(random.Real(0.0, 100.0));
            if (random.Below(500) == 0)
                in.frameRate = static_cast<float>(random.Real(1000.0, 200000.0));
            ExpectNextBufferMatches(osc, in, phase, b);
            if (HasFatalFailure())
                return;
        }
    }
}

// Chains of buffers at the edges of the fast path: periods at and just above
// 8 frames and just below and at a power of two, high runs longer than 64
// frames and shorter than one, every channel count the fast path takes and
// the first it does not, buffers of several blocks of 256 frames and part of
// one, with a last frame cut short.
TEST(Synthesis, MatchesThePerFrameAlgorithmAtTheEdgesOfItsFastPath)
{
    const float rates[] = {3520, 3521, 3600, 8000, 44100, 56100, 56300, 56320, 400000};
    const float widths[] = {0.01f, 5, 50, 99.99f};
    const uint32 sizes[] = {2048, 2050, 4100, 9000, 6};
    Oscillator osc;
    for (float rate : rates)
        for (float width : widths)
            for (uint32 channels = 1; channels <= 9; channels++)
                for (uint32 size : sizes) {
                    const SynthInputs in{.frameRate = rate,
                                         .bufferSize = size,
                                         .channelCount = channels,
                                         .pulseWidth = width};
                    double phase = 0.0;
                    osc.phase() = phase;
                    for (int b = 0; b < 40; b++) {
                        ExpectNextBufferMatches(osc, in, phase, b);
                        if (HasFatalFailure())
                            return;
                    }
                }
}

// Reconnections at another of the common rates: the wave goes on from the
// phase that the rate before left, off the new period's grid at first.
TEST(Synthesis, MatchesThePerFrameAlgorithmAcrossChangesOfRate)
{
    const float rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};
    Oscillator osc;
    for (float before : rates)
        for (float after : rates)
            for (uint32 channels : {1u, 2u}) {
                SynthInputs in{.frameRate = before, .channelCount = channels, .pulseWidth = 5};
                double phase = 0.0;
                osc.phase() = phase;
                for (int b = 0; b < 20; b++) {
                    if (b == 7)
                        in.frameRate = after;
                    ExpectNextBufferMatches(osc, in, phase, b);
                    if (HasFatalFailure())
                        return;
                }
            }
}

}  // namespace
