#pragma once
// The base of every media node.

#include <atomic>
#include <memory>

#include "kit/MediaDefs.h"
#include "kit/TimeSource.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BMediaAddOn;
class BMessage;

namespace platform {
class NodeRegistry;
class Port;
}  // namespace platform

class BMediaNode {
public:
    enum run_mode {
        B_OFFLINE = 1,
        B_DECREASE_PRECISION,
        B_INCREASE_LATENCY,
        B_DROP_DATA,
        B_RECORDING,
    };

    // Destroyed by whoever owns the node: the caller of the add-on's
    // InstantiateNodeFor, or Release() dropping the last reference.
    virtual ~BMediaNode();
    BMediaNode(const BMediaNode&) = delete;
    BMediaNode& operator=(const BMediaNode&) = delete;

    BMediaNode* Acquire();
    // Drops one reference; the last one deletes the node. Answers null then.
    BMediaNode* Release();

    // The node's identity: its ID and control port are given at registration.
    media_node Node() const;
    media_node_id ID() const { return fNodeID; }
    uint64 Kinds() const { return fKinds; }
    const char* Name() const { return fName; }

    virtual port_id ControlPort() const;
    // The add-on that made the node, and the flavor's internal id through
    // `internalID`; null for a node of no add-on.
    virtual BMediaAddOn* AddOn(int32* internalID) const = 0;

    BTimeSource* TimeSource() const;
    run_mode RunMode() const { return fRunMode.load(std::memory_order_relaxed); }
    bool IsRegistered() const { return fNodeID >= 0; }

protected:
    explicit BMediaNode(const char* name);

    // Control hooks, each run on the node's control thread when its message
    // arrives at the control port.
    virtual void Start(bigtime_t performanceTime);
    virtual void Stop(bigtime_t performanceTime, bool immediate);
    virtual void Seek(bigtime_t mediaTime, bigtime_t performanceTime);
    virtual void SetRunMode(run_mode mode);
    virtual void TimeWarp(bigtime_t atRealTime, bigtime_t toPerformanceTime);
    virtual void Preroll();
    virtual void SetTimeSource(BTimeSource* timeSource);

public:
    // Offers a control message to the node's own handlers. B_OK when the
    // message was one of the node messages and was acted on.
    virtual status_t HandleMessage(int32 message, const void* data, size_t size);
    // Reports a message that no handler took, on standard error.
    void HandleBadMessage(int32 code, const void* buffer, size_t size);

protected:
    virtual status_t RequestCompleted(const media_request_info& info);
    virtual status_t DeleteHook(BMediaNode* node);
    // Called once, on the registering thread, after the node has its ID and
    // control port.
    virtual void NodeRegistered();
    virtual status_t GetNodeAttributes(media_node_attribute* outAttributes, size_t inMaxCount);
    virtual status_t AddTimer(bigtime_t atPerformanceTime, int32 cookie);

    void AddNodeKind(uint64 kind) { fKinds |= kind; }
    // The control port behind ControlPort(), null before registration.
    platform::Port* ControlPortObject() const { return fPort.get(); }
    // True when the node was registered without a control thread, for the
    // platform to step it.
    bool IsStepped() const { return fStepped; }
    // Stores the run mode without telling the node; SetRunMode's default.
    void StoreRunMode(run_mode mode) { fRunMode.store(mode, std::memory_order_relaxed); }
    // Whether the last buffer this node sent was taken on its own thread,
    // there and then, by a consumer that holds none back: a producer may
    // then work ahead without running its group dry. The node's control
    // thread only.
    void NoteBuffersTakenAtOnce(bool atOnce) { fBuffersTakenAtOnce = atOnce; }
    bool BuffersTakenAtOnce() const { return fBuffersTakenAtOnce; }

private:
    friend class platform::NodeRegistry;

    char fName[B_MEDIA_NAME_LENGTH] = {};
    uint64 fKinds = 0;
    media_node_id fNodeID = -1;
    port_id fControlPort = -1;
    std::atomic<run_mode> fRunMode{B_INCREASE_LATENCY};
    BTimeSource* fTimeSource = nullptr;
    std::atomic<int32> fRefCount{1};
    std::shared_ptr<platform::Port> fPort;
    bool fStepped = false;
    bool fBuffersTakenAtOnce = false;
};

#pragma GCC visibility pop
