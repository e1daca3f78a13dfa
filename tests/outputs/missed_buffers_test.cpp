// The tone node feeding the output node, stepped on a manual clock, with the
// output holding on to what it was sent: the node runs out of buffers and
// misses some, and the output counts exactly the frames and the gaps that
// never reached it.

#include <gtest/gtest.h>

#include "NodeToOutput.h"
#include "Trace.h"
#include "server/ServerReport.h"

namespace {

using platform::OutputNode;

constexpr bigtime_t kStart = 2000000;
constexpr int32 kGroupBuffers = 3;

// Discards every frame, as the null sink does, but like an audio server's
// sink lets its output take buffers on its own thread, so that the output
// holds them until it is stepped.
class HeldSink final : public platform::AudioSink {
public:
    platform::ErrorOr<void> Open(const media_raw_audio_format&) override { return {}; }
    platform::ErrorOr<void> Write(const float*, size_t) override { return {}; }
    platform::ErrorOr<void> Flush() override { return {}; }
    platform::ErrorOr<void> Close() override { return {}; }
    std::string Describe() const override { return "held"; }
};

class MissedBuffersTest : public NodeToOutputTest {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        // Nothing but the output's handling recycles a buffer, so a wait
        // for one would only pass time (a buffer duration of 0). Lateness
        // is not what this counts: the output takes every buffer as in an
        // offline run.
        ConnectOutput(sink, kGroupBuffers, BMediaNode::B_OFFLINE, 0);
        access->Start(kStart);
        Pump(0);
        clock.Set(kStart);
        Pump(1);
    }

    HeldSink sink;
};

TEST_F(MissedBuffersTest, TheOutputCountsEveryFrameTheNodeCouldNotSend)
{
    TraceCapture trace;
    for (int i = 0; i < 4; i++)
        Produce(true);
    // The output holds what it is sent: after the group's three buffers the
    // node finds none, twice, and its schedule moves on.
    for (int i = 0; i < kGroupBuffers + 2; i++)
        Produce(false);
    output->DispatchPending();
    for (int i = 0; i < 3; i++)
        Produce(true);
    // Then again, once.
    for (int i = 0; i < kGroupBuffers + 1; i++)
        Produce(false);
    output->DispatchPending();
    Produce(true);

    std::string lines = trace.Take();
    size_t failures = 0;
    for (size_t at = lines.find("Failed to get buffer."); at != std::string::npos;
         at = lines.find("Failed to get buffer.", at + 1))
        failures++;
    EXPECT_EQ(failures, 3u);

    OutputNode::Counters counts = output->Counts();
    EXPECT_EQ(counts.buffers, 4u + 3u + 3u + 3u + 1u);
    EXPECT_EQ(counts.frames, counts.buffers * kFramesPerBuffer);
    EXPECT_EQ(counts.gaps, 2u);
    EXPECT_EQ(counts.missingFrames, 3 * kFramesPerBuffer);
    EXPECT_EQ(platform::SummaryLine(counts, "null"),
              "media_server: 3584 frames in 14 buffers, 0 late, lost 768 frames in 2 gaps in the "
              "stream, to null");
}

}  // namespace
