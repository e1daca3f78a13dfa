// Which late buffers reach the producer as late notices: one notice for a
// run of late buffers (a stall of the output), the part beyond what was told
// for a later buffer that is later still, and a bound on what one
// connection's notices add up to; then the tone node behind a stalled
// output, on a manual clock, raising its latency once.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "NodeToOutput.h"
#include "Trace.h"
#include "outputs/LateNotices.h"

namespace {

using platform::LateNotices;
using platform::OutputNode;

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

TEST(LateNoticesTest, ARunOfLateBuffersIsToldOnceWithinTheBound)
{
    constexpr std::optional<bigtime_t> kNone;
    struct Case {
        const char* name;
        std::vector<bigtime_t> lateness;  // of each buffer in turn
        std::vector<std::optional<bigtime_t>> told;
    };
    const Case cases[] = {
        {"in time", {0, -500, 0}, {kNone, kNone, kNone}},
        // A stall of half a second: the buffers that waited for the output
        // are late by less and less.
        {"one stall", {500000, 494000, 488000, 0, 0}, {6000, kNone, kNone, kNone, kNone}},
        {"later within the run", {2000, 3000, 2500}, {2000, 1000, kNone}},
        // The run ends with a buffer in time; the next stall is told what the
        // bound leaves.
        {"two stalls", {4000, 0, 4000, 0, 9000}, {4000, kNone, 2000, kNone, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LateNotices notices;
        notices.Reset(6000);
        ASSERT_EQ(c.lateness.size(), c.told.size());
        for (size_t i = 0; i < c.lateness.size(); i++)
            EXPECT_EQ(notices.Consider(c.lateness[i]), c.told[i]) << "buffer " << i;
        EXPECT_LE(notices.Told(), 6000);
    }
}

TEST(LateNoticesTest, ANoticeThatWasNotSentIsAskedForAgain)
{
    LateNotices notices;
    notices.Reset(10000);
    EXPECT_EQ(notices.Consider(3000), std::optional<bigtime_t>(3000));
    notices.Undelivered();
    EXPECT_EQ(notices.Told(), 0);
    EXPECT_EQ(notices.Consider(2500), std::optional<bigtime_t>(2500));
    EXPECT_EQ(notices.Consider(2000), std::nullopt);
}

// Takes buffers only when the test steps the output, as an audio server's
// sink does on its own thread.
class HeldSink final : public platform::AudioSink {
public:
    platform::ErrorOr<void> Open(const media_raw_audio_format&) override { return {}; }
    platform::ErrorOr<void> Write(const float*, size_t) override { return {}; }
    platform::ErrorOr<void> Flush() override { return {}; }
    platform::ErrorOr<void> Close() override { return {}; }
    std::string Describe() const override { return "held"; }
};

class StalledOutputTest : public NodeToOutputTest {
protected:
    static constexpr bigtime_t kStart = 2000000;
    static constexpr bigtime_t kBufferDuration = 5804;  // 256 frames at 44,100 a second

    void SetUp() override
    {
        NodeFixture::SetUp();
        access->StoreRunMode(BMediaNode::B_INCREASE_LATENCY);
        ConnectOutput(sink, 16, BMediaNode::B_INCREASE_LATENCY, kBufferDuration);
        access->Start(kStart);
        Pump(0);
    }

    // The output stops for `stall` microseconds with `waiting` buffers sent
    // to it, then takes them all; the node hears what the output tells it.
    void Stall(int waiting, bigtime_t stall)
    {
        for (int i = 0; i < waiting; i++)
            Produce(false);
        clock.Set(clock.Now() + stall);
        output->DispatchPending();
        Pump(0);
    }

    HeldSink sink;
};

TEST_F(StalledOutputTest, AStallRaisesTheLatencyOnceByAtMostABuffer)
{
    // What the node says while `step` runs.
    auto traced = [](auto step) {
        TraceCapture trace;
        step();
        return trace.Take();
    };
    traced([&] {
        for (int i = 0; i < 4; i++)
            Produce(true);
    });
    const bigtime_t before = access->EventLatency();
    std::string lines = traced([&] { Stall(8, 500000); });
    EXPECT_EQ(CountOf(lines, "OrvalinNode::LateNoticeReceived()\n"), 1u) << lines;
    EXPECT_EQ(access->EventLatency(), before + kBufferDuration);
    EXPECT_EQ(output->Counts().lateBuffers, 8u);

    // While the node catches up with its schedule, and once it is in time
    // again, it hears nothing more; a second stall finds the bound spent,
    // and the latency stays.
    lines = traced([&] {
        for (int i = 0; i < 100; i++)
            Produce(true);
    });
    EXPECT_EQ(CountOf(lines, "LateNoticeReceived"), 0u) << lines;
    uint64 late = output->Counts().lateBuffers;
    traced([&] {
        for (int i = 0; i < 10; i++)
            Produce(true);
    });
    EXPECT_EQ(output->Counts().lateBuffers, late) << "still late after catching up";
    lines = traced([&] { Stall(4, 1500000); });
    EXPECT_EQ(CountOf(lines, "OrvalinNode::LateNoticeReceived()\n"), 1u) << lines;
    EXPECT_EQ(access->EventLatency(), before + kBufferDuration);
    EXPECT_EQ(output->Counts().lateBuffers, late + 4);
}

}  // namespace
