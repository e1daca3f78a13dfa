#pragma once
// SIGINT, SIGTERM and SIGXCPU, read from a signalfd on a thread of their
// own, so that nothing runs in a signal handler and a signal is taken
// whatever the other threads wait for. SIGINT or SIGTERM asks the process
// to stop (linux/StopRequest.h), which every long wait of the server and
// its outputs looks for; a second one ends the process at once. SIGXCPU,
// which the kernel sends when a real-time thread passes RLIMIT_RTTIME's
// soft limit, drops every thread to normal scheduling, and the run goes on.

#include <thread>

#include "kit/SupportDefs.h"

namespace platform {

class SignalWatch {
public:
    // Blocks the signals in the calling thread, and so in every thread it
    // starts afterwards: make it before any other thread exists.
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    bool IsValid() const { return fFD >= 0 && fQuitFD >= 0 && fThread.joinable(); }
    // Waits up to `timeout` microseconds (0: only looks; B_INFINITE_TIMEOUT
    // or any negative time: no limit) for a signal, or for `alsoFD` (when
    // not -1) to turn readable; true once a signal has come, and for ever
    // after.
    bool Wait(bigtime_t timeout, int alsoFD = -1);
    // The signal that asked for the stop, or 0.
    int Signal() const;

private:
    void Watch();
    // Handles one signal that came; false once the watch is to end.
    void Take(int signal);

    int fFD = -1;
    int fQuitFD = -1;  // an eventfd that ends the watch
    bool fDropped = false;  // SIGXCPU has been answered
    std::thread fThread;
};

}  // namespace platform
