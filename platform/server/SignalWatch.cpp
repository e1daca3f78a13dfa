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

bool SignalWatch::Wait(bigtime_t timeout)
{
    if (fSignal != 0 || fFD < 0)
        return fSignal != 0;
    pollfd entry{fFD, POLLIN, 0};
    int milliseconds = static_cast<int>(std::min<bigtime_t>((timeout + 999) / 1000, INT_MAX));
    if (poll(&entry, 1, milliseconds) <= 0)
        return false;
    signalfd_siginfo info;
    if (read(fFD, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
        fSignal = static_cast<int>(info.ssi_signo);
    return fSignal != 0;
}

}  // namespace platform
