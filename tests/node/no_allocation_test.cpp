// The buffer path allocates nothing: a thousand buffer events of a started,
// connected node, counted by the replacement operator new.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <new>

#include "AllocationCounter.h"
#include "FakeConsumer.h"
#include "NodeFixture.h"
#include "Trace.h"
#include "kit/BufferGroup.h"

namespace {

class NoAllocationTest : public NodeFixture {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        TraceCapture quiet;
        consumer = FakeConsumer::Make();
        media_format format = access->preferredFormat();
        format.u.raw_audio.buffer_size = 2048;
        access->output().destination = consumer->Destination();
        access->output().format = format;
        access->bufferGroup() = new BBufferGroup(2048, 3);
        access->SetBufferDuration(5804);
    }

    void TearDown() override
    {
        {
            TraceCapture quiet;
            consumer.reset();
        }
        NodeFixture::TearDown();
    }

    // Handles the next buffer event, with allocations counted while `counted`.
    void Step(bool counted)
    {
        clock.Set(access->EventQueue()->FirstEventTime());
        if (counted)
            AllocationCounter::Arm();
        Pump(1);
        AllocationCounter::Disarm();
        consumer->Pump();  // copies what it receives: its allocations are its own
    }

    std::unique_ptr<FakeConsumer> consumer;
};

TEST_F(NoAllocationTest, ThousandBufferEventsAllocateNothing)
{
    access->Start(clock.Now());
    {
        TraceCapture quiet;
        Pump();
    }
    // Warm up: the first send resolves the consumer's port, and standard
    // output has its buffer.
    std::printf("%s", "");
    for (int k = 0; k < 3; k++)
        Step(false);
    const size_t before = consumer->received.size();

    AllocationCounter::Reset();
    for (int k = 0; k < 1000; k++)
        Step(true);
    EXPECT_EQ(AllocationCounter::Count(), 0u);
    EXPECT_EQ(consumer->received.size(), before + 1000);
}

// Proof that the counter counts: the test above would pass with one that
// never did.
TEST(AllocationCounter, CountsWhileArmedOnly)
{
    AllocationCounter::Reset();
    auto unseen = std::make_unique<int>(1);
    CountedAllocations counted;
    auto seen = std::make_unique<int>(2);
    auto alsoSeen = std::make_unique<int[]>(8);
    // Clang leaves out an allocation whose pointer goes nowhere: these two
    // go where it cannot see.
    asm volatile("" : : "r"(seen.get()), "r"(alsoSeen.get()) : "memory");
    EXPECT_EQ(counted.Count(), 2u);
}

// The failure injection that the connection tests rely on: exactly the
// armed nothrow allocation asked for answers null, once; throwing ones and
// those outside the scope are left alone.
TEST(AllocationCounter, FailsTheOneNothrowAllocationAskedFor)
{
    std::unique_ptr<int> outside;
    {
        FailingAllocation fail(1);
        std::unique_ptr<int> first(new (std::nothrow) int(1));
        auto thrown = std::make_unique<int>(2);
        EXPECT_FALSE(fail.Happened());
        std::unique_ptr<int> second(new (std::nothrow) int(3));
        std::unique_ptr<int> third(new (std::nothrow) int(4));
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_NE(third, nullptr);
        EXPECT_TRUE(fail.Happened());
    }
    {
        FailingAllocation fail(0);
        outside.reset(new (std::nothrow) int(5));
    }
    EXPECT_EQ(outside, nullptr);
    outside.reset(new (std::nothrow) int(6));
    EXPECT_NE(outside, nullptr);
    FailingAllocation never(5);
    std::unique_ptr<int> only(new (std::nothrow) int(7));
    EXPECT_NE(only, nullptr);
    EXPECT_FALSE(never.Happened());
}

}  // namespace
