// The tone node sending to an output whose sink writes at once, both stepped
// on a manual clock: each buffer is written, counted and back in the node's
// group before its event is over, and a thousand of them allocate nothing.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "AllocationCounter.h"
#include "NodeFixture.h"
#include "Trace.h"
#include "kit/BufferGroup.h"
#include "outputs/OutputNode.h"

namespace {

using platform::OutputNode;

constexpr uint32 kBufferBytes = 2048;  // 256 stereo frames

class DirectPathTest : public NodeFixture {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        output = std::make_unique<OutputNode>(sink, OutputNode::Request{});
        ASSERT_EQ(platform::NodeRegistry::Register(output.get(), {.stepped = true}), B_OK);
        media_format format = access->preferredFormat();
        format.u.raw_audio.buffer_size = kBufferBytes;
        access->output().destination = output->Destination();
        access->output().format = format;
        group = new BBufferGroup(kBufferBytes, 2);
        access->bufferGroup() = group;
        access->SetBufferDuration(5804);
        output->DispatchPending();
        media_input input;
        ASSERT_EQ(output->Connected(access->output().source, output->Destination(), format, &input),
                  B_OK);
        ASSERT_TRUE(output->ReadsDirectly());
    }
    void TearDown() override
    {
        {
            TraceCapture quiet;
            output.reset();
        }
        NodeFixture::TearDown();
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
    std::unique_ptr<OutputNode> output;
    BBufferGroup* group = nullptr;  // the node's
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
    EXPECT_EQ(counts.frames, counts.buffers * 256);
    EXPECT_TRUE(counts.NothingLost());
    EXPECT_EQ(counts.lateBuffers, 0u);
}

}  // namespace
