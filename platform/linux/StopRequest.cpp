/*
 * Pairs an atomic holding the first stop signal with one eventfd that wakes the waits, and runs
 * the registered starter on the path that hands the eventfd to a waiter but not on the one that
 * raises it.
 */
#include "linux/StopRequest.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform::stop {

namespace {

std::atomic<int> gSignal{0};
std::atomic<void (*)()> gWatchStarter{nullptr};

int EventDescriptor()
{
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

}  // namespace

int Descriptor()
{
    if (void (*start)() = gWatchStarter.load(std::memory_order_acquire))
        start();
    return EventDescriptor();
}

void SetWatchStarter(void (*start)())
{
    gWatchStarter.store(start, std::memory_order_release);
}

void Request(int signal)
{
    int none = 0;
    // Succeeds only from 0, so SIGINT followed by SIGTERM leaves SIGINT. It comes before the write
    // so that a wait woken by the descriptor finds Signal() already set.
    gSignal.compare_exchange_strong(none, signal, std::memory_order_acq_rel);
    // The count is never read: the descriptor stays readable. Raising it
    // starts no watch: a request is what the watch makes.
    uint64_t one = 1;
    int fd = EventDescriptor();
    if (fd >= 0 && write(fd, &one, sizeof(one)) < 0) {}
}

int Signal()
{
    return gSignal.load(std::memory_order_acquire);
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGXCPU:
        return "SIGXCPU";
    default:
        return "a signal";
    }
}

}  // namespace platform::stop
