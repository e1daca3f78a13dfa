/*
 * Gives a media node its reference count, its identity and the default answers to its control
 * messages. HandleMessage checks the payload of a message it knows and passes the values to a
 * virtual hook, so a derived class changes behaviour by overriding the hook and not the decoding.
 * The ID and control port stay -1 until registration fills them in.
 */
#include "kit/MediaNode.h"

#include <cstdio>
#include <cstring>

#include "linux/NodeProtocol.h"
#include "linux/NodeRegistry.h"
#include "linux/Port.h"

BMediaNode::BMediaNode(const char* name)
{
    if (name != nullptr) {
        // strncpy writes no terminator when the name fills the space it is given, so the last byte
        // is kept back and set by hand. A null name leaves the zeroed array, an empty name.
        std::strncpy(fName, name, B_MEDIA_NAME_LENGTH - 1);
        fName[B_MEDIA_NAME_LENGTH - 1] = '\0';
    }
}

BMediaNode::~BMediaNode()
{
    // By now the derived parts are gone, so a virtual call on the node would reach only this
    // class's versions.
    platform::NodeRegistry::Unregister(this);
}

BMediaNode* BMediaNode::Acquire()
{
    // Relaxed order is enough: the caller already holds a reference, so the count cannot reach
    // zero meanwhile.
    fRefCount.fetch_add(1, std::memory_order_relaxed);
    return this;
}

BMediaNode* BMediaNode::Release()
{
    // fetch_sub answers the count before the drop: with two holders the first sees 2 and the
    // second sees 1 and deletes. The acquire and release order makes the other holders' writes
    // visible before the deletion.
    if (fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Virtual, so that a node with a control thread can stop it while the object is still
        // whole.
        DeleteHook(this);
        return nullptr;
    }
    return this;
}

media_node BMediaNode::Node() const
{
    media_node node;
    node.node = fNodeID;
    node.port = ControlPort();
    node.kind = static_cast<uint32>(fKinds);
    return node;
}

port_id BMediaNode::ControlPort() const
{
    return fControlPort;
}

BTimeSource* BMediaNode::TimeSource() const
{
    return fTimeSource ? fTimeSource : BTimeSource::System();
}

void BMediaNode::Start(bigtime_t) {}

void BMediaNode::Stop(bigtime_t, bool) {}

void BMediaNode::Seek(bigtime_t, bigtime_t) {}

void BMediaNode::SetRunMode(run_mode mode)
{
    StoreRunMode(mode);
}

void BMediaNode::TimeWarp(bigtime_t, bigtime_t) {}

void BMediaNode::Preroll() {}

void BMediaNode::SetTimeSource(BTimeSource* timeSource)
{
    fTimeSource = timeSource;
}

status_t BMediaNode::HandleMessage(int32 message, const void* data, size_t size)
{
    using namespace platform;
    switch (message) {
    case NODE_START: {
        StartMessage m;
        if (!ReadPayload(data, size, &m))
            return B_BAD_DATA;
        Start(m.performanceTime);
        return B_OK;
    }
    case NODE_STOP: {
        StopMessage m;
        if (!ReadPayload(data, size, &m))
            return B_BAD_DATA;
        Stop(m.performanceTime, m.immediate);
        return B_OK;
    }
    case NODE_SEEK: {
        SeekMessage m;
        if (!ReadPayload(data, size, &m))
            return B_BAD_DATA;
        Seek(m.mediaTime, m.performanceTime);
        return B_OK;
    }
    case NODE_SET_RUN_MODE: {
        RunModeMessage m;
        // The mode arrives as a plain number and is checked before the cast: 1 to 5 pass, 0 or 6
        // is refused and the old mode stays.
        if (!ReadPayload(data, size, &m) || m.mode < B_OFFLINE || m.mode > B_RECORDING)
            return B_BAD_DATA;
        SetRunMode(static_cast<run_mode>(m.mode));
        return B_OK;
    }
    case NODE_TIME_WARP: {
        TimeWarpMessage m;
        if (!ReadPayload(data, size, &m))
            return B_BAD_DATA;
        TimeWarp(m.atRealTime, m.toPerformanceTime);
        return B_OK;
    }
    case NODE_PREROLL:
        Preroll();
        return B_OK;
    case NODE_SYNC: {
        SyncMessage m;
        if (!ReadPayload(data, size, &m))
            return B_BAD_DATA;
        // Messages are handled one after another, so this reply tells the sender that those read
        // before it have been through their handlers. Events they queued may still be waiting.
        ReplyMessage reply{B_OK};
        write_port(m.replyPort, REPLY, &reply, sizeof(reply));
        return B_OK;
    }
    default:
        // Differs from B_BAD_DATA, which means a known code with an unusable payload.
        return B_ERROR;
    }
}

void BMediaNode::HandleBadMessage(int32 code, const void* buffer, size_t size)
{
    std::fprintf(stderr, "media node \"%s\" (%d): unhandled message 0x%x of %zu bytes\n", fName,
                 fNodeID, static_cast<unsigned>(code), size);
}

status_t BMediaNode::RequestCompleted(const media_request_info&)
{
    return B_OK;
}

status_t BMediaNode::DeleteHook(BMediaNode* node)
{
    delete node;
    return B_OK;
}

void BMediaNode::NodeRegistered() {}

status_t BMediaNode::GetNodeAttributes(media_node_attribute*, size_t)
{
    return B_ERROR;
}

status_t BMediaNode::AddTimer(bigtime_t, int32)
{
    return B_ERROR;
}
