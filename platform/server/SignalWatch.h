#pragma once
// SIGINT and SIGTERM as a file descriptor: the signals are blocked and read
// from a signalfd, so that nothing runs in a signal handler.

#include "kit/SupportDefs.h"

namespace platform {

class SignalWatch {
public:
    // Blocks both signals in the calling thread, and so in every thread it
    // starts afterwards: make it before any other thread exists.
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    bool IsValid() const { return fFD >= 0; }
    // Waits up to `timeout` microseconds (0: only looks; B_INFINITE_TIMEOUT
    // or any negative time: no limit) for a signal, or for `alsoFD` (when
    // not -1) to turn readable; true once a signal has come, and for ever
    // after.
    bool Wait(bigtime_t timeout, int alsoFD = -1);
    // The signal that came, or 0.
    int Signal() const { return fSignal; }

private:
    int fFD = -1;
    int fSignal = 0;
};

}  // namespace platform
