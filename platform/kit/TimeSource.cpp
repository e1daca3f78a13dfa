/*
 * Keeps performance time equal to real time, both read from system_time(), so conversions only
 * subtract latency.
 */
#include "kit/TimeSource.h"

#include "kit/FrameTime.h"

BTimeSource::BTimeSource(media_node_id id) : fID(id) {}

BTimeSource::~BTimeSource() = default;

bigtime_t BTimeSource::Now() const
{
    return system_time();
}

bigtime_t BTimeSource::PerformanceTimeFor(bigtime_t realTime) const
{
    return realTime;
}

bigtime_t BTimeSource::RealTimeFor(bigtime_t performanceTime, bigtime_t withLatency) const
{
    // Performance time 5000 with latency 2000 gives 3000.
    return platform::SaturatingSubtract(performanceTime, withLatency);
}

BTimeSource* BTimeSource::System()
{
    // Never deleted, so it stays valid during static destruction.
    static BTimeSource* instance = new BTimeSource(B_SYSTEM_TIME_SOURCE_ID);
    return instance;
}
