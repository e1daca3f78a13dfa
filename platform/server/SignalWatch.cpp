#include "server/SignalWatch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "linux/Clock.h"
#include "linux/Realtime.h"
#include "linux/StopRequest.h"

namespace platform {

namespace {

// The process's one watch, for the stop descriptor's first wait to start.
std::atomic<SignalWatch*> gWatch{nullptr};

}  // namespace

SignalWatch::SignalWatch()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGXCPU);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    fFD = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    fQuitFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    fValid = fFD >= 0 && fQuitFD >= 0 && stop::Descriptor() >= 0;
    if (fValid) {
        gWatch.store(this, std::memory_order_release);
        stop::SetWatchStarter([] { gWatch.load(std::memory_order_acquire)->Start(); });
    }
}

SignalWatch::~SignalWatch()
{
    if (fValid) {
        stop::SetWatchStarter(nullptr);
        gWatch.store(nullptr, std::memory_order_release);
    }
    if (fThread.joinable()) {
        uint64_t one = 1;
        if (write(fQuitFD, &one, sizeof(one)) < 0) {}
        fThread.join();
    }
    for (int fd : {fFD, fQuitFD}) {
        if (fd >= 0)
            close(fd);
    }
}

void SignalWatch::Start()
{
    if (fValid)
        std::call_once(fStarted, [this] { fThread = std::thread([this] { Watch(); }); });
}

void SignalWatch::Watch()
{
    for (;;) {
        pollfd entries[2] = {{fFD, POLLIN, 0}, {fQuitFD, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0 || (entries[1].revents & POLLIN) != 0)
            return;
        Drain();
    }
}

void SignalWatch::Drain()
{
    std::lock_guard taking(fTaking);
    signalfd_siginfo info;
    while (read(fFD, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
        Take(static_cast<int>(info.ssi_signo));
}

void SignalWatch::Take(int signal)
{
    if (signal == SIGXCPU) {
        // The kernel sends it again each second while a thread stays over
        // the limit; the threads are dropped once, and said once.
        int dropped = realtime::DropToNormal();
        if (!fDropped && dropped >= 0) {
            std::fprintf(stderr,
                         "media_server: a real-time thread ran past RLIMIT_RTTIME's soft limit "
                         "(SIGXCPU): %d threads now run at normal priority\n",
                         dropped);
            fDropped = true;
        }
        return;
    }
    if (stop::Signal() == 0) {
        stop::Request(signal);
        return;
    }
    // A second signal: the user will not wait for an orderly end.
    std::fprintf(stderr, "media_server: %s again: ending at once\n", stop::SignalName(signal));
    std::fflush(stderr);
    _exit(128 + signal);
}

bool SignalWatch::Wait(bigtime_t timeout, int alsoFD)
{
    if (stop::Signal() != 0)
        return true;
    if (timeout == 0 && alsoFD < 0) {
        if (fValid)
            Drain();
        if (stop::Signal() == 0)
            return false;
        // Whatever the end waits for, a second signal ends it at once.
        Start();
        return true;
    }
    Start();
    pollfd entries[2] = {{stop::Descriptor(), POLLIN, 0}, {alsoFD, POLLIN, 0}};
    // A descriptor of -1 is passed over by poll.
    int milliseconds = timeout < 0 ? -1 : clock::PollMilliseconds(timeout);
    poll(entries, 2, milliseconds);
    return stop::Signal() != 0;
}

int SignalWatch::Signal() const
{
    return stop::Signal();
}

}  // namespace platform
