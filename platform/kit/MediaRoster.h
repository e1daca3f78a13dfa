#pragma once
// The application side's way to the media services: finding nodes, their
// webs and values, changing values and watching the changes.

#include <functional>
#include <memory>
#include <vector>

#include "kit/MediaDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BParameterWeb;
class BMessenger;

namespace platform {
class RosterBackend;
}

// What a watcher is told of each new value: the node, the parameter, the
// performance time of the change and the value's bytes.
struct parameter_change {
    media_node_id node;
    int32 parameter;
    bigtime_t when;
    uint32 size;
    unsigned char value[64];
};

// A watcher runs on a thread of the roster's; it must not block.
using parameter_watcher = std::function<void(const parameter_change&)>;

// Told once that the media server this process speaks to has gone, with
// why, for a human. Runs on a thread of the roster's; it must not block.
using server_watcher = std::function<void(const char* why)>;

struct live_node_info {
    media_node node;
    char name[B_MEDIA_NAME_LENGTH];
    char image[1024];  // the add-on image the node came from
};

class BMediaRoster {
public:
    // The roster of this process, made on first use: it speaks to the media
    // server over its socket, or to the nodes of this process when this
    // process hosts them. Null, with `outError` set, when neither is there.
    static BMediaRoster* Roster(status_t* outError = nullptr);
    // The roster if one was made already, else null.
    static BMediaRoster* CurrentRoster();

    // The node with `id`: B_MEDIA_BAD_NODE when none has it.
    status_t GetNodeFor(media_node_id id, media_node* outNode);
    status_t ReleaseNode(const media_node& node);
    status_t GetLiveNodes(std::vector<live_node_info>* outNodes);

    // A web rebuilt from the node's; the caller owns it. Its parameters set
    // their values on that node.
    status_t GetParameterWebFor(const media_node& node, BParameterWeb** outWeb);
    status_t GetParameterValue(const media_node& node, int32 id, bigtime_t* outLastChange,
                               void* value, size_t* ioSize);
    // Asks the node to take `value` at performance time `when`.
    status_t SetParameterValue(const media_node& node, int32 id, bigtime_t when, const void* value,
                               size_t size);
    // Calls `watcher` for each value the node broadcasts, until StopWatching
    // with the cookie it gave.
    status_t StartWatching(const media_node& node, parameter_watcher watcher, int32* outCookie);
    status_t StopWatching(int32 cookie);
    // Calls `watcher` once the media server goes; at once, on the calling
    // thread, when it has gone already. A roster over this process's own
    // nodes has no server to lose and never calls it.
    status_t StartWatchingServer(server_watcher watcher, int32* outCookie);
    // Returns once `watcher` is not running, unless called from it.
    status_t StopWatchingServer(int32 cookie);
    status_t StartControlPanel(const media_node& node, BMessenger* outMessenger = nullptr);

    // For the platform: puts `backend` behind the roster of this process.
    static void SetBackend(std::unique_ptr<platform::RosterBackend> backend);

private:
    BMediaRoster() = default;
    std::unique_ptr<platform::RosterBackend> fBackend;
};

namespace platform {

// Where a roster's calls go: the media server over IPC, or this process's own
// nodes. Every call may come from any thread.
class RosterBackend {
public:
    virtual ~RosterBackend() = default;
    virtual status_t GetNodeFor(media_node_id id, media_node* outNode) = 0;
    virtual status_t ReleaseNode(const media_node& node) = 0;
    virtual status_t GetLiveNodes(std::vector<live_node_info>* outNodes) = 0;
    virtual status_t GetParameterWebFor(const media_node& node, BParameterWeb** outWeb) = 0;
    virtual status_t GetParameterValue(const media_node& node, int32 id, bigtime_t* outLastChange,
                                       void* value, size_t* ioSize) = 0;
    virtual status_t SetParameterValue(const media_node& node, int32 id, bigtime_t when,
                                       const void* value, size_t size) = 0;
    virtual status_t StartWatching(const media_node& node, parameter_watcher watcher,
                                   int32* outCookie) = 0;
    virtual status_t StopWatching(int32 cookie) = 0;
    virtual status_t StartControlPanel(const media_node& node) = 0;
    // A backend that cannot lose its server keeps no watcher. (By value, for
    // the backends that keep it.)
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual status_t StartWatchingServer(server_watcher, int32* outCookie)
    {
        *outCookie = 0;
        return B_OK;
    }
    virtual status_t StopWatchingServer(int32) { return B_OK; }
};

// Made by the backing when no backend was set: the media server's client at
// this process's socket path. Null when no server answers there, with the
// server's status or B_MEDIA_SYSTEM_FAILURE in `outError`. Defined in
// ipc/DefaultRoster.cpp, since the kit reaches the server only through it.
std::unique_ptr<RosterBackend> MakeDefaultRosterBackend(status_t* outError);

}  // namespace platform

#pragma GCC visibility pop
