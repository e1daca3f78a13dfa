/*
 * Blocks SIGINT and SIGTERM and reads them from a signalfd, which Wait polls beside one other
 * descriptor; the first signal read is kept, and later calls return at once.
 */
#include "server/SignalWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace platform {

SignalWatch::SignalWatch()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0)
        fFD = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

SignalWatch::~SignalWatch()
{
    if (fFD >= 0)
        close(fFD);
}

bool SignalWatch::Wait(bigtime_t timeout, int alsoFD)
{
    if (fSignal != 0)
        return true;
    // The time is rounded up: 1 microsecond polls for 1 ms, not for 0.
    pollfd entries[2] = {{fFD, POLLIN, 0}, {alsoFD, POLLIN, 0}};
    // A descriptor of -1 is passed over by poll.
    int milliseconds = timeout < 0  ? -1
        : timeout / 1000 >= INT_MAX ? INT_MAX
                                    : static_cast<int>((timeout + 999) / 1000);
    // Readiness of `alsoFD` alone also gives false, so the caller checks that descriptor itself.
    if (poll(entries, 2, milliseconds) <= 0 || (entries[0].revents & POLLIN) == 0)
        return false;
    signalfd_siginfo info;
    if (read(fFD, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
        fSignal = static_cast<int>(info.ssi_signo);
    return fSignal != 0;
}

}  // namespace platform
