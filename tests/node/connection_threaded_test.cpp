// An OrvalinNode and a consumer, each on its own control thread, connected
// through the platform's sequence: every hook runs on its node's thread,
// and the test reads a node's fields only after syncing with it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeConsumer.h"
#include "NodeAccess.h"
#include "OrvalinNode.h"
#include "Trace.h"
#include "linux/Connection.h"
#include "linux/NodeRegistry.h"

namespace {

// Takes one connection through its whole life with producer and consumer on separate control
// threads: connect, a late notice from the consumer, disconnect, destruction. After each step the
// test syncs with the node whose fields it reads next, so the hooks that step caused have
// finished. The trace is captured across the whole run and searched once both nodes are gone.
TEST(ConnectionThreaded, ConnectLateNoticeDisconnectAndDestroy)
{
    TraceCapture trace;
    auto node = std::make_unique<OrvalinNode>(nullptr);
    ASSERT_EQ(platform::NodeRegistry::Register(node.get()), B_OK);
    auto sink = FakeConsumer::MakeThreaded();
    // Set before connecting, because the node takes this figure over as its downstream latency
    // while the connection is made.
    sink->latency = 10000;
    OrvalinNodeTestAccess access(*node);

    media_format requested;
    requested.type = B_MEDIA_RAW_AUDIO;
    media_output out;
    media_input in;
    std::string error;
    ASSERT_EQ(
        platform::Connect(node->Node(), sink->Node(), requested, &out, &in, {.error = &error}),
        B_OK)
        << error;
    EXPECT_EQ(out.destination, sink->Destination());
    EXPECT_EQ(out.format.u.raw_audio.buffer_size, 2048u);

    ASSERT_EQ(platform::SyncWithNode(node->Node()), B_OK);
    EXPECT_EQ(access.output().destination, sink->Destination());
    EXPECT_EQ(access.downstreamLatency(), 10000);
    // The internal latency differs from run to run, so it is kept here and later figures are
    // expected relative to it.
    const bigtime_t measured = access.internalLatency();
    EXPECT_EQ(access.EventLatency(), 10000 + measured);
    ASSERT_NE(access.bufferGroup(), nullptr);

    // From the consumer's thread to the node's.
    ASSERT_EQ(sink->PostLateNotice(out.source, 2000, 0), B_OK);
    // The syncs follow the notice's path: the sink's thread must have passed it on before a sync
    // with the node can show it handled.
    ASSERT_EQ(platform::SyncWithNode(sink->Node()), B_OK);
    ASSERT_EQ(platform::SyncWithNode(node->Node()), B_OK);
    EXPECT_EQ(access.internalLatency(), measured + 2000);
    EXPECT_EQ(access.EventLatency(), 12000 + measured);

    ASSERT_EQ(platform::Disconnect(out.source, out.destination, {.error = &error}), B_OK) << error;
    ASSERT_EQ(platform::SyncWithNode(node->Node()), B_OK);
    ASSERT_EQ(platform::SyncWithNode(sink->Node()), B_OK);
    EXPECT_EQ(access.output().destination, media_destination::null);
    EXPECT_EQ(access.bufferGroup(), nullptr);
    EXPECT_EQ(sink->disconnects, 1);

    // Destroyed before the trace is taken, so that the destructor's line is in it.
    node.reset();
    sink.reset();
    std::string lines = trace.Take();
    const std::string increased =
        "\tincreasing latency to " + std::to_string(12000 + measured) + "\n";
    EXPECT_NE(lines.find("OrvalinNode::LateNoticeReceived()\n" + increased), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("OrvalinNode::Disconnect()\n"), std::string::npos);
    EXPECT_NE(lines.find("OrvalinNode::~OrvalinNode()\n"), std::string::npos);
}

}  // namespace
