#pragma once
// The system clock behind system_time(), and the manual clock that tests put
// in its place so that time moves only when they say.

#include <time.h>

#include <atomic>
#include <climits>

#include "kit/SupportDefs.h"

namespace platform {

class ORVALIN_EXPORT ManualClock {
public:
    explicit ManualClock(bigtime_t start = 0) : fNow(start) {}

    // The time; with a step set, every reading also moves the clock on by
    // the step, so that two readings in a row differ by exactly the step.
    bigtime_t Now() const
    {
        bigtime_t step = fStep.load(std::memory_order_acquire);
        if (step == 0)
            return fNow.load(std::memory_order_acquire);
        return fNow.fetch_add(step, std::memory_order_acq_rel);
    }
    // Both wake every port, so that control threads waiting for a time see
    // the new one.
    void Set(bigtime_t now);
    void Advance(bigtime_t by);
    // Microseconds that each reading adds after it is taken (0: none). Meant
    // for stepped tests that time a stretch of code, such as the timing pass
    // of a connection; a step moves the clock without waking any port.
    void SetStepPerReading(bigtime_t step) { fStep.store(step, std::memory_order_release); }

private:
    mutable std::atomic<bigtime_t> fNow;
    std::atomic<bigtime_t> fStep{0};
};

namespace clock {

// A span of microseconds as the kernel takes it (a timeout of ppoll or
// futex), and a time the kernel gives back in microseconds, truncated.
// Spans are not negative.
inline struct timespec TimespecOf(bigtime_t microseconds)
{
    return {static_cast<time_t>(microseconds / 1000000),
            static_cast<long>(microseconds % 1000000 * 1000)};
}
inline bigtime_t MicrosecondsOf(const struct timespec& ts)
{
    return static_cast<bigtime_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A span of microseconds as poll(2) takes it: whole milliseconds rounded
// up, so that a wait never ends before its time; 0 for a span that is
// over, and at most INT_MAX (24 days: the caller then looks again).
inline int PollMilliseconds(bigtime_t microseconds)
{
    if (microseconds <= 0)
        return 0;
    bigtime_t milliseconds = microseconds / 1000 + (microseconds % 1000 != 0 ? 1 : 0);
    return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

// Microseconds of CLOCK_MONOTONIC.
ORVALIN_EXPORT bigtime_t Monotonic();
// Makes system_time() read `manual` (null: the monotonic clock again).
ORVALIN_EXPORT void Install(ManualClock* manual);
bool IsManual();

}  // namespace clock

// Installs a manual clock for the life of a scope.
class ScopedManualClock {
public:
    explicit ScopedManualClock(bigtime_t start = 0) : fClock(start) { clock::Install(&fClock); }
    ~ScopedManualClock() { clock::Install(nullptr); }
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;

    ManualClock& operator*() { return fClock; }
    ManualClock* operator->() { return &fClock; }

private:
    ManualClock fClock;
};

}  // namespace platform
