// The media server's request handler over its own nodes: the control panel
// launched from the image in the server's table, and requests to a node
// that does not answer kept within their bound.

#include <gtest/gtest.h>

#include "ConnectionToServer.h"
#include "NodeRegistry.h"
#include "PanelProbe.h"
#include "ServedNode.h"
#include "Trace.h"

namespace {

using namespace platform::ipc;

std::unique_ptr<ConnectionToServer> Connect(const ServedNode& served)
{
    auto connection = ConnectionToServer::Connect(served.SocketPath());
    EXPECT_FALSE(connection.IsError()) << connection.GetError().message;
    return connection ? connection.ReleaseValue() : nullptr;
}

TEST(MediaServerHandler, LaunchesThePanelFromTheImageInItsTable)
{
    ServedNode served;
    ASSERT_TRUE(served.IsValid());
    PanelProbe probe(served.Directory());
    served.Handler().AddNode(served.ID(), probe.Path());
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);

    ASSERT_EQ(client->StartControlPanel(served.ID()), B_OK);
    EXPECT_EQ(client->StartControlPanel(served.ID() + 1000), B_MEDIA_BAD_NODE);
    EXPECT_EQ(probe.Launches(), probe.Path() + "|1|node=" + std::to_string(served.ID()) + "\n");

    // The list names the image too.
    auto nodes = client->ListNodes();
    ASSERT_FALSE(nodes.IsError());
    bool listed = false;
    for (const NodeInfo& info : nodes.Value())
        listed = listed || (info.node.node == served.ID() && info.imagePath == probe.Path());
    EXPECT_TRUE(listed);
}

TEST(MediaServerHandler, ANodeWithoutAnImageHasNoPanel)
{
    ServedNode served;
    ASSERT_TRUE(served.IsValid());
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->StartControlPanel(served.ID()), B_NOT_ALLOWED);
}

TEST(MediaServerHandler, AValueRequestToANodeThatDoesNotAnswerEndsInItsBound)
{
    ServedNode::Options options;
    options.handler.valueTimeout = 50'000;
    ServedNode served(options);
    ASSERT_TRUE(served.IsValid());
    // A node without a control thread, which nobody steps: it never answers.
    TraceCapture quiet;
    OrvalinNode silent(nullptr);
    ASSERT_EQ(platform::NodeRegistry::Register(&silent, {.stepped = true}), B_OK);
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);

    auto value = client->GetParameterValue(silent.ID(), 1);
    ASSERT_TRUE(value.IsError());
    EXPECT_EQ(value.GetError().code, B_TIMED_OUT);
    EXPECT_EQ(value.GetError().message, "node " + std::to_string(silent.ID()) + " did not answer in time");
    // The server's thread is free again for the node that does answer.
    auto gain = client->GetParameterValue(served.ID(), 1);
    ASSERT_FALSE(gain.IsError()) << gain.GetError().message;
    EXPECT_EQ(gain.Value().value.size, 4u);
}

TEST(MediaServerHandler, NamesWhatIsMissing)
{
    ServedNode served;
    ASSERT_TRUE(served.IsValid());
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);
    media_node_id unknown = served.ID() + 1000;
    std::string missing = "no node has the ID " + std::to_string(unknown);
    auto node = client->GetNode(unknown);
    ASSERT_TRUE(node.IsError());
    EXPECT_EQ(node.GetError().code, B_MEDIA_BAD_NODE);
    EXPECT_EQ(node.GetError().message, missing);
    auto web = client->GetParameterWeb(unknown);
    ASSERT_TRUE(web.IsError());
    EXPECT_EQ(web.GetError().message, missing);
    auto value = client->GetParameterValue(unknown, 1);
    ASSERT_TRUE(value.IsError());
    EXPECT_EQ(value.GetError().message, missing);
    float gain = 0.5f;
    auto set = client->SetParameterValue(unknown, 1, 0, &gain, 4);
    ASSERT_TRUE(set.IsError());
    EXPECT_EQ(set.GetError().message, missing);
    EXPECT_EQ(client->WatchNode(unknown), B_MEDIA_BAD_NODE);
    EXPECT_EQ(client->ReleaseNode(unknown), B_MEDIA_BAD_NODE);
}

}  // namespace
