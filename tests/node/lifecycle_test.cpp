// The node object: defaults, registration, message routing, AddOn.

#include <gtest/gtest.h>

#include <cstring>

#include "NodeAccess.h"
#include "NodeFixture.h"
#include "Trace.h"
#include "kit/MediaAddOn.h"
#include "linux/Clock.h"
#include "linux/NodeRegistry.h"

namespace {

// Checks the node object outside any connection, following it from bare construction through
// registration to messages and add-on queries. Construction alone sets defaults and leaves the
// output undescribed; registration then fills in the output from the node's identity and control
// port. Trace captures are placed around single steps, so each expected text belongs to just the
// calls in between.
TEST(NodeLifecycle, ConstructionSetsTheDefaultsAndTracesOnce)
{
    TraceCapture trace;
    OrvalinNode node(nullptr);
    EXPECT_EQ(trace.Take(), "OrvalinNode::OrvalinNode()\n");

    OrvalinNodeTestAccess n(node);
    const media_format& f = n.preferredFormat();
    EXPECT_EQ(f.type, B_MEDIA_RAW_AUDIO);
    EXPECT_EQ(f.u.raw_audio.frame_rate, 44100.0f);
    EXPECT_EQ(f.u.raw_audio.channel_count, 2u);
    EXPECT_EQ(f.u.raw_audio.format, media_raw_audio_format::B_AUDIO_FLOAT);
    EXPECT_EQ(f.u.raw_audio.byte_order, static_cast<uint32>(B_MEDIA_LITTLE_ENDIAN));
    // The size stays a wildcard in the preferred format, to be settled by a connection.
    EXPECT_EQ(f.u.raw_audio.buffer_size, media_raw_audio_format::wildcard.buffer_size);

    EXPECT_EQ(n.bufferGroup(), nullptr);
    EXPECT_EQ(n.downstreamLatency(), 0);
    EXPECT_EQ(n.internalLatency(), 0);
    EXPECT_TRUE(n.outputEnabled());
    EXPECT_EQ(n.startTime(), 0);
    EXPECT_EQ(n.framesSent(), 0u);
    EXPECT_EQ(n.gain(), 0.1f);
    EXPECT_EQ(n.pulseWidth(), 50.0f);
    EXPECT_EQ(n.midiChannel(), 1);
    EXPECT_EQ(n.gainChangedAt() + n.pulseWidthChangedAt() + n.midiChannelChangedAt(), 0);
    EXPECT_EQ(n.phase(), 0.0);

    // Nothing is registered or described yet.
    EXPECT_FALSE(node.IsRegistered());
    EXPECT_EQ(n.output().destination, media_destination::null);
    EXPECT_EQ(n.output().source, media_source::null);
    // Before registration the node has no id, which reads as -1.
    EXPECT_EQ(n.output().node.node, -1);
    EXPECT_EQ(n.output().name[0], '\0');
    EXPECT_EQ(n.Web(), nullptr);
    TraceCapture quiet;
}

TEST(NodeLifecycle, RegistrationDescribesTheOutputAndTracesNothing)
{
    platform::ScopedManualClock clock(0);
    // Declared outside the block so that the constructor's trace line goes to the inner capture,
    // and the one below sees registration alone.
    OrvalinNode* raw;
    {
        TraceCapture quiet;
        raw = new OrvalinNode(nullptr);
    }
    std::unique_ptr<OrvalinNode> node(raw);
    TraceCapture trace;
    ASSERT_EQ(platform::NodeRegistry::Register(node.get(), {.stepped = true}), B_OK);
    EXPECT_EQ(trace.Take(), "");

    OrvalinNodeTestAccess n(*node);
    const media_output& out = n.output();
    EXPECT_EQ(out.node, node->Node());
    EXPECT_EQ(out.source.port, node->ControlPort());
    // The source's id is the node's port number, the same value as the source's port.
    EXPECT_EQ(out.source.id, out.node.port);
    EXPECT_EQ(out.destination, media_destination::null);
    EXPECT_EQ(out.format, n.preferredFormat());
    EXPECT_STREQ(out.name, "OrvalinNode");
    EXPECT_EQ(n.RunState(), BMediaEventLooper::B_STOPPED);
    TraceCapture quiet;
    node.reset();
}

using NodeMessages = NodeFixture;

// The hook is called directly, not through the port, so that its return value can be checked along
// with what it writes.
TEST_F(NodeMessages, AMessageNoBaseAcceptsIsReportedOnceAndRefused)
{
    TraceCapture trace;
    testing::internal::CaptureStderr();
    EXPECT_EQ(node->HandleMessage(0x1234, nullptr, 0), B_ERROR);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace.Take(), "OrvalinNode::HandleMessage()\n");
    // HandleBadMessage reports it on standard error.
    EXPECT_NE(err.find("unhandled message 0x1234"), std::string::npos) << err;
}

// The message only queues the event: the trace has no line for handling a start, and the event
// still waits with the time 2000000 that StartNode was given.
TEST_F(NodeMessages, AStartThroughTheControlPortBecomesAStartEvent)
{
    ASSERT_EQ(platform::StartNode(node->Node(), 2000000), B_OK);
    TraceCapture trace;
    Pump();
    EXPECT_EQ(trace.Take(), "OrvalinNode::HandleMessage()\n");
    ASSERT_EQ(access->EventQueue()->EventCount(), 1);
    EXPECT_EQ(access->EventQueue()->FirstEvent()->type, BTimedEventQueue::B_START);
    EXPECT_EQ(access->EventQueue()->FirstEventTime(), 2000000);
}

// The least an add-on needs to exist: the test uses nothing but its address.
class StubAddOn : public BMediaAddOn {
public:
    StubAddOn() : BMediaAddOn(1) {}
};

TEST(NodeLifecycle, AddOnNamesTheAddOnAndFlavorZero)
{
    TraceCapture trace;
    StubAddOn addOn;
    OrvalinNode made(&addOn);
    OrvalinNode orphan(nullptr);
    // Drops the two constructor lines, leaving only the AddOn calls to be compared.
    trace.Take();

    TraceCapture calls;
    // 42 is a marker. With an add-on the id is overwritten with 0; without one it must still read
    // 42 after the call.
    int32 id = 42;
    EXPECT_EQ(made.AddOn(&id), &addOn);
    EXPECT_EQ(id, 0);
    id = 42;
    EXPECT_EQ(orphan.AddOn(&id), nullptr);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(calls.Take(), "OrvalinNode::AddOn()\nOrvalinNode::AddOn()\n");
    TraceCapture quiet;
}

}  // namespace
