#pragma once
// Time: the system clock and the time sources that nodes run on.

#include "kit/MediaDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

// Microseconds of the monotonic clock, or of the manual clock a test has
// installed in its place.
bigtime_t system_time();

// A clock that gives a node its performance time. The platform's one time
// source runs on the system clock, so its performance time is system time.
class BTimeSource {
public:
    explicit BTimeSource(media_node_id id);
    virtual ~BTimeSource();

    media_node_id ID() const { return fID; }
    // Current performance time, in microseconds.
    virtual bigtime_t Now() const;
    virtual bigtime_t PerformanceTimeFor(bigtime_t realTime) const;
    // The real time at which `performanceTime` must be acted on to be ready
    // `withLatency` microseconds ahead of it.
    virtual bigtime_t RealTimeFor(bigtime_t performanceTime, bigtime_t withLatency) const;
    virtual bool IsRunning() const { return true; }

    // The time source on the system clock, shared by every node.
    static BTimeSource* System();

private:
    media_node_id fID;
};

// The node ID that the system time source answers to.
constexpr media_node_id B_SYSTEM_TIME_SOURCE_ID = 1;

#pragma GCC visibility pop
