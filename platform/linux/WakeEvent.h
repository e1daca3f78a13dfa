#pragma once
// A wake-up that one thread gives another without blocking or allocating
// (an eventfd write): what a realtime thread may call to end a wait on
// another thread, where a condition variable's mutex would not do.

#include "kit/SupportDefs.h"

namespace platform {

class WakeEvent {
public:
    // Without a descriptor from the kernel, Wait ends only on its timeout
    // or the stop.
    ORVALIN_EXPORT WakeEvent();
    ORVALIN_EXPORT ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Ends the current or next Wait. Any thread, realtime ones included:
    // one write(2) to an eventfd, never blocking.
    ORVALIN_EXPORT void Signal();
    // Waits until Signal was called since the last Wait, `timeout`
    // microseconds of the monotonic clock pass, or (when `orStop`) the
    // process is asked to stop. True when it was signalled. One waiting
    // thread at a time.
    ORVALIN_EXPORT bool Wait(bigtime_t timeout, bool orStop);
    // For a thread that waits in an event loop of its own (libpulse's):
    // the descriptor turns readable at a Signal, and Clear takes the wake,
    // never blocking. -1 without a descriptor.
    int Descriptor() const { return fFD; }
    ORVALIN_EXPORT void Clear();

private:
    int fFD;
};

}  // namespace platform
