/*
 * Puts the manual clock in place before the node is made and takes it away after the node is gone.
 * The accessor refers to the node, so it is destroyed first.
 */
#include "NodeFixture.h"

#include "Trace.h"

void NodeFixture::SetUp()
{
    platform::clock::Install(&clock);
    TraceCapture quiet;
    node = std::make_unique<OrvalinNode>(nullptr);
    ASSERT_EQ(platform::NodeRegistry::Register(node.get(), {.stepped = true}), B_OK);
    access = std::make_unique<OrvalinNodeTestAccess>(*node);
}

void NodeFixture::TearDown()
{
    {
        TraceCapture quiet;
        access.reset();
        node.reset();
    }
    platform::clock::Install(nullptr);
}
