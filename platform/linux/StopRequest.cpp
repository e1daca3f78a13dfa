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

}  // namespace

int Descriptor()
{
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

void Request(int signal)
{
    int none = 0;
    gSignal.compare_exchange_strong(none, signal, std::memory_order_acq_rel);
    // The count is never read: the descriptor stays readable.
    uint64_t one = 1;
    if (Descriptor() >= 0 && write(Descriptor(), &one, sizeof(one)) < 0) {}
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
