#include "linux/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "kit/FrameTime.h"
#include "linux/Clock.h"
#include "linux/StopRequest.h"

namespace platform {

WakeEvent::WakeEvent() : fFD(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent()
{
    if (fFD >= 0)
        close(fFD);
}

void WakeEvent::Signal()
{
    // EAGAIN only when the count is at its maximum: the wait is owed already.
    uint64_t one = 1;
    if (fFD >= 0 && write(fFD, &one, sizeof(one)) < 0) {}
}

void WakeEvent::Clear()
{
    // EAGAIN when nothing was signalled: nothing to take.
    uint64_t count;
    if (fFD >= 0 && read(fFD, &count, sizeof(count)) < 0) {}
}

bool WakeEvent::Wait(bigtime_t timeout, bool orStop)
{
    bigtime_t deadline = SaturatingAdd(clock::Monotonic(), std::max<bigtime_t>(timeout, 0));
    for (;;) {
        pollfd fds[2] = {{fFD, POLLIN, 0}, {orStop ? stop::Descriptor() : -1, POLLIN, 0}};
        bigtime_t left = deadline - clock::Monotonic();
        // Rounded up, so that a wait never ends before its timeout.
        int ms = std::min(clock::PollMilliseconds(left), 1000000);
        int ready = poll(fds, 2, ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            uint64_t count;
            if (read(fFD, &count, sizeof(count)) < 0) {}
            return true;
        }
        if (ready != 0 || left <= 0)
            return false;
    }
}

}  // namespace platform
