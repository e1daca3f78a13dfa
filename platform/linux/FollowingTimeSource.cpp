#include "linux/FollowingTimeSource.h"

#include <algorithm>
#include <cmath>

#include "kit/FrameTime.h"

namespace platform {

namespace {

// The pace never leaves this range, whatever a device reports.
constexpr double kSlowest = 0.8;
constexpr double kFastest = 1.25;
// Microseconds over which a difference between clock and device is made up.
constexpr double kCatchUp = 2000000.0;
// Reports closer together than this do not measure the pace.
constexpr bigtime_t kMinimumSpan = 200000;

}  // namespace

FollowingTimeSource::FollowingTimeSource(media_node_id id) : BTimeSource(id)
{
    Anchor(system_time(), system_time(), 1.0);
}

FollowingTimeSource::Anchor_ FollowingTimeSource::Read() const
{
    for (;;) {
        uint32 before = fSequence.load(std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;
        // Acquire loads keep the second look at the sequence after them; a
        // field read from a write in progress carries its odd sequence.
        Anchor_ anchor{fReal.load(std::memory_order_acquire),
                       fPerformance.load(std::memory_order_acquire),
                       fRate.load(std::memory_order_acquire)};
        if (fSequence.load(std::memory_order_relaxed) == before)
            return anchor;
    }
}

void FollowingTimeSource::Anchor(bigtime_t real, bigtime_t performance, double rate)
{
    Store(real, performance, std::clamp(rate, kSlowest, kFastest));
}

void FollowingTimeSource::Store(bigtime_t real, bigtime_t performance, double rate)
{
    uint32 sequence = fSequence.load(std::memory_order_relaxed);
    fSequence.store(sequence + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees any field of this write also sees
    // the odd sequence before it.
    fReal.store(real, std::memory_order_release);
    fPerformance.store(performance, std::memory_order_release);
    fRate.store(rate, std::memory_order_release);
    fSequence.store(sequence + 2, std::memory_order_release);
}

double FollowingTimeSource::Rate() const
{
    return Read().rate;
}

bigtime_t FollowingTimeSource::Now() const
{
    return PerformanceTimeFor(system_time());
}

bigtime_t FollowingTimeSource::PerformanceTimeFor(bigtime_t realTime) const
{
    Anchor_ a = Read();
    double elapsed = static_cast<double>(SaturatingSubtract(realTime, a.real));
    return SaturatingAdd(a.performance, SaturatingTime(elapsed * a.rate));
}

bigtime_t FollowingTimeSource::RealTimeFor(bigtime_t performanceTime, bigtime_t withLatency) const
{
    Anchor_ a = Read();
    // A time from outside may lie at either end of the range.
    double ahead = static_cast<double>(SaturatingSubtract(performanceTime, a.performance));
    // Held, the clock reaches no time past where it stands; one before it
    // was reached when the clock last ran, taken at the usual pace.
    if (a.rate == 0 && ahead > 0)
        return B_INFINITE_TIMEOUT;
    bigtime_t real = SaturatingAdd(a.real, SaturatingTime(ahead / (a.rate == 0 ? 1.0 : a.rate)));
    return SaturatingSubtract(real, withLatency);
}

void FollowingTimeSource::Hold(bigtime_t real)
{
    if (IsHeld())
        return;
    Store(real, PerformanceTimeFor(real), 0);
}

void FollowingTimeSource::Resume(bigtime_t real)
{
    if (!IsHeld())
        return;
    // The device's pace, when one was measured; the system's otherwise.
    Store(real, PerformanceTimeFor(real), fMeasuredRate);
}

void FollowingTimeSource::Follow(bigtime_t real, bigtime_t played)
{
    // A held clock waits for its Resume; a report in between says nothing
    // of the pace.
    if (IsHeld())
        return;
    if (fLastReal >= 0 && real - fLastReal >= kMinimumSpan) {
        double measured = static_cast<double>(played - fLastPlayed) / (real - fLastReal);
        // Smoothed, so that one late report does not swing the pace.
        if (measured > kSlowest && measured < kFastest)
            fMeasuredRate = 0.7 * fMeasuredRate + 0.3 * measured;
        fLastReal = real;
        fLastPlayed = played;
    } else if (fLastReal < 0) {
        fLastReal = real;
        fLastPlayed = played;
    }
    // Continue from where the clock stands now, at the device's pace, with
    // what it is ahead of the device made up over the next second.
    bigtime_t now = system_time();
    bigtime_t current = PerformanceTimeFor(now);
    bigtime_t deviceNow = played + static_cast<bigtime_t>((now - real) * fMeasuredRate);
    double correction = (deviceNow - current) / kCatchUp;
    Anchor(now, current, fMeasuredRate + correction);
}

}  // namespace platform
