// The steady-state kernel on its own: which waves it takes, and that what it
// writes is the per-frame algorithm's, from a fresh phase and from where its
// last buffer ended.

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <vector>

#include "PulseKernel.h"
#include "ReferenceSynth.h"

namespace {

constexpr uint32 kCanary = 0x7fc0beef;

std::vector<float> Canaries(size_t floats)
{
    return std::vector<float>(floats, std::bit_cast<float>(kCanary));
}

TEST(PulseKernel, TakesOnlyWavesWhoseStepsAreExact)
{
    struct Case {
        const char* what;
        double period;
        double high;
        bool steady;
    };
    const double p = 44100.0 / 440.0;
    const Case cases[] = {
        {"44,100 frames per second", p, p / 2, true},
        {"a period of 8 frames", 8.0, 4.0, false},
        {"just above 8 frames", 8.0 + 1.0 / 1024, 4.0, true},
        {"a period of 128 frames", 128.0, 64.0, true},
        {"127.5 frames", 127.5, 64.0, true},
        {"within one frame below 128, every bit used", 56300.0 / 440.0, 64.0, false},
        {"no high part", p, 0.0, false},
        {"all high", p, p, false},
        {"a negative high part", p, -1.0, false},
    };
    for (const Case& c : cases) {
        PulseShape shape;
        ShapePulse(c.period, c.high, shape);
        EXPECT_EQ(shape.steady, c.steady) << c.what;
    }
}

class PulseKernelFill : public testing::Test {
protected:
    void SetUp() override
    {
        if (!PulseKernelAvailable())
            GTEST_SKIP() << "the processor lacks the kernel's instructions";
    }

    // Fills from `phase` with the kernel and with the per-frame algorithm:
    // both take it, or the kernel writes nothing.
    void ExpectReference(PulseShape& shape, const SynthInputs& in, double& phase, bool taken = true)
    {
        std::vector<float> fast = Canaries(in.bufferSize / 4 + 8);
        std::vector<float> slow = fast;
        double fastPhase = phase;
        double slowPhase = phase;
        ASSERT_EQ(FillSteadyPulse(fast.data(), in.bufferSize / 4, in.channelCount, shape, in.gain,
                                  fastPhase),
                  taken);
        if (!taken) {
            for (float f : fast)
                ASSERT_EQ(std::bit_cast<uint32>(f), kCanary);
            EXPECT_EQ(std::bit_cast<uint64>(fastPhase), std::bit_cast<uint64>(phase));
            return;
        }
        ReferenceFill(in, slow.data(), &slowPhase);
        for (size_t i = 0; i < fast.size(); i++)
            ASSERT_EQ(std::bit_cast<uint32>(fast[i]), std::bit_cast<uint32>(slow[i]))
                << "float " << i;
        ASSERT_EQ(std::bit_cast<uint64>(fastPhase), std::bit_cast<uint64>(slowPhase));
        phase = fastPhase;
    }

    void ExpectEveryChannelCount();
};

TEST_F(PulseKernelFill, FollowsOnFromItsLastBufferAndFromAnyPhaseOnTheGrid)
{
    const SynthInputs in{.frameRate = 8000, .bufferSize = 2048, .channelCount = 2, .pulseWidth = 5};
    PulseShape shape;
    const double period = in.frameRate / 440.0;
    ShapePulse(period, period * in.pulseWidth / 100.0, shape);
    double phase = 0.0;
    for (int b = 0; b < 100; b++)
        ExpectReference(shape, in, phase);
    // Elsewhere on the grid, then on again from there.
    phase = 17.0 + 0.5;
    ExpectReference(shape, in, phase);
    ExpectReference(shape, in, phase);
}

// A wave at 44,100 frames per second leaves phases on a grid of 2^-46 frames,
// half the lowest bit of the period at 48,000; the kernel's grid is fine
// enough to go on from them after a change of rate.
TEST_F(PulseKernelFill, TakesThePhaseThatAnotherRateLeaves)
{
    const SynthInputs before{.frameRate = 44100};
    const SynthInputs after{.frameRate = 48000};
    std::vector<float> scratch(before.bufferSize / 4);
    double phase = 0.0;
    for (int b = 0; b < 7; b++)
        ReferenceFill(before, scratch.data(), &phase);
    PulseShape shape;
    const double period = after.frameRate / 440.0;
    ShapePulse(period, period * after.pulseWidth / 100.0, shape);
    ASSERT_TRUE(shape.steady);
    for (int b = 0; b < 3; b++)
        ExpectReference(shape, after, phase);
    // Half a frame is on the grid of a period of 128 frames.
    const SynthInputs whole{.frameRate = 56320};
    ShapePulse(128.0, 64.0, shape);
    phase = 0.5;
    ExpectReference(shape, whole, phase);
}

TEST_F(PulseKernelFill, LeavesPhasesOffItsGridToTheCaller)
{
    const SynthInputs in{
        .frameRate = 44100, .bufferSize = 2048, .channelCount = 2, .pulseWidth = 50};
    PulseShape shape;
    const double period = in.frameRate / 440.0;
    ShapePulse(period, period / 2, shape);
    for (double phase :
         {0.1, period, period + 1.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(phase);
        ExpectReference(shape, in, phase, false);
    }
    double phase = 0.0;
    ExpectReference(shape, {.frameRate = 44100, .bufferSize = 2048, .channelCount = 9}, phase,
                    false);
}

// Every channel count up to 8, in buffers of one float, of whole 32-frame
// spans, of several 256-frame blocks and a part, and with a last frame cut
// short, each buffer following on from the last; in stores of 64 bytes
// where the processor has them, and of 32.
TEST_F(PulseKernelFill, TakesEveryChannelCountUpToEight)
{
    for (bool narrow : {false, true}) {
        SCOPED_TRACE(narrow ? "32-byte stores" : "widest stores");
        UseNarrowPulseStores(narrow);
        ExpectEveryChannelCount();
        UseNarrowPulseStores(false);
        if (HasFatalFailure())
            return;
    }
}

void PulseKernelFill::ExpectEveryChannelCount()
{
    PulseShape shape;
    const double period = 44100 / 440.0;
    ShapePulse(period, period * 5 / 100.0, shape);
    for (uint32 channels = 1; channels <= 8; channels++)
        for (uint32 bytes : {4u, 128u * channels, 2048u, 9000u, 4u * (257 * channels - 1)}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << bytes << " bytes");
            const SynthInputs in{
                .frameRate = 44100, .bufferSize = bytes, .channelCount = channels, .pulseWidth = 5};
            double phase = 0.0;
            for (int b = 0; b < 3; b++)
                ExpectReference(shape, in, phase);
        }
}

}  // namespace
