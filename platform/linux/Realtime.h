#pragma once
// Real-time scheduling for the control threads of a process that plays to
// a device: a node's thread must make its buffer before the device needs
// it, whatever else the machine runs at a higher priority than normal.

#include <string>

#include "kit/SupportDefs.h"

namespace platform::realtime {

// The SCHED_FIFO priority asked for: below the audio servers' own threads
// (PipeWire and JACK run theirs far higher), within what rtkit and the usual
// RLIMIT_RTPRIO grants allow.
constexpr int kControlThreadPriority = 20;

// How much CPU a real-time thread may use without once blocking before the
// kernel steps in (SIGXCPU), in microseconds: a thread that spins cannot
// stall the machine for longer.
constexpr long kMaxBusyMicroseconds = 1000000;

struct Outcome {
    bool granted = false;
    // Why not, when it was not: one clause for the user.
    std::string why;
};

// Finds out whether this process may run threads at kControlThreadPriority
// (raising its RLIMIT_RTPRIO soft limit to the hard one when that helps)
// and, when it may, has every control thread started from now on take that
// priority. Call once, on the main thread, before the nodes are registered.
ORVALIN_EXPORT Outcome EnableForControlThreads();

// Called by each control thread as it starts: takes the real-time priority
// when it was enabled, else does nothing. Its children do not inherit it.
void EnterControlThread();

// Puts every thread of the process that runs at a real-time policy back to
// normal scheduling, and has control threads started later stay there: the
// answer to SIGXCPU from RLIMIT_RTTIME's soft limit, which the hard limit's
// SIGKILL follows. Any thread. The threads it moved, or -1 when the
// process's threads could not be listed.
ORVALIN_EXPORT int DropToNormal();

}  // namespace platform::realtime
