#pragma once
// A time source that follows a device's clock: its performance time runs at
// the pace at which the device really plays, which may differ from the
// system clock by far more than a crystal's error (a virtual sound device
// can run a tenth slow). The output that drives the device re-anchors it as
// it learns where playback stands; producers on it then make exactly what
// the device takes, neither piling up nor running dry.

#include <atomic>

#include "kit/TimeSource.h"

namespace platform {

class ORVALIN_EXPORT FollowingTimeSource : public BTimeSource {
public:
    explicit FollowingTimeSource(media_node_id id);

    // Any thread; neither blocks nor allocates.
    bigtime_t Now() const override;
    bigtime_t PerformanceTimeFor(bigtime_t realTime) const override;
    bigtime_t RealTimeFor(bigtime_t performanceTime, bigtime_t withLatency) const override;

    // From system time `real` on, performance time is `performance` and
    // moves `rate` microseconds for each microsecond of system time. One
    // writer at a time.
    void Anchor(bigtime_t real, bigtime_t performance, double rate);
    double Rate() const;

    // Where the device says playback stands: the performance time `played`
    // was heard at system time `real`. Steers the pace so that the clock
    // meets the device within about a second, without ever jumping. One
    // writer at a time.
    void Follow(bigtime_t real, bigtime_t played);

    // From system time `real` on, performance time stands still until
    // Resume: a performance time past it falls due at no real time
    // (B_INFINITE_TIMEOUT), so whoever waits for one must be woken at the
    // Resume. Resume goes on from where Hold stopped, at the pace before
    // it, so that the time lost in the hold delays the stream and skips
    // none of it. Each is harmless when repeated. One writer at a time,
    // the same as Follow's.
    void Hold(bigtime_t real);
    void Resume(bigtime_t real);
    bool IsHeld() const { return Read().rate == 0; }

private:
    struct Anchor_ {
        bigtime_t real;
        bigtime_t performance;
        double rate;
    };
    Anchor_ Read() const;
    // Anchor without the bounds on the pace; a pace of 0 holds.
    void Store(bigtime_t real, bigtime_t performance, double rate);

    // A sequence lock: odd while the anchor is being rewritten.
    std::atomic<uint32> fSequence{0};
    std::atomic<bigtime_t> fReal{0};
    std::atomic<bigtime_t> fPerformance{0};
    std::atomic<double> fRate{1.0};
    // The writer's own record of the last report, for the measured pace.
    bigtime_t fLastReal = -1;
    bigtime_t fLastPlayed = 0;
    double fMeasuredRate = 1.0;
};

}  // namespace platform
