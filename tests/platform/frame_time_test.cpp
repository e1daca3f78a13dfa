// The one arithmetic of frames and times: a frame's time is the stamp the
// producer has always put on its buffers, bit for bit; the frame at a time
// is the first whose stamp is not before it; the frames in a span are
// truncated; the time that frames take is exact in integers, a microsecond
// apart from the stamp where doubles round below a whole product; and
// nothing out of range wraps.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kit/FrameTime.h"
#include "linux/Clock.h"

namespace {

using platform::DurationOfFrames;
using platform::FrameAtTime;
using platform::FramesInSpan;
using platform::SaturatingAdd;
using platform::SaturatingSubtract;
using platform::SpanOfFrames;
using platform::TimeOfFrame;
using platform::WholeUnitsOfFrames;

// The stamp as the producer writes it: start + trunc(n / rate x 1,000,000),
// in doubles, truncated toward zero.
bigtime_t PlainStamp(bigtime_t start, uint64 frame, float rate)
{
    return start +
        static_cast<bigtime_t>(static_cast<double>(frame) / static_cast<double>(rate) * 1000000.0);
}

const std::vector<float> kRates = {1.0f,     7.0f,     8000.0f,   11025.0f, 22050.0f, 44100.0f,
                                   48000.0f, 96000.0f, 192000.0f, 44100.5f, 47999.99f};

TEST(FrameTimeTest, TimeOfFrameIsThePlainStampBitForBit)
{
    const std::vector<bigtime_t> starts = {0, 1, -1, 123456789, -987654321, 1700000000000000LL};
    std::vector<uint64> frames;
    for (uint64 n = 0; n < 20000; n++)
        frames.push_back(n);
    // Sample positions far into a run, and those next to powers of two,
    // where a double's rounding changes step.
    for (uint64 n = 20000; n < (1ULL << 40); n = n * 3 + 7)
        frames.push_back(n);
    for (int bit = 15; bit <= 40; bit++) {
        frames.push_back((1ULL << bit) - 1);
        frames.push_back(1ULL << bit);
        frames.push_back((1ULL << bit) + 1);
    }
    for (float rate : kRates)
        for (bigtime_t start : starts)
            for (uint64 n : frames)
                ASSERT_EQ(TimeOfFrame(start, n, rate), PlainStamp(start, n, rate))
                    << "start " << start << " frame " << n << " rate " << rate;
}

TEST(FrameTimeTest, TimeOfFramePastTheRangeOrWithNoRateNeverComes)
{
    struct Case {
        bigtime_t start;
        uint64 frame;
        double rate;
        bigtime_t expected;
    };
    const Case cases[] = {
        {0, 0, 0.0, INT64_MAX},  // 0 / 0: no rate
        {0, 1, 0.0, INT64_MAX},  // n / 0: infinite
        {0, UINT64_MAX, 1.0, INT64_MAX},  // past 2^63 microseconds
        {INT64_MAX - 10, 48000, 48000.0, INT64_MAX},  // the sum saturates
        {INT64_MIN, 0, 48000.0, INT64_MIN},  // far past, still past
        {INT64_MIN, 48000, 48000.0, INT64_MIN + 1000000},
        {-5000000000000000000LL, 1ULL << 62, 0.5, INT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeOfFrame(c.start, c.frame, c.rate), c.expected)
            << "start " << c.start << " frame " << c.frame << " rate " << c.rate;
}

TEST(FrameTimeTest, FrameAtTimeIsTheFirstFrameNotStampedBeforeIt)
{
    const bigtime_t start = 1000;
    for (float rate : kRates) {
        // The answer by walking the frames, for every microsecond of a span
        // of each rate's run.
        for (bigtime_t base : {bigtime_t{0}, bigtime_t{3600000000LL}}) {
            uint64 first = base == 0 ? 0 : FrameAtTime(start, start + base, rate);
            ASSERT_GE(TimeOfFrame(start, first, rate), start + base);
            if (first > 0) {
                ASSERT_LT(TimeOfFrame(start, first - 1, rate), start + base);
            }
            uint64 frame = first;
            for (bigtime_t t = start + base; t < start + base + 30000; t++) {
                while (TimeOfFrame(start, frame, rate) < t)
                    frame++;
                ASSERT_EQ(FrameAtTime(start, t, rate), frame) << "rate " << rate << " time " << t;
            }
        }
    }
}

TEST(FrameTimeTest, FrameAtTimeAtTheEdges)
{
    struct Case {
        bigtime_t start;
        bigtime_t time;
        double rate;
        uint64 expected;
    };
    const Case cases[] = {
        {1000, 1000, 48000.0, 0},  // the start itself
        {1000, 0, 48000.0, 0},  // before the start
        {1000, 5000, 0.0, 0},  // no rate
        {1000, 5000, std::nan(""), 0},  // no rate
        {INT64_MAX, INT64_MIN, 48000.0, 0},  // far before, without overflow
        {0, INT64_MAX, 4e9, UINT64_MAX / 2},  // too many to count
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameAtTime(c.start, c.time, c.rate), c.expected)
            << "start " << c.start << " time " << c.time << " rate " << c.rate;
}

TEST(FrameTimeTest, FramesInSpanTruncatesAndRefusesWhatItCannotCount)
{
    struct Case {
        uint64 microseconds;
        float rate;
        bool counted;
        uint64 frames;
    };
    const Case cases[] = {
        {1000000, 48000.0f, true, 48000},
        {999999, 48000.0f, true, 47999},  // 47999.952 frames
        {1500000, 44100.0f, true, 66150},
        {20, 48000.0f, true, 0},  // less than a frame
        {1000000, 44100.5f, true, 44100},  // 44100.5 frames
        // Whole rates convert seconds and the rest apart: no double rounding
        // on a run of days.
        {86400000000ULL + 1, 48000.0f, true, 4147200000ULL},
        {UINT64_MAX, 4294967295.0f, false, 0},
        {UINT64_MAX, 1e12f, false, 0},
        {1000000, std::nanf(""), false, 0},
        {1000000, -48000.0f, false, 0},
    };
    for (const Case& c : cases) {
        uint64 frames = 12345;
        EXPECT_EQ(FramesInSpan(c.microseconds, c.rate, &frames), c.counted)
            << c.microseconds << " us at " << c.rate;
        EXPECT_EQ(frames, c.counted ? c.frames : 12345) << c.microseconds << " us at " << c.rate;
    }
}

TEST(FrameTimeTest, DurationOfFramesIsExactWhereTheStampRoundsBelow)
{
    // Both conversions of the same frames, bit for bit: a latency and a
    // ring's length take the exact one, a buffer's stamp the other; a
    // change of either shows here.
    struct Case {
        uint64 frames;
        uint32 rate;
        bigtime_t duration;
        bigtime_t stamp;  // TimeOfFrame(0, frames, rate)
    };
    const Case cases[] = {
        {6006, 48000, 125125, 125124},  // 125,125 us whole; doubles give 125,124.99...
        {1001, 8000, 125125, 125124},
        {88641, 44100, 2010000, 2009999},
        {44100, 44100, 1000000, 1000000},
        {1, 44100, 22, 22},  // 22.68 us
        {32768, 44100, 743038, 743038},
        {131072, 48000, 2730666, 2730666},
        // Past a double's 53 bits the stamp loses the last frame and steps by 32.
        {(1ULL << 53) + 1, 48000, 187649984473770687LL, 187649984473770656LL},
        {UINT64_MAX, 4294967295u, 4294967297000000LL, 4294967297000000LL},
        // Just inside the range exactly, past it in doubles.
        {9223372036854775ULL, 1000, 9223372036854775000LL, INT64_MAX},
        {1ULL << 63, 1000000, INT64_MAX, INT64_MAX},
        {UINT64_MAX, 1, INT64_MAX, INT64_MAX},
        {5, 0, INT64_MAX, INT64_MAX},  // no rate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DurationOfFrames(c.frames, c.rate), c.duration)
            << c.frames << " frames at " << c.rate;
        EXPECT_EQ(TimeOfFrame(0, c.frames, c.rate), c.stamp) << c.frames << " frames at " << c.rate;
    }
    // Against the plain integer formula wherever it cannot overflow.
    for (uint32 rate : {1u, 7u, 8000u, 11025u, 44100u, 48000u, 96000u, 192000u, 768000u})
        for (uint64 n = 0; n < 2000000; n += 1 + n / 64)
            ASSERT_EQ(DurationOfFrames(n, rate), static_cast<bigtime_t>(n * 1000000 / rate))
                << n << " frames at " << rate;
}

// The span rounds up: it holds every frame, and a microsecond less does
// not; past the range or with no rate it never ends.
TEST(FrameTimeTest, SpanOfFramesIsTheShortestWholeSpanThatHoldsThem)
{
    struct Case {
        uint64 frames;
        uint32 rate;
        bigtime_t span;
    } cases[] = {
        {0, 44100, 0},
        {1, 44100, 23},  // 22.68 us
        {64, 44100, 1452},  // 1451.25 us
        {441, 44100, 10000},  // exact
        {44100, 44100, 1000000},
        {1, 1, 1000000},
        {3, 7, 428572},  // 428571.43 us
        {48000ULL * 86400, 48000, 86400000000LL},
        {UINT64_MAX, 4294967295u, 4294967297000000LL},  // (2^64 - 1) / (2^32 - 1) = 2^32 + 1
        {UINT64_MAX, 1, INT64_MAX},
        {9223372036855ULL, 1, INT64_MAX},  // a microsecond of seconds past the range
        {100, 0, INT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::SpanOfFrames(c.frames, c.rate), c.span)
            << c.frames << " frames at " << c.rate;

    for (uint32 rate : {8000u, 44100u, 48000u, 96000u, 768000u}) {
        for (uint64 frames = 1; frames < 5000; frames += 7) {
            bigtime_t span = platform::SpanOfFrames(frames, rate);
            uint64 held = 0;
            uint64 fewer = 0;
            ASSERT_TRUE(
                platform::FramesInSpan(static_cast<uint64>(span), static_cast<float>(rate), &held));
            ASSERT_TRUE(platform::FramesInSpan(static_cast<uint64>(span - 1),
                                               static_cast<float>(rate), &fewer));
            EXPECT_GE(held, frames) << frames << " frames at " << rate;
            EXPECT_LT(fewer, frames) << frames << " frames at " << rate;
        }
    }
}

TEST(FrameTimeTest, DurationOfFramesAtAnyRateIsTheOutputsDoubleFormulaWithinItsRange)
{
    // The output's buffer duration and the time it has played were
    // frames x 10^6 / rate in doubles: exact below 2^53 / 10^6 frames at a
    // whole rate, so the helper gives the same there, every frame of a
    // sweep, and the same doubles at a rate that is not whole.
    for (float rate : kRates) {
        for (uint64 n = 0; n < 100000; n += 7) {
            auto plain = static_cast<bigtime_t>(static_cast<double>(n) * 1000000.0 / rate);
            ASSERT_EQ(DurationOfFrames(n, rate), plain) << n << " frames at " << rate;
        }
    }
    struct Case {
        uint64 frames;
        double rate;
        bigtime_t microseconds;
    };
    const Case cases[] = {
        {256, 44100, 5804},  // 5804.988
        {256, 44100.5, 5804},
        // Past the doubles' exact range the whole rate still counts exactly.
        {35184372088852ULL, 44100, 797831566640634LL},  // in doubles ...635
        {UINT64_MAX, 1, INT64_MAX},  // longer than a bigtime_t holds
        {UINT64_MAX, 0.5, INT64_MAX},
        {48000, -1, INT64_MAX},  // no rate
        {48000, std::nan(""), INT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DurationOfFrames(c.frames, c.rate), c.microseconds)
            << c.frames << " at " << c.rate;
}

TEST(FrameTimeTest, WholeUnitsOfFramesAreTruncatedAndStopAtTheTop)
{
    // Tenths of a second, as the status line counts them.
    EXPECT_EQ(WholeUnitsOfFrames(101430, 44100, 10), 23u);  // 2.3 s, not 2.29999
    EXPECT_EQ(WholeUnitsOfFrames(44099, 44100, 10), 9u);
    EXPECT_EQ(WholeUnitsOfFrames(UINT64_MAX, 48000, 10), 3843071682022823u);
    EXPECT_EQ(WholeUnitsOfFrames(UINT64_MAX, 1, 10), UINT64_MAX);
    EXPECT_EQ(WholeUnitsOfFrames(UINT64_MAX, 7, 1000000), UINT64_MAX);
    EXPECT_EQ(WholeUnitsOfFrames(1234, 0, 10), 0u);
}

TEST(FrameTimeTest, SpansGoToTheKernelWithoutEndingEarlyOrWrapping)
{
    struct Case {
        bigtime_t microseconds;
        int milliseconds;
    };
    const Case cases[] = {
        {-5, 0},
        {0, 0},
        {1, 1},
        {999, 1},
        {1000, 1},
        {1001, 2},
        {int64{INT_MAX} * 1000, INT_MAX},
        {int64{INT_MAX} * 1000 + 1, INT_MAX},
        {INT64_MAX, INT_MAX},  // a saturated deadline's span: (x + 999) wrapped
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::clock::PollMilliseconds(c.microseconds), c.milliseconds)
            << c.microseconds;
    struct timespec ts = platform::clock::TimespecOf(2'500'001);
    EXPECT_EQ(ts.tv_sec, 2);
    EXPECT_EQ(ts.tv_nsec, 500'001'000);
    EXPECT_EQ(platform::clock::MicrosecondsOf(ts), 2'500'001);
}

TEST(FrameTimeTest, SumsStopAtTheEndsOfTheRange)
{
    EXPECT_EQ(SaturatingAdd(int64{INT64_MAX - 1}, int64{5}), INT64_MAX);
    EXPECT_EQ(SaturatingAdd(int64{INT64_MIN + 1}, int64{-5}), INT64_MIN);
    EXPECT_EQ(SaturatingAdd(int64{-3}, int64{5}), 2);
    EXPECT_EQ(SaturatingSubtract(int64{INT64_MIN + 1}, int64{5}), INT64_MIN);
    EXPECT_EQ(SaturatingSubtract(int64{INT64_MAX - 1}, int64{-5}), INT64_MAX);
    EXPECT_EQ(SaturatingAdd(uint64{UINT64_MAX - 1}, uint64{5}), UINT64_MAX);
    EXPECT_EQ(SaturatingAdd(uint64{3}, uint64{5}), 8u);
}

}  // namespace
