/*
 * Keeps the process's table of registered media nodes and sends them control messages. Register
 * makes a port, takes the next ID and enters the node; Unregister removes the node and closes its
 * port. One lock guards the table and the ID counter. Messages bypass the table and go straight to
 * the port named in the media_node.
 */
#include "linux/NodeRegistry.h"

#include <map>
#include <mutex>

#include "kit/FrameTime.h"
#include "linux/Clock.h"
#include "linux/NodeProtocol.h"
#include "linux/Port.h"

namespace platform {

namespace {

struct Nodes {
    std::mutex lock;
    std::map<media_node_id, BMediaNode*> byID;
    // The system time source answers to ID 1; nodes count from 2.
    media_node_id nextID = B_SYSTEM_TIME_SOURCE_ID + 1;
};

Nodes& AllNodes()
{
    // Never destroyed, so a node that is destroyed during static destruction can still unregister.
    static Nodes* instance = new Nodes;
    return *instance;
}

}  // namespace

status_t NodeRegistry::Register(BMediaNode* node, const RegisterOptions& options)
{
    if (node == nullptr)
        return B_BAD_VALUE;
    if (node->IsRegistered())
        return B_MEDIA_NODE_ALREADY_EXISTS;
    // Made before the table is touched, so a failure here uses up no ID and leaves no entry
    // behind.
    auto port = Port::Create(node->Name());
    if (!port)
        return B_NO_MEMORY;
    {
        Nodes& all = AllNodes();
        std::lock_guard guard(all.lock);
        node->fNodeID = all.nextID++;
        all.byID[node->fNodeID] = node;
    }
    node->fPort = port;
    node->fControlPort = port->ID();
    node->fTimeSource = options.timeSource ? options.timeSource : BTimeSource::System();
    node->fStepped = options.stepped;
    // Called last, when the ID, port and time source are set, and outside the lock: the mutex is
    // not recursive, so Find or List from within the hook would otherwise deadlock.
    node->NodeRegistered();
    return B_OK;
}

void NodeRegistry::Unregister(BMediaNode* node)
{
    if (!node->IsRegistered())
        return;
    {
        Nodes& all = AllNodes();
        std::lock_guard guard(all.lock);
        all.byID.erase(node->fNodeID);
    }
    if (node->fPort)
        node->fPort->Close();
}

BMediaNode* NodeRegistry::Find(media_node_id id)
{
    Nodes& all = AllNodes();
    std::lock_guard guard(all.lock);
    auto it = all.byID.find(id);
    return it == all.byID.end() ? nullptr : it->second;
}

std::vector<media_node> NodeRegistry::List()
{
    Nodes& all = AllNodes();
    std::lock_guard guard(all.lock);
    std::vector<media_node> list;
    // The map is ordered by ID, so the list is in ascending ID order.
    for (auto& [id, node] : all.byID)
        list.push_back(node->Node());
    return list;
}

status_t NodeRegistry::Send(const media_node& node, int32 code, const void* data, size_t size)
{
    return write_port(node.port, code, data, size);
}

status_t StartNode(const media_node& node, bigtime_t performanceTime)
{
    StartMessage message{performanceTime};
    return NodeRegistry::Send(node, NODE_START, &message, sizeof(message));
}

status_t StopNode(const media_node& node, bigtime_t performanceTime, bool immediate)
{
    StopMessage message{performanceTime, immediate};
    return NodeRegistry::Send(node, NODE_STOP, &message, sizeof(message));
}

status_t SetRunModeOf(const media_node& node, BMediaNode::run_mode mode)
{
    RunModeMessage message{mode};
    return NodeRegistry::Send(node, NODE_SET_RUN_MODE, &message, sizeof(message));
}

status_t SyncWithNode(const media_node& node, bigtime_t timeout)
{
    auto replies = Port::Create("sync reply", 4);
    if (!replies)
        return B_NO_MEMORY;
    SyncMessage message{replies->ID()};
    status_t status = NodeRegistry::Send(node, NODE_SYNC, &message, sizeof(message));
    if (status != B_OK)
        return status;
    // The wait runs on the monotonic clock, whatever clock the nodes run on.
    bigtime_t deadline = SaturatingAdd(clock::Monotonic(), timeout);
    for (;;) {
        int32 code;
        ReplyMessage reply;
        // Read before the deadline is checked, so a reply that is already there counts even when
        // the timeout is zero.
        ssize_t size = replies->TryRead(&code, &reply, sizeof(reply));
        if (size >= 0)
            return code == REPLY ? B_OK : B_ERROR;
        if (clock::Monotonic() >= deadline)
            return B_TIMED_OUT;
        replies->WaitFor(deadline - clock::Monotonic());
    }
}

}  // namespace platform
