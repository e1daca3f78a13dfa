// The event looper's own control thread: told to quit at any moment of its
// first turn, it ends. (A quit that reached the thread between its look at
// the quit flag and its wait once left it asleep for ever; the window is
// too narrow for this test to hit it every time, so it stands guard rather
// than proof.)

#include <gtest/gtest.h>

#include "kit/MediaEventLooper.h"
#include "linux/NodeRegistry.h"

namespace {

class IdleLooper : public BMediaEventLooper {
public:
    IdleLooper() : BMediaNode("IdleLooper") {}
    ~IdleLooper() override { Quit(); }
    BMediaAddOn* AddOn(int32*) const override { return nullptr; }

protected:
    void HandleEvent(const media_timed_event*, bigtime_t, bool) override {}
};

TEST(LooperThread, QuitRightAfterTheStartAlwaysEndsTheThread)
{
    // Each round races the quit against the new thread's way into its
    // first wait; a lost wake hangs the round.
    for (int round = 0; round < 2000; round++) {
        IdleLooper looper;
        ASSERT_EQ(platform::NodeRegistry::Register(&looper), B_OK);
    }
}

}  // namespace
