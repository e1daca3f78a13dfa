#pragma once
// The media server's listener: a Unix-domain socket and one thread that
// polls it and every client, reads and answers requests without blocking on
// any one client, and passes broadcasts to the clients that watch their
// node.
//
// A client of another user is refused (an error reply, then close). A
// malformed message gets an error reply and its connection lives on; a
// broken stream, a client that stops reading, or one that dies closes that
// client only.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "BroadcastQueue.h"
#include "ConnectionFromClient.h"

namespace platform::ipc {

struct ServerOptions {
    // The only user whose processes may connect.
    uid_t allowedUid = geteuid();
    // Broadcasts that may wait for the server's thread.
    uint32 broadcastCapacity = 256;
};

class Server {
public:
    // Binds `path` (replacing a stale socket that nobody listens on), then
    // starts the server's thread. `handler` must outlive the server.
    static ErrorOr<std::unique_ptr<Server>> Start(const std::string& path, RequestHandler& handler,
                                                  const ServerOptions& options = {});
    // Stops the thread, closes every client and removes the socket.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Sends `broadcast` to every client that watches its node. Any thread;
    // never blocks and never allocates. B_OK, B_WOULD_BLOCK when too many
    // broadcasts wait (this one is dropped), B_BAD_VALUE for an oversized
    // value.
    status_t Broadcast(const ParameterBroadcast& broadcast);

    const std::string& Path() const { return fPath; }

private:
    Server(std::string path, RequestHandler& handler, const ServerOptions& options);
    ErrorOr<bool> Listen();
    void Run();
    void AcceptClients();
    void Refuse(FileDescriptor socket, const ClientCredentials& credentials);
    void ServeClient(ClientID id, uint32 events);
    void DeliverBroadcasts();
    void UpdateInterest(ConnectionFromClient& client);
    void Drop(ClientID id);

    std::string fPath;
    RequestHandler& fHandler;
    ServerOptions fOptions;
    FileDescriptor fListener;
    FileDescriptor fEpoll;
    FileDescriptor fWake;  // eventfd: a broadcast waits, or the server stops
    BroadcastQueue fBroadcasts;
    std::atomic<bool> fStopping{false};
    std::map<ClientID, std::unique_ptr<ConnectionFromClient>> fClients;
    ClientID fNextClient;
    std::thread fThread;
};

}  // namespace platform::ipc
