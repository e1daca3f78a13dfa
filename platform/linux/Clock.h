#pragma once
// The system clock behind system_time(), and the manual clock that tests put
// in its place so that time moves only when they say.

#include <atomic>

#include "SupportDefs.h"

namespace platform {

class ManualClock {
public:
    explicit ManualClock(bigtime_t start = 0) : fNow(start) {}

    bigtime_t Now() const { return fNow.load(std::memory_order_acquire); }
    // Both wake every port, so that control threads waiting for a time see
    // the new one.
    void Set(bigtime_t now);
    void Advance(bigtime_t by);

private:
    std::atomic<bigtime_t> fNow;
};

namespace clock {

// Microseconds of CLOCK_MONOTONIC.
bigtime_t Monotonic();
// Makes system_time() read `manual` (null: the monotonic clock again).
void Install(ManualClock* manual);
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
