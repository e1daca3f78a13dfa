#pragma once
// The nodes of this process: registration gives each node its ID and its
// control port; messages reach it through that port.

#include <memory>
#include <vector>

#include "kit/MediaNode.h"

namespace platform {

struct RegisterOptions {
    // No control thread: the platform or a test steps the node with
    // BMediaEventLooper::DispatchPending on a thread of its own.
    bool stepped = false;
    // The node's time source; null: the system's.
    BTimeSource* timeSource = nullptr;
};

class ORVALIN_EXPORT NodeRegistry {
public:
    // Gives `node` an ID and a control port, puts it on the system time
    // source, then calls its NodeRegistered on the calling thread.
    static status_t Register(BMediaNode* node, const RegisterOptions& options = {});
    // Forgets the node and closes its port; called by the node's destructor.
    static void Unregister(BMediaNode* node);
    // The node with this ID, or null. The pointer is valid while the node is.
    static BMediaNode* Find(media_node_id id);
    static std::vector<media_node> List();

    // Writes a message to the node's control port.
    static status_t Send(const media_node& node, int32 code, const void* data, size_t size);
};

// Control messages to a node, as the framework sends them.
ORVALIN_EXPORT status_t StartNode(const media_node& node, bigtime_t performanceTime);
ORVALIN_EXPORT status_t StopNode(const media_node& node, bigtime_t performanceTime,
                                 bool immediate = false);
ORVALIN_EXPORT status_t SetRunModeOf(const media_node& node, BMediaNode::run_mode mode);
// Waits until a node with a control thread has handled every message sent to
// it before this call: B_OK, or B_TIMED_OUT after `timeout` microseconds.
ORVALIN_EXPORT status_t SyncWithNode(const media_node& node, bigtime_t timeout = 5000000);

}  // namespace platform
