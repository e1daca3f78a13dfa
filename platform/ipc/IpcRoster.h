#pragma once
// The roster of a client process: every call a request to the media server
// over one connection, and a thread of its own that reads the broadcasts of
// watched nodes and hands them to their watchers.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ipc/ConnectionToServer.h"
#include "kit/MediaRoster.h"

namespace platform::ipc {

class ORVALIN_EXPORT IpcRoster : public RosterBackend {
public:
    // Connects to the server at `path` and checks that it answers (it lists
    // its nodes), so that a server that refuses this user or does not
    // listen fails here: B_MEDIA_SYSTEM_FAILURE when nobody listens, else
    // the server's own status, with a message for a human.
    static ErrorOr<std::unique_ptr<IpcRoster>> Connect(const std::string& path);
    // Stops the broadcast reader; no watcher is called after this returns.
    ~IpcRoster() override;
    IpcRoster(const IpcRoster&) = delete;
    IpcRoster& operator=(const IpcRoster&) = delete;

    // Each waits at most ConnectionToServer::kDefaultTimeout for its answer
    // (B_TIMED_OUT after that); a connection the server closed answers
    // B_IO_ERROR, or the status the server gave for closing it.
    status_t GetNodeFor(media_node_id id, media_node* outNode) override;
    status_t ReleaseNode(const media_node& node) override;
    status_t GetLiveNodes(std::vector<live_node_info>* outNodes) override;
    status_t GetParameterWebFor(const media_node& node, BParameterWeb** outWeb) override;
    // B_BAD_VALUE, with nothing written, when the value is larger than
    // `*ioSize`.
    status_t GetParameterValue(const media_node& node, int32 id, bigtime_t* outLastChange,
                               void* value, size_t* ioSize) override;
    status_t SetParameterValue(const media_node& node, int32 id, bigtime_t when, const void* value,
                               size_t size) override;
    // The watcher runs on the roster's reader thread. StopWatching, from any
    // other thread, returns only once the watcher is not running; called
    // from a watcher, it stops later calls only.
    status_t StartWatching(const media_node& node, parameter_watcher watcher,
                           int32* outCookie) override;
    status_t StopWatching(int32 cookie) override;
    status_t StartControlPanel(const media_node& node) override;
    // The watcher runs on the reader thread once the connection breaks.
    status_t StartWatchingServer(server_watcher watcher, int32* outCookie) override;
    status_t StopWatchingServer(int32 cookie) override;

private:
    explicit IpcRoster(std::unique_ptr<ConnectionToServer> connection);
    bool Start();
    // Runs `call` on the connection, then wakes the reader: broadcasts that
    // came in while the call waited for its answer are kept on the
    // connection, where only the reader looks for them.
    template <typename Call>
    auto WithConnection(Call&& call);
    void WakeReader();
    void RunReader();
    // Adds every broadcast waiting on the connection to `out`; the error
    // that broke it, once it broke, with what came before kept in `out`.
    ErrorOr<void> TakeBroadcasts(std::vector<ParameterBroadcast>* out);
    void Deliver(const std::vector<ParameterBroadcast>& broadcasts);
    void ServerGone(const std::string& why);
    // Waits, with `guard` held on fWatchLock, until the reader's round of
    // calls to watchers that runs now has ended; at once on the reader.
    void AwaitDelivery(std::unique_lock<std::mutex>& guard);

    struct Watcher {
        media_node_id node;
        std::shared_ptr<parameter_watcher> call;
    };

    std::mutex fConnectionLock;
    std::unique_ptr<ConnectionToServer> fConnection;

    // Held while the server's interest in a node is changed, so that it
    // follows the watchers of this process.
    std::mutex fSubscribeLock;
    std::mutex fWatchLock;
    std::condition_variable fDelivered;
    std::map<int32, Watcher> fWatchers;
    std::map<int32, std::shared_ptr<server_watcher>> fServerWatchers;
    bool fServerGone = false;
    std::string fGoneWhy;
    int32 fNextCookie = 1;
    bool fDelivering = false;  // the reader is calling watchers
    uint64 fDeliveries = 0;  // rounds of calls to watchers finished

    FileDescriptor fWake;  // eventfd: broadcasts may be kept, or the roster goes
    std::atomic<bool> fStopping{false};
    std::thread fReader;
};

}  // namespace platform::ipc
