/*
 * Client side of a node's parameter messages. The sending calls check their arguments, fill a
 * fixed-size record and hand it to NodeRegistry::Send without waiting for the node. The reading
 * calls take one message from a port within a time limit and accept it only when its code and its
 * size match the expected record. RequestParameterValue joins both halves into one blocking call,
 * with a reply port made for that call alone.
 */
#include "linux/ControllableProtocol.h"

#include <algorithm>
#include <cstring>

#include "kit/FrameTime.h"
#include "linux/Clock.h"
#include "linux/NodeRegistry.h"
#include "linux/Port.h"

namespace platform {

status_t SendSetParameter(const media_node& node, int32 id, bigtime_t when, const void* value,
                          size_t size, port_id replyPort, int32 cookie, uint32 flags)
{
    // A null `value` is accepted only with size 0. The upper bound keeps the memcpy below inside
    // the record's fixed array.
    if (size > kMaxParameterValueSize || (size > 0 && value == nullptr))
        return B_BAD_VALUE;
    // Zeroed first, since the whole record is sent however few bytes of `value` are in use.
    SetValueMessage m{};
    m.when = when;
    m.id = id;
    m.size = static_cast<uint32>(size);
    m.flags = flags;
    m.replyPort = replyPort;
    m.cookie = cookie;
    if (size > 0)
        std::memcpy(m.value, value, size);
    return NodeRegistry::Send(node, CONTROLLABLE_SET_VALUE, &m, sizeof(m));
}

status_t SendGetParameter(const media_node& node, int32 id, port_id replyPort, size_t capacity,
                          int32 cookie)
{
    if (capacity > kMaxParameterValueSize)
        return B_BAD_VALUE;
    GetValueRequest request{replyPort, id, static_cast<uint32>(capacity), cookie};
    return NodeRegistry::Send(node, CONTROLLABLE_GET_VALUE, &request, sizeof(request));
}

status_t WatchParameters(const media_node& node, port_id port)
{
    WatchMessage m{port};
    return NodeRegistry::Send(node, CONTROLLABLE_WATCH, &m, sizeof(m));
}

status_t UnwatchParameters(const media_node& node, port_id port)
{
    WatchMessage m{port};
    return NodeRegistry::Send(node, CONTROLLABLE_UNWATCH, &m, sizeof(m));
}

namespace {

// Waits for a message at `port` for at most `timeout` microseconds of the
// monotonic clock, whatever clock the nodes run on, and reads it.
ssize_t ReadWithin(Port& port, int32* code, void* buffer, size_t capacity, bigtime_t timeout)
{
    // The deadline is fixed once, so waking up without a message does not extend the wait: with a
    // timeout of 5000 at clock 1000000 it is 1005000, and a wake at 1002000 leaves 3000.
    bigtime_t deadline = timeout == B_INFINITE_TIMEOUT ? B_INFINITE_TIMEOUT
                                                       : SaturatingAdd(clock::Monotonic(), timeout);
    for (;;) {
        // Reading comes before the time check, so a timeout of 0 still takes a message that
        // already waits.
        ssize_t size = port.TryRead(code, buffer, capacity);
        if (size != B_WOULD_BLOCK)
            return size;
        if (deadline == B_INFINITE_TIMEOUT) {
            port.Wait(B_INFINITE_TIMEOUT);
            continue;
        }
        bigtime_t left = deadline - clock::Monotonic();
        if (left <= 0)
            return B_TIMED_OUT;
        port.WaitFor(left);
    }
}

// Reads one message of `code` carrying exactly a T.
template <typename T>
status_t ReadRecord(port_id id, int32 code, bigtime_t timeout, T* out)
{
    // The shared pointer keeps the Port object alive for the whole wait.
    std::shared_ptr<Port> port = FindPort(id);
    if (!port)
        return B_BAD_PORT_ID;
    alignas(8) unsigned char buffer[Port::kMaxMessageSize];
    int32 got;
    ssize_t size = ReadWithin(*port, &got, buffer, sizeof(buffer), timeout);
    if (size < 0)
        return static_cast<status_t>(size);
    if (got != code || !ReadPayload(buffer, static_cast<size_t>(size), out))
        return B_BAD_DATA;
    return B_OK;
}

}  // namespace

status_t ReadParameterReply(port_id replyPort, bigtime_t timeout, GetValueReply* outReply)
{
    status_t status = ReadRecord(replyPort, REPLY, timeout, outReply);
    // `size` is the sender's claim and is independent of the record's length: a complete record
    // claiming 200 bytes is refused, as its array holds 128.
    if (status == B_OK && outReply->size > kMaxParameterValueSize)
        return B_BAD_DATA;
    return status;
}

status_t ReadSetParameterReply(port_id replyPort, bigtime_t timeout, SetValueReply* outReply)
{
    return ReadRecord(replyPort, CONTROLLABLE_SET_VALUE_REPLY, timeout, outReply);
}

status_t ReadValueChanged(port_id port, bigtime_t timeout, ValueChangedMessage* outChange)
{
    status_t status = ReadRecord(port, CONTROLLABLE_VALUE_CHANGED, timeout, outChange);
    if (status == B_OK && outChange->size > kMaxParameterValueSize)
        return B_BAD_DATA;
    return status;
}

status_t RequestParameterValue(const media_node& node, int32 id, bigtime_t* outLastChange,
                               void* value, size_t* ioSize, bigtime_t timeout)
{
    if (outLastChange == nullptr || value == nullptr || ioSize == nullptr)
        return B_BAD_VALUE;
    std::shared_ptr<Port> replies = Port::Create("parameter reply", 1);
    if (!replies)
        return B_NO_MEMORY;
    // A caller's buffer of 500 bytes asks for 128, since SendGetParameter refuses more.
    size_t capacity = std::min(*ioSize, kMaxParameterValueSize);
    GetValueReply reply;
    status_t status = SendGetParameter(node, id, replies->ID(), capacity);
    if (status == B_OK)
        status = ReadParameterReply(replies->ID(), timeout, &reply);
    if (status != B_OK)
        return status;
    // The exchange worked but the node's own answer is an error. On every failure the caller's
    // outputs stay untouched.
    if (reply.status != B_OK)
        return reply.status;
    std::memcpy(value, reply.value, reply.size);
    *ioSize = reply.size;
    *outLastChange = reply.lastChange;
    return B_OK;
}

}  // namespace platform
