#pragma once
// The media server's listener: a Unix-domain socket and one thread that
// polls it and every client, reads and answers requests without blocking on
// any one client, and passes broadcasts to the clients that watch their
// node.
//
// A client of another user is refused (an error reply, then close), and so
// is one past the bound on clients or one that comes when the process has
// no file descriptor left. A malformed message gets an error reply and its
// connection lives on; a broken stream, a client that stops reading, or one
// that dies closes that client only. No client's request holds the thread:
// an answer that needs a node comes back through LateReplies.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ipc/BroadcastQueue.h"
#include "ipc/ConnectionFromClient.h"
#include "kit/SupportDefs.h"

namespace platform::ipc {

struct ServerOptions {
    // The only user whose processes may connect.
    uid_t allowedUid = geteuid();
    // Broadcasts that may wait for the server's thread.
    uint32 broadcastCapacity = 256;
    // Clients served at a time; the next ones are refused with a reason.
    size_t maxClients = 64;
};

class Server {
public:
    // Binds `path` (replacing a stale socket that nobody listens on), then
    // starts the server's thread. `handler` must outlive the server.
    ORVALIN_EXPORT static ErrorOr<std::unique_ptr<Server>>
    Start(const std::string& path, RequestHandler& handler, const ServerOptions& options = {});
    // Stops the thread, closes every client and removes the socket.
    ORVALIN_EXPORT ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Sends `broadcast` to every client that watches its node. Any thread;
    // never blocks and never allocates. B_OK, B_WOULD_BLOCK when too many
    // broadcasts wait (this one is dropped), B_BAD_VALUE for an oversized
    // value.
    ORVALIN_EXPORT status_t Broadcast(const ParameterBroadcast& broadcast);

    const std::string& Path() const { return fPath; }

private:
    Server(std::string path, RequestHandler& handler, const ServerOptions& options);
    ErrorOr<void> Listen();
    void Run();
    void AcceptClients();
    // Takes one waiting connection with the descriptor kept in reserve and
    // refuses it: kRefused, kBacklogEmpty when none was waiting, kFailed
    // when even the reserve did not help.
    enum class Shed { kRefused, kBacklogEmpty, kFailed };
    Shed ShedConnection();
    // Stops polling the listener for a while, for want of resources.
    void PauseListener();
    void ResumeListener();
    // Milliseconds that epoll_wait may sleep.
    int PollTimeout() const;
    void Refuse(FileDescriptor socket, status_t status, const std::string& why);
    void ServeClient(ClientID id, uint32 events);
    void DeliverBroadcasts();
    void DeliverLateReplies();
    void UpdateInterest(ConnectionFromClient& client);
    void Drop(ClientID id);

    std::string fPath;
    RequestHandler& fHandler;
    ServerOptions fOptions;
    FileDescriptor fListener;
    FileDescriptor fEpoll;
    FileDescriptor fWake;  // eventfd: a broadcast or a late reply waits, or the server stops
    // Kept open to be closed when the process runs out of descriptors, so
    // that a waiting client can still be taken and told why it is refused.
    FileDescriptor fReserve;
    // Monotonic time at which a paused listener is polled again, or 0.
    bigtime_t fListenerPausedUntil = 0;
    BroadcastQueue fBroadcasts;
    std::shared_ptr<LateReplies> fLate;
    std::atomic<bool> fStopping{false};
    std::map<ClientID, std::unique_ptr<ConnectionFromClient>> fClients;
    ClientID fNextClient;
    std::thread fThread;
};

}  // namespace platform::ipc
