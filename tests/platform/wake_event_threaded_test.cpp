// The waits that end on the event they wait for: a WakeEvent given from
// another thread, the process's stop, and a looper's change of run state.
// Each wait here is given a minute or more; one that ran it out missed
// its wake.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <thread>

#include "kit/MediaEventLooper.h"
#include "linux/Clock.h"
#include "linux/StopRequest.h"
#include "linux/WakeEvent.h"

namespace {

using platform::WakeEvent;
namespace clock = platform::clock;

constexpr bigtime_t kMinute = 60000000;

TEST(WakeEventTest, ASignalEndsOneWaitWhetherGivenBeforeOrDuringIt)
{
    WakeEvent wake;
    EXPECT_FALSE(wake.Wait(0, false)) << "no signal yet";
    wake.Signal();
    wake.Signal();
    EXPECT_TRUE(wake.Wait(kMinute, false));
    EXPECT_FALSE(wake.Wait(0, false)) << "two signals before a wait end that wait only";

    bigtime_t start = clock::Monotonic();
    std::thread signaller([&] { wake.Signal(); });
    EXPECT_TRUE(wake.Wait(kMinute, false));
    signaller.join();
    EXPECT_LT(clock::Monotonic() - start, kMinute / 2);
}

TEST(WakeEventTest, ATimeoutEndsTheWaitNoEarlier)
{
    WakeEvent wake;
    bigtime_t start = clock::Monotonic();
    EXPECT_FALSE(wake.Wait(2000, false));
    EXPECT_GE(clock::Monotonic() - start, 2000);
}

TEST(WakeEventTest, AStopEndsOnlyTheWaitsThatAskForIt)
{
    // In a child: the stop stays asked for, for the rest of its process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            WakeEvent wake;
            platform::stop::Request(SIGTERM);
            bigtime_t start = clock::Monotonic();
            bool woken = wake.Wait(kMinute, true);
            bool ignored = !wake.Wait(1000, false);
            std::exit(!woken && ignored && clock::Monotonic() - start < kMinute / 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

class StateLooper : public BMediaEventLooper {
public:
    StateLooper() : BMediaNode("StateLooper") {}
    ~StateLooper() override { Quit(); }
    BMediaAddOn* AddOn(int32*) const override { return nullptr; }
    using BMediaEventLooper::SetRunState;

protected:
    void HandleEvent(const media_timed_event*, bigtime_t, bool) override {}
};

TEST(RunStateWaitTest, EndsWhenAnotherThreadStopsTheNode)
{
    StateLooper looper;
    EXPECT_TRUE(looper.WaitWhileStarted(0)) << "a node never started";
    looper.SetRunState(BMediaEventLooper::B_STARTED);
    EXPECT_FALSE(looper.WaitWhileStarted(1000)) << "nobody stopped it";

    bigtime_t start = clock::Monotonic();
    std::thread stopper([&] { looper.SetRunState(BMediaEventLooper::B_STOPPED); });
    // No limit at all: a deadline that wrapped would end the wait at once.
    EXPECT_TRUE(looper.WaitWhileStarted(B_INFINITE_TIMEOUT));
    stopper.join();
    EXPECT_LT(clock::Monotonic() - start, kMinute / 2);
}

}  // namespace
