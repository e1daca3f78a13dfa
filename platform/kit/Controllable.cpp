#include "kit/Controllable.h"

#include <algorithm>
#include <cstring>

#include "kit/FrameTime.h"
#include "kit/MediaEventLooper.h"
#include "kit/ParameterWeb.h"
#include "linux/ControllableProtocol.h"
#include "linux/PanelLauncher.h"
#include "linux/Port.h"

using platform::kMaxParameterValueSize;
using platform::kMaxParameterWatchers;

namespace {

// Slots of the event queue that changes from clients leave free, so that the
// node's own events (the next buffer, a start, a stop) always find room,
// however many changes a client puts off to a later time.
constexpr int32 kRoomKeptForTheNode = 64;

}  // namespace

BControllable::BControllable()
    : BMediaNode("called by BControllable"),
      fWatchers(new std::shared_ptr<platform::Port>[kMaxParameterWatchers])
{
    AddNodeKind(B_CONTROLLABLE);
}

BControllable::~BControllable() = default;

BParameterWeb* BControllable::Web()
{
    return fWeb.get();
}

status_t BControllable::HandleMessage(int32 message, const void* data, size_t size)
{
    using namespace platform;
    switch (message) {
    case CONTROLLABLE_GET_VALUE:
        return HandleGetValue(data, size);
    case CONTROLLABLE_SET_VALUE:
        return HandleSetValue(data, size);
    case CONTROLLABLE_WATCH:
    case CONTROLLABLE_UNWATCH: {
        WatchMessage m;
        if (!ReadPayload(data, size, &m))
            return B_BAD_DATA;
        if (message == CONTROLLABLE_WATCH)
            AddWatcher(m.port);
        else
            RemoveWatcher(m.port);
        return B_OK;
    }
    default:
        return B_ERROR;
    }
}

status_t BControllable::HandleGetValue(const void* data, size_t size)
{
    platform::GetValueRequest request;
    if (!platform::ReadPayload(data, size, &request))
        return B_BAD_DATA;
    platform::GetValueReply reply{};
    reply.id = request.id;
    reply.cookie = request.cookie;
    size_t ioSize = std::min<size_t>(request.capacity, kMaxParameterValueSize);
    reply.status = GetParameterValue(request.id, &reply.lastChange, reply.value, &ioSize);
    if (reply.status == B_OK && ioSize > std::min<size_t>(request.capacity, kMaxParameterValueSize))
        reply.status = B_BAD_VALUE;  // the hook claims more than it was given
    reply.size = reply.status == B_OK ? static_cast<uint32>(ioSize) : 0;
    // A reply port that is gone or full loses the answer; the asker times out.
    write_port(request.replyPort, platform::REPLY, &reply, sizeof(reply));
    return B_OK;
}

status_t BControllable::HandleSetValue(const void* data, size_t size)
{
    platform::SetValueMessage m;
    if (!platform::ReadPayload(data, size, &m) || m.size > kMaxParameterValueSize)
        return B_BAD_DATA;
    platform::SetValueReply reply{};
    reply.id = m.id;
    reply.cookie = m.cookie;
    reply.now = TimeSource()->Now();
    reply.when = (m.flags & platform::SET_VALUE_RELATIVE) != 0
        ? platform::SaturatingAdd(reply.now, m.when)
        : m.when;
    reply.status = QueueChange(m.id, reply.when, m.value, m.size);
    // A reply port that is gone or full loses the answer; the asker times out.
    if (m.replyPort >= 0)
        write_port(m.replyPort, platform::CONTROLLABLE_SET_VALUE_REPLY, &reply, sizeof(reply));
    return B_OK;
}

status_t BControllable::QueueChange(int32 id, bigtime_t when, const void* value, size_t size)
{
    auto* looper = dynamic_cast<BMediaEventLooper*>(this);
    if (looper == nullptr) {
        SetParameterValue(id, when, value, size);
        return B_OK;
    }
    // A change for later waits in the queue beside the node's own events:
    // their number is bounded, and so is how long they may wait, so that
    // changes due now always find room.
    bigtime_t now = TimeSource()->Now();
    if (when > now) {
        if (when - now > platform::kChangeHorizon)
            return B_BAD_VALUE;
        if (looper->EventsQueuedAfter(now, BTimedEventQueue::B_PARAMETER) >=
            platform::kMaxPendingChanges)
            return B_BUSY;
    }
    if (looper->EventQueueRoom() <= kRoomKeptForTheNode)
        return B_NO_MEMORY;
    // The hook says nothing of its queueing; the queue's count of refusals
    // does.
    uint32 refusals = looper->EventQueueRefusals();
    SetParameterValue(id, when, value, size);
    return looper->EventQueueRefusals() == refusals ? B_OK : B_NO_MEMORY;
}

void BControllable::AddWatcher(port_id port)
{
    std::shared_ptr<platform::Port>* freeSlot = nullptr;
    for (int32 i = 0; i < kMaxParameterWatchers; i++) {
        auto& slot = fWatchers[i];
        if (slot && slot->ID() == port)
            return;
        // The slot of a watcher whose port has closed is free again.
        if ((!slot || slot->IsClosed()) && freeSlot == nullptr)
            freeSlot = &slot;
    }
    // FIXME: a node with every slot taken drops the request without a word
    // to the watcher.
    if (freeSlot != nullptr)
        *freeSlot = platform::FindPort(port);
}

void BControllable::RemoveWatcher(port_id port)
{
    for (int32 i = 0; i < kMaxParameterWatchers; i++) {
        if (fWatchers[i] && fWatchers[i]->ID() == port)
            fWatchers[i].reset();
    }
}

status_t BControllable::StartControlPanel(BMessenger*)
{
    int32 internalID = 0;
    std::string image = platform::ImagePathOfAddOn(AddOn(&internalID));
    // A node that no add-on made has no image to run as its panel.
    if (image.empty())
        return B_NOT_ALLOWED;
    return platform::LaunchControlPanel(image, ID());
}

status_t BControllable::SetParameterWeb(BParameterWeb* web)
{
    if (web != nullptr)
        web->SetNode(Node());
    if (web != fWeb.get())
        fWeb.reset(web);
    return B_OK;
}

status_t BControllable::BroadcastNewParameterValue(bigtime_t when, int32 id, void* newValue,
                                                   size_t valueSize)
{
    if (valueSize > kMaxParameterValueSize || (valueSize > 0 && newValue == nullptr))
        return B_BAD_VALUE;
    platform::ValueChangedMessage m{};
    m.node = ID();
    m.id = id;
    m.when = when;
    m.size = static_cast<uint32>(valueSize);
    if (valueSize > 0)
        std::memcpy(m.value, newValue, valueSize);
    for (int32 i = 0; i < kMaxParameterWatchers; i++) {
        platform::Port* port = fWatchers[i].get();
        if (port == nullptr)
            continue;
        // A full port only misses this record. A closed one keeps its slot
        // until AddWatcher reuses it: dropping the port here could destroy
        // it, and that takes the port registry's lock.
        port->Write(platform::CONTROLLABLE_VALUE_CHANGED, &m, sizeof(m));
    }
    return B_OK;
}
