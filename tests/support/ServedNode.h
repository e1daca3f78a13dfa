#pragma once
// A media server in the test's own process: an OrvalinNode registered with
// its own control thread, the server's request handler over it, and the IPC
// server on a socket in a private temporary directory. The node runs on the
// manual clock when one is given, else on the real one.

#include <memory>
#include <string>

#include "OrvalinNode.h"
#include "TempDir.h"
#include "ipc/MediaServerHandler.h"
#include "ipc/Server.h"
#include "linux/Clock.h"

class ServedNode {
public:
    struct Options {
        // Installed for the fixture's life; null: the monotonic clock.
        platform::ManualClock* clock = nullptr;
        // The node's time source; null: the system's.
        BTimeSource* timeSource = nullptr;
        // The image the handler's table names for the node ("" for none).
        std::string imagePath;
        platform::ipc::ServerOptions server;
        platform::ipc::MediaServerHandler::Options handler;
    };

    explicit ServedNode(Options options);
    ServedNode() : ServedNode(Options{}) {}
    // Takes the server down first, then the node, then the directory.
    ~ServedNode();
    ServedNode(const ServedNode&) = delete;
    ServedNode& operator=(const ServedNode&) = delete;

    // False (with a gtest failure) when set-up failed.
    bool IsValid() const { return fServer != nullptr; }
    OrvalinNode& Node() { return *fNode; }
    media_node_id ID() const { return fNode->ID(); }
    const std::string& Directory() const { return fDirectory; }
    const std::string& SocketPath() const { return fSocketPath; }
    platform::ipc::MediaServerHandler& Handler() { return *fHandler; }
    // Stops the server now, as if it died; the node stays.
    void StopServer();

private:
    Options fOptions;
    TempDir fTemp{"orvalin-served"};
    std::string fDirectory;
    std::string fSocketPath;
    std::unique_ptr<OrvalinNode> fNode;
    std::unique_ptr<platform::ipc::MediaServerHandler> fHandler;
    std::unique_ptr<platform::ipc::Server> fServer;
};
