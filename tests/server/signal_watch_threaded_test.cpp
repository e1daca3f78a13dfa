// The signal watch reads SIGTERM on the thread that looks for it until
// something waits on the stop descriptor, and on a thread of its own from
// then on. A watch blocks the signals of its whole process and a stop stays
// asked for, so each case runs in a child process of its own (a death test)
// and tells its outcome by its exit status.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "linux/StopRequest.h"
#include "server/SignalWatch.h"

namespace {

using platform::SignalWatch;
namespace stop = platform::stop;

// Exit statuses of the children.
constexpr int kAsExpected = 0;
constexpr int kNotSeen = 3;

// Each of these runs in the child and ends it.
[[noreturn]] void LookAfterASignal()
{
    SignalWatch watch;
    kill(getpid(), SIGTERM);
    bool seen =
        watch.IsValid() && watch.Wait(0) && watch.Signal() == SIGTERM && stop::Signal() == SIGTERM;
    std::_Exit(seen ? kAsExpected : kNotSeen);
}

// Nothing started the thread: the wait on the descriptor does. Without it,
// the signal would stay unread and the poll would reach its limit.
[[noreturn]] void WaitOnTheStopDescriptor()
{
    SignalWatch watch;
    kill(getpid(), SIGTERM);
    pollfd entry{stop::Descriptor(), POLLIN, 0};
    bool seen = poll(&entry, 1, 20000) == 1 && stop::Signal() == SIGTERM;
    std::_Exit(seen ? kAsExpected : kNotSeen);
}

[[noreturn]] void SignalTwice(bool started)
{
    SignalWatch watch;
    if (started)
        watch.Start();
    kill(getpid(), SIGTERM);
    while (!watch.Wait(0)) {}
    kill(getpid(), SIGTERM);
    // The thread, or this look, ends the process.
    for (;;)
        watch.Wait(0);
}

TEST(SignalWatchDeathTest, ALookReadsASignalWithoutTheThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LookAfterASignal(), testing::ExitedWithCode(kAsExpected), "");
}

TEST(SignalWatchDeathTest, AWaitOnTheStopDescriptorStartsTheWatch)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WaitOnTheStopDescriptor(), testing::ExitedWithCode(kAsExpected), "");
}

TEST(SignalWatchDeathTest, ASecondSignalEndsTheProcessAtOnceWithOrWithoutTheThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "thread started" : "looks only");
        EXPECT_EXIT(SignalTwice(started), testing::ExitedWithCode(128 + SIGTERM),
                    "SIGTERM again: ending at once");
    }
}

}  // namespace
