#include "linux/Realtime.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::realtime {

namespace {

std::atomic<bool> gEnabled{false};

// Makes the calling thread real-time; answers 0 or an errno value. The
// flag keeps panels and other children that a thread forks at the normal
// policy.
int BecomeRealtime()
{
    sched_param param{};
    param.sched_priority = kControlThreadPriority;
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ? 0 : errno;
}

void BecomeNormal()
{
    sched_param param{};
    sched_setscheduler(0, SCHED_OTHER, &param);
}

// Raises the soft RLIMIT_RTPRIO towards the priority, within the hard limit.
void RaisePriorityLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur >= kControlThreadPriority)
        return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kControlThreadPriority);
    setrlimit(RLIMIT_RTPRIO, &limit);
}

// Bounds a runaway real-time thread, unless a tighter bound is set already.
void LimitBusyTime()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= kMaxBusyMicroseconds)
        return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kMaxBusyMicroseconds);
    setrlimit(RLIMIT_RTTIME, &limit);
}

}  // namespace

Outcome EnableForControlThreads()
{
    RaisePriorityLimit();
    LimitBusyTime();
    // The main thread tries the policy on itself and goes back at once: it
    // only waits for signals and clients.
    int error = BecomeRealtime();
    if (error != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_RTPRIO, &limit);
        Outcome outcome;
        outcome.why = std::string(std::strerror(error)) + ", RLIMIT_RTPRIO is " +
            (limit.rlim_max == RLIM_INFINITY ? std::string("unlimited")
                                             : std::to_string(limit.rlim_max));
        return outcome;
    }
    BecomeNormal();
    gEnabled.store(true, std::memory_order_release);
    return Outcome{true, {}};
}

void EnterControlThread()
{
    if (gEnabled.load(std::memory_order_acquire))
        BecomeRealtime();
}

int DropToNormal()
{
    gEnabled.store(false, std::memory_order_release);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int moved = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        auto thread = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        int policy = sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK;
        if (policy != SCHED_FIFO && policy != SCHED_RR)
            continue;
        sched_param param{};
        if (sched_setscheduler(thread, SCHED_OTHER, &param) == 0)
            moved++;
    }
    closedir(tasks);
    return moved;
}

}  // namespace platform::realtime
