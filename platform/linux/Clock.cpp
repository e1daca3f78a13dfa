/*
 * Answers system_time() from the installed manual clock, or from CLOCK_MONOTONIC without one, and
 * wakes all ports after each change of clock or time made here.
 */
#include "linux/Clock.h"

#include <time.h>

#include "kit/TimeSource.h"
#include "linux/Port.h"

namespace platform {

namespace {
std::atomic<ManualClock*> gManual{nullptr};
}

void ManualClock::Set(bigtime_t now)
{
    fNow.store(now, std::memory_order_release);
    WakeAllPorts();
}

void ManualClock::Advance(bigtime_t by)
{
    fNow.fetch_add(by, std::memory_order_acq_rel);
    WakeAllPorts();
}

namespace clock {

bigtime_t Monotonic()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return MicrosecondsOf(ts);
}

void Install(ManualClock* manual)
{
    gManual.store(manual, std::memory_order_release);
    WakeAllPorts();
}

bool IsManual()
{
    return gManual.load(std::memory_order_acquire) != nullptr;
}

}  // namespace clock
}  // namespace platform

bigtime_t system_time()
{
    // Loaded once, so that the null test and the reading use the same pointer even when Install
    // runs in between.
    platform::ManualClock* manual = platform::gManual.load(std::memory_order_acquire);
    return manual ? manual->Now() : platform::clock::Monotonic();
}
