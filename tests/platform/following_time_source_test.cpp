// The time source that follows a device: continuous, invertible, and pulled
// to the device's pace.

#include <gtest/gtest.h>

#include "linux/Clock.h"
#include "linux/FollowingTimeSource.h"

namespace {

TEST(FollowingTimeSource, MapsRealAndPerformanceTimeBothWays)
{
    platform::ScopedManualClock clock(1000000);
    platform::FollowingTimeSource source(99);
    EXPECT_EQ(source.Now(), 1000000);
    source.Anchor(2000000, 5000000, 0.9);
    EXPECT_EQ(source.PerformanceTimeFor(2000000), 5000000);
    EXPECT_EQ(source.PerformanceTimeFor(2100000), 5090000);
    EXPECT_EQ(source.RealTimeFor(5090000, 0), 2100000);
    EXPECT_EQ(source.RealTimeFor(5090000, 300), 2099700);
    // No report, however wild, makes the pace leave its bounds.
    source.Anchor(2000000, 5000000, 40.0);
    EXPECT_LE(source.Rate(), 1.25);
}

TEST(FollowingTimeSource, TimesAtTheEndsOfTheRangeStayThere)
{
    platform::ScopedManualClock clock(1000000);
    platform::FollowingTimeSource source(99);
    for (double rate : {0.8, 1.0, 1.25}) {
        source.Anchor(2000000, 5000000, rate);
        // Far past stays far past and far future far future, at any pace.
        EXPECT_LT(source.RealTimeFor(INT64_MIN, 300), INT64_MIN / 2) << rate;
        EXPECT_GT(source.RealTimeFor(INT64_MAX, 300), INT64_MAX / 2) << rate;
        EXPECT_LT(source.PerformanceTimeFor(INT64_MIN), INT64_MIN / 2) << rate;
        EXPECT_GT(source.PerformanceTimeFor(INT64_MAX), INT64_MAX / 2) << rate;
    }
    EXPECT_EQ(BTimeSource::System()->RealTimeFor(INT64_MIN, 300), INT64_MIN);
}

TEST(FollowingTimeSource, SettlesOnTheDevicesPaceWithoutJumping)
{
    platform::ScopedManualClock clock(0);
    platform::FollowingTimeSource source(99);
    // A device that plays 3% slow, its playback starting 20 ms behind.
    auto device = [](bigtime_t real) { return static_cast<bigtime_t>(real * 0.97) - 20000; };
    bigtime_t last = source.Now();
    for (bigtime_t real = 100000; real <= 20000000; real += 100000) {
        clock->Set(real);
        source.Follow(real, device(real));
        bigtime_t now = source.Now();
        EXPECT_GE(now, last) << "at " << real;
        last = now;
    }
    EXPECT_NEAR(source.Rate(), 0.97, 0.005);
    EXPECT_NEAR(static_cast<double>(source.Now()), static_cast<double>(device(20000000)), 2000.0);
}

// Held while an output's write waits for a slow reader: performance time
// stands still, a time past it falls due at no real time while one before
// it stays in the past, a device's report changes nothing, and Resume goes
// on from where the hold stopped, at the pace before it, without a jump.
TEST(FollowingTimeSource, AHoldStopsTheClockAndResumeGoesOnFromThere)
{
    platform::ScopedManualClock clock(1000000);
    platform::FollowingTimeSource source(99);
    source.Anchor(1000000, 5000000, 1.0);
    clock->Set(1500000);
    source.Hold(1500000);
    source.Hold(1600000);  // a second hold changes nothing
    EXPECT_TRUE(source.IsHeld());
    clock->Set(3500000);
    EXPECT_EQ(source.Now(), 5500000);
    EXPECT_EQ(source.RealTimeFor(5500001, 0), B_INFINITE_TIMEOUT);
    EXPECT_EQ(source.RealTimeFor(5400000, 1000), 1400000 - 1000);
    source.Follow(3500000, 9000000);
    EXPECT_EQ(source.Now(), 5500000);

    source.Resume(3500000);
    EXPECT_FALSE(source.IsHeld());
    EXPECT_EQ(source.Now(), 5500000);
    clock->Set(3600000);
    EXPECT_EQ(source.Now(), 5600000);
    EXPECT_EQ(source.RealTimeFor(5700000, 0), 3700000);
}

}  // namespace
