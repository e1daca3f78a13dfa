#pragma once
// SIGINT, SIGTERM and SIGXCPU, read from a signalfd, so that nothing runs in
// a signal handler: on a thread of their own once anything may wait (Start,
// or the first wait on the stop descriptor), so that a signal is taken
// whatever the other threads wait for; until then by the looks of the
// thread that runs the stream (Wait(0)), which is all that an offline
// render into a file or null needs. SIGINT or SIGTERM asks the process
// to stop (linux/StopRequest.h), which every long wait of the server and
// its outputs looks for; a second one ends the process at once. SIGXCPU,
// which the kernel sends when a real-time thread passes RLIMIT_RTTIME's
// soft limit, drops every thread to normal scheduling, and the run goes on.

#include <mutex>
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

    bool IsValid() const { return fValid; }
    // Starts the thread that reads the signals as they come. Any thread;
    // the first call starts it, the others return at once.
    void Start();
    // Waits up to `timeout` microseconds (0: only looks, and reads the
    // signals that came itself; B_INFINITE_TIMEOUT or any negative time: no
    // limit) for a signal, or for `alsoFD` (when not -1) to turn readable;
    // true once a signal has come, and for ever after. A wait that is more
    // than a look starts the thread.
    bool Wait(bigtime_t timeout, int alsoFD = -1);
    // The signal that asked for the stop, or 0.
    int Signal() const;

private:
    void Watch();
    // Reads and handles every signal that has come. Any thread.
    void Drain();
    // Handles one signal that came. fTaking held.
    void Take(int signal);

    int fFD = -1;
    int fQuitFD = -1;  // an eventfd that ends the watch
    bool fValid = false;
    std::mutex fTaking;  // one reader of the signalfd at a time
    bool fDropped = false;  // SIGXCPU has been answered; fTaking
    std::once_flag fStarted;
    std::thread fThread;
};

}  // namespace platform
