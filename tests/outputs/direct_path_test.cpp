// The tone node sending to an output whose sink writes at once, both stepped
// on a manual clock: each buffer is written, counted and back in the node's
// group before its event is over, and a thousand of them allocate nothing.

#include <gtest/gtest.h>

#include <cstdio>

#include "AllocationCounter.h"
#include "NodeToOutput.h"
#include "Trace.h"

namespace {

using platform::OutputNode;

class DirectPathTest : public NodeToOutputTest {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        ConnectOutput(sink, 2, BMediaNode::B_INCREASE_LATENCY, 5804);
        ASSERT_TRUE(output->ReadsDirectly());
    }

    // Handles the node's next buffer event alone, with allocations counted
    // while `counted`; the output is never stepped.
    void Step(bool counted)
    {
        clock.Set(access->EventQueue()->FirstEventTime());
        if (counted)
            AllocationCounter::Arm();
        Pump(1);
        AllocationCounter::Disarm();
    }

    platform::NullSink sink;
};

TEST_F(DirectPathTest, EachBufferIsWrittenAndBackBeforeItsEventEndsAndNoneAllocates)
{
    access->Start(clock.Now());
    {
        TraceCapture quiet;
        Pump();
    }
    // Warm up: the first send resolves the output's port, and standard
    // output has its buffer.
    std::printf("%s", "");
    for (int k = 0; k < 3; k++)
        Step(false);
    const uint64 before = output->Counts().buffers;

    AllocationCounter::Reset();
    int returned = 0;
    for (int k = 0; k < 1000; k++) {
        Step(true);
        returned += group->AllReclaimed() ? 1 : 0;
    }
    EXPECT_EQ(AllocationCounter::Count(), 0u);
    EXPECT_EQ(returned, 1000);
    OutputNode::Counters counts = output->Counts();
    EXPECT_EQ(counts.buffers, before + 1000);
    EXPECT_EQ(counts.frames, counts.buffers * kFramesPerBuffer);
    EXPECT_TRUE(counts.NothingLost());
    EXPECT_EQ(counts.lateBuffers, 0u);
}

}  // namespace
