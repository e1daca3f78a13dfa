#pragma once
// The messages that reach a node's control port, with their payloads. Every
// payload is a plain record copied into the port; pointers in them are only
// meaningful within the process that wrote them.

#include <cstring>
#include <type_traits>

#include "kit/MediaDefs.h"

class BBuffer;
class BBufferGroup;

namespace platform {

enum NodeMessage : int32 {
    // The node's own, handled by BMediaNode.
    NODE_START = 0x40000001,
    NODE_STOP,
    NODE_SEEK,
    NODE_SET_RUN_MODE,
    NODE_TIME_WARP,
    NODE_PREROLL,
    NODE_SET_TIME_SOURCE,
    NODE_REQUEST_COMPLETED,
    // Answers REPLY to the port it names once every earlier message is handled.
    NODE_SYNC,
    // Wakes the control loop without doing anything, and ends it.
    LOOPER_WAKE = 0x40000100,
    LOOPER_QUIT,
    // Producer messages, handled by BBufferProducer.
    PRODUCER_LATE_NOTICE = 0x40000200,
    PRODUCER_ENABLE_OUTPUT,
    PRODUCER_SET_BUFFER_GROUP,
    PRODUCER_FORMAT_SUGGESTION,
    PRODUCER_FORMAT_PROPOSAL,
    PRODUCER_PREPARE_TO_CONNECT,
    PRODUCER_CONNECT,
    PRODUCER_DISCONNECT,
    PRODUCER_GET_NEXT_OUTPUT,
    PRODUCER_DISPOSE_OUTPUT_COOKIE,
    PRODUCER_GET_LATENCY,
    // Consumer messages, handled by BBufferConsumer.
    CONSUMER_BUFFER_RECEIVED = 0x40000300,
    CONSUMER_ACCEPT_FORMAT,
    CONSUMER_CONNECTED,
    CONSUMER_DISCONNECTED,
    CONSUMER_GET_LATENCY_FOR,
    CONSUMER_GET_NEXT_INPUT,
    CONSUMER_DISPOSE_INPUT_COOKIE,
    CONSUMER_PRODUCER_DATA_STATUS,
    // Controllable messages, handled by BControllable.
    CONTROLLABLE_GET_VALUE = 0x40000400,
    CONTROLLABLE_SET_VALUE,
    CONTROLLABLE_START_PANEL,
    // Replies, written to the port a request names.
    REPLY = 0x40000f00,
};

struct StartMessage {
    bigtime_t performanceTime;
};

struct StopMessage {
    bigtime_t performanceTime;
    bool immediate;
};

struct SeekMessage {
    bigtime_t mediaTime;
    bigtime_t performanceTime;
};

struct RunModeMessage {
    int32 mode;
};

struct TimeWarpMessage {
    bigtime_t atRealTime;
    bigtime_t toPerformanceTime;
};

struct SyncMessage {
    port_id replyPort;
};

struct ReplyMessage {
    status_t status;
};

struct LateNoticeMessage {
    media_source source;
    bigtime_t howMuch;
    bigtime_t performanceTime;
};

struct EnableOutputMessage {
    media_source source;
    bool enabled;
};

struct BufferReceivedMessage {
    BBuffer* buffer;
    media_destination destination;
};

// Reads a port record back. A record is described by its struct alone: its
// writer copies it whole into the port (write_port with its size) and this
// copies it out, after checking the size, so there is no field list to keep
// in step. Not for anything that leaves the process: the IPC messages have
// their field lists in ipc/IpcProtocol.cpp.
template <typename T>
bool ReadPayload(const void* data, size_t size, T* out)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (data == nullptr || size != sizeof(T))
        return false;
    std::memcpy(out, data, sizeof(T));
    return true;
}

}  // namespace platform
