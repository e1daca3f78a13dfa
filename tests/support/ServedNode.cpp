/*
 * Sets up in order of dependency: clock, node, registration, handler, then the server, which takes
 * the handler by reference. The first failure is reported and ends construction with fServer still
 * null, which IsValid tests. Teardown runs the other way and allows for members that were never
 * made.
 */
#include "ServedNode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "linux/NodeRegistry.h"

ServedNode::ServedNode(Options options) : fOptions(std::move(options))
{
    if (fOptions.clock != nullptr)
        platform::clock::Install(fOptions.clock);
    fDirectory = fTemp.Path().string();
    fSocketPath = fDirectory + "/media.sock";
    fNode = std::make_unique<OrvalinNode>(nullptr);
    status_t status =
        platform::NodeRegistry::Register(fNode.get(), {.timeSource = fOptions.timeSource});
    if (status != B_OK) {
        ADD_FAILURE() << "registering the node: " << status_text(status);
        return;
    }
    fHandler = std::make_unique<platform::ipc::MediaServerHandler>(fOptions.handler);
    fHandler->AddNode(fNode->ID(), fOptions.imagePath);
    auto server = platform::ipc::Server::Start(fSocketPath, *fHandler, fOptions.server);
    if (!server) {
        ADD_FAILURE() << "starting the server: " << server.GetError().message;
        return;
    }
    fServer = server.ReleaseValue();
    fHandler->AttachServer(fServer.get());
}

void ServedNode::StopServer()
{
    // The handler holds a bare pointer to the server, so it is cleared before the server is
    // destroyed.
    if (fHandler)
        fHandler->AttachServer(nullptr);
    fServer.reset();
}

ServedNode::~ServedNode()
{
    StopServer();
    if (fHandler && fNode)
        fHandler->RemoveNode(fNode->ID());
    fHandler.reset();
    fNode.reset();
    if (fOptions.clock != nullptr)
        platform::clock::Install(nullptr);
}
