// The tone node and the output node, each on its own control thread, on a
// manual clock that moves only when the test moves it. With a sink that
// writes at once, the output writes each buffer on the node's thread as it
// is sent and the node, woken once, hands out every buffer due within the
// next 100 ms; with any other sink the output holds buffers and the node
// works only one buffer ahead, so that its group never runs dry.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "OrvalinNode.h"
#include "Trace.h"
#include "linux/Clock.h"
#include "linux/Connection.h"
#include "linux/NodeRegistry.h"
#include "outputs/OutputNode.h"

namespace {

using platform::OutputNode;

// Counts what is written, from whichever thread writes it.
class CountingSink final : public platform::AudioSink {
public:
    explicit CountingSink(bool atOnce) : fAtOnce(atOnce) {}
    platform::ErrorOr<void> Open(const media_raw_audio_format&) override { return {}; }
    platform::ErrorOr<void> Write(const float*, size_t) override
    {
        writes.fetch_add(1, std::memory_order_acq_rel);
        return {};
    }
    bool WritesAtOnce() const override { return fAtOnce; }
    platform::ErrorOr<void> Flush() override { return {}; }
    platform::ErrorOr<void> Close() override { return {}; }
    std::string Describe() const override { return "counting"; }

    std::atomic<int> writes{0};

private:
    bool fAtOnce;
};

// Waits until `sink` has taken `count` writes; false after ten seconds of
// the monotonic clock, which only a fault reaches.
bool AwaitWrites(const CountingSink& sink, int count)
{
    const bigtime_t guard = platform::clock::Monotonic() + 10'000'000;
    while (sink.writes.load(std::memory_order_acquire) < count) {
        if (platform::clock::Monotonic() > guard)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(DirectOutputThreaded, OneWakeOfTheNodeHandsOutWhatItsConsumerCanTake)
{
    constexpr bigtime_t kStart = 2'000'000;
    // 256 frames at 44,100 a second: a buffer every 5804.99 microseconds.
    // Woken when its first buffer is due, the node sends that one and the
    // seventeen whose times lie within the next 100 ms, or only the next
    // one.
    struct Case {
        bool atOnce;
        int buffers;
    };
    for (Case c : {Case{true, 18}, Case{false, 2}}) {
        SCOPED_TRACE(c.atOnce ? "a sink that writes at once" : "a sink that holds buffers");
        platform::ScopedManualClock clock(1'000'000);
        TraceCapture quiet;
        CountingSink sink(c.atOnce);
        auto output = std::make_unique<OutputNode>(sink, OutputNode::Request{44100, 2, 2048});
        ASSERT_EQ(platform::NodeRegistry::Register(output.get()), B_OK);
        auto node = std::make_unique<OrvalinNode>(nullptr);
        ASSERT_EQ(platform::NodeRegistry::Register(node.get()), B_OK);
        media_format requested;
        requested.type = B_MEDIA_RAW_AUDIO;
        media_output out;
        media_input in;
        ASSERT_EQ(platform::Connect(node->Node(), output->Node(), requested, &out, &in), B_OK);
        EXPECT_EQ(output->ReadsDirectly(), c.atOnce);
        ASSERT_EQ(platform::StartNode(output->Node(), kStart), B_OK);
        ASSERT_EQ(platform::StartNode(node->Node(), kStart), B_OK);
        ASSERT_EQ(platform::SyncWithNode(node->Node()), B_OK);

        // The event latency is the output's 20 ms: the synthesis pass took
        // no time on a clock that does not move.
        clock->Set(kStart - OutputNode::kProcessingLatency);
        EXPECT_TRUE(AwaitWrites(sink, c.buffers));
        // No further: what the node handles after its buffers, it handles
        // once they are sent.
        ASSERT_EQ(platform::SyncWithNode(node->Node()), B_OK);
        ASSERT_EQ(platform::SyncWithNode(output->Node()), B_OK);
        EXPECT_EQ(sink.writes.load(), c.buffers);
        EXPECT_EQ(output->Counts().buffers, static_cast<uint64>(c.buffers));
        EXPECT_TRUE(output->Counts().NothingLost());

        ASSERT_EQ(platform::Disconnect(out.source, out.destination), B_OK);
        node.reset();
        output.reset();
    }
}

}  // namespace
