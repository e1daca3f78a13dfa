#pragma once
// The media server's wire protocol over its Unix-domain socket.
//
// Every message is one frame: a 16-byte header, then the payload. All
// integers are little-endian; parameter values and flattened webs are
// carried as opaque bytes.
//
//   0  magic          uint32 kFrameMagic
//   4  version        uint16 kProtocolVersion
//   6  type           uint16 MessageType
//   8  request id     uint32; a reply carries its request's id, a broadcast 0
//  12  payload size   uint32, at most kMaxPayloadSize
//
// A bad magic, an unknown version or an oversized payload is a framing
// error: the stream can no longer be trusted, and the peer closes it. A
// frame whose header is sound but whose payload does not parse is malformed:
// it is skipped whole, answered with an error, and the stream goes on.

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kit/MediaDefs.h"

namespace platform::ipc {

constexpr uint32 kFrameMagic = 0x4d56524f;  // "ORVM" in the byte stream
constexpr uint16 kProtocolVersion = 1;
constexpr size_t kFrameHeaderSize = 16;
// Bounds what one peer can make the other buffer, in bytes.
constexpr size_t kMaxPayloadSize = 64 * 1024;
// Bounds of the variable fields, in bytes.
constexpr size_t kMaxValueSize = 64;
constexpr size_t kMaxNameSize = 255;
constexpr size_t kMaxPathSize = 4096;
// Environment entries one panel request may carry.
constexpr size_t kMaxDisplayEntries = 8;

enum class MessageType : uint16 {
    kStatusReply = 1,
    kListNodes,
    kListNodesReply,
    kGetNode,
    kGetNodeReply,
    kGetParameterWeb,
    kParameterWebReply,
    kGetParameterValue,
    kParameterValueReply,
    kSetParameterValue,
    kWatchNode,
    kUnwatchNode,
    kParameterBroadcast,
    kStartControlPanel,
    kReleaseNode,
    kSetParameterValueReply,
    kGetControlPanel,
    kControlPanelReply,
};

// A parameter value: fixed capacity, so that a broadcast is built without
// allocating.
struct ORVALIN_EXPORT ValueBytes {
    uint32 size = 0;
    uint8 data[kMaxValueSize] = {};

    static ValueBytes From(const void* value, size_t size);
    std::span<const uint8> Bytes() const { return {data, size}; }
    bool operator==(const ValueBytes& other) const;
};

struct NodeInfo {
    media_node node;
    std::string name;
    // The add-on image the node was made from; empty for a node of an
    // application.
    std::string imagePath;
    bool operator==(const NodeInfo&) const = default;
};

// The answer to a request that answers only a status, and the error answer
// to any request. `message` says what went wrong, for a human.
struct StatusReply {
    status_t status = B_OK;
    std::string message;
    bool operator==(const StatusReply&) const = default;
};

struct ListNodesRequest {
    bool operator==(const ListNodesRequest&) const = default;
};
struct ListNodesReply {
    std::vector<NodeInfo> nodes;
    bool operator==(const ListNodesReply&) const = default;
};
struct GetNodeRequest {
    media_node_id node = -1;
    bool operator==(const GetNodeRequest&) const = default;
};
struct GetNodeReply {
    NodeInfo info;
    bool operator==(const GetNodeReply&) const = default;
};
struct GetParameterWebRequest {
    media_node_id node = -1;
    bool operator==(const GetParameterWebRequest&) const = default;
};
struct ParameterWebReply {
    std::vector<uint8> flattened;
    bool operator==(const ParameterWebReply&) const = default;
};
struct GetParameterValueRequest {
    media_node_id node = -1;
    int32 parameter = 0;
    bool operator==(const GetParameterValueRequest&) const = default;
};
struct ParameterValueReply {
    int32 parameter = 0;
    // Performance time of the value's last change, in microseconds.
    bigtime_t lastChange = 0;
    ValueBytes value;
    bool operator==(const ParameterValueReply&) const = default;
};
struct SetParameterValueRequest {
    media_node_id node = -1;
    int32 parameter = 0;
    // Performance time at which the change takes effect, in microseconds;
    // with `relative`, microseconds after the node's own time when it
    // queues the change, so that the client need not know the node's clock.
    bigtime_t when = 0;
    ValueBytes value;
    bool relative = false;
    bool operator==(const SetParameterValueRequest&) const = default;
};
// The answer to a change the node has queued.
struct SetParameterValueReply {
    int32 parameter = 0;
    // Performance time the change is queued for, in microseconds.
    bigtime_t when = 0;
    // The node's performance time when it queued the change: a `when` at or
    // before it is applied at once.
    bigtime_t now = 0;
    bool operator==(const SetParameterValueReply&) const = default;
};
struct WatchNodeRequest {
    media_node_id node = -1;
    bool operator==(const WatchNodeRequest&) const = default;
};
struct UnwatchNodeRequest {
    media_node_id node = -1;
    bool operator==(const UnwatchNodeRequest&) const = default;
};
// Sent unasked to every client watching `node`.
struct ParameterBroadcast {
    media_node_id node = -1;
    int32 parameter = 0;
    bigtime_t when = 0;
    ValueBytes value;
    bool operator==(const ParameterBroadcast&) const = default;
};
// The server launches the panel of the image it loaded the node from; the
// client names the node, and may send the "NAME=value" entries of its
// display variables for the panel to open on (a client of the server's own
// user only). Without them the panel gets the server's. Answered with a
// ControlPanelReply in state kStarting.
struct StartControlPanelRequest {
    media_node_id node = -1;
    std::optional<std::vector<std::string>> display;
    bool operator==(const StartControlPanelRequest&) const = default;
};
// A panel that the server started, as it is now.
struct GetControlPanelRequest {
    int32 panel = 0;
    bool operator==(const GetControlPanelRequest&) const = default;
};
enum class ControlPanelState : uint16 {
    kStarting = 0,  // running, no window yet
    kShown,  // its window was shown
    kFailed,  // it ended, or was ended, without showing a window
    kEnded,  // it ended after showing its window
};
struct ControlPanelReply {
    int32 panel = 0;
    // The panel's process.
    int32 pid = -1;
    ControlPanelState state = ControlPanelState::kStarting;
    // For kFailed, why, for a human; for kEnded, how it ended.
    std::string message;
    bool operator==(const ControlPanelReply&) const = default;
};
struct ReleaseNodeRequest {
    media_node_id node = -1;
    bool operator==(const ReleaseNodeRequest&) const = default;
};

using Message = std::variant<StatusReply, ListNodesRequest, ListNodesReply, GetNodeRequest,
                             GetNodeReply, GetParameterWebRequest, ParameterWebReply,
                             GetParameterValueRequest, ParameterValueReply,
                             SetParameterValueRequest, WatchNodeRequest, UnwatchNodeRequest,
                             ParameterBroadcast, StartControlPanelRequest, ReleaseNodeRequest,
                             SetParameterValueReply, GetControlPanelRequest, ControlPanelReply>;

MessageType TypeOf(const Message& message);
// True for the messages a client sends, false for replies and broadcasts.
bool IsRequest(MessageType type);

// Appends one frame to `out`. Fails with B_BAD_VALUE, leaving `out` as it
// was, when a field is over its bound or the payload over kMaxPayloadSize.
ORVALIN_EXPORT status_t Encode(uint32 requestID, const Message& message, std::vector<uint8>& out);

// Writes the frame of a broadcast into `out` without allocating; answers its
// size, or 0 when `capacity` is too small.
constexpr size_t kMaxBroadcastFrameSize = kFrameHeaderSize + 4 + 4 + 8 + 4 + kMaxValueSize;
ORVALIN_EXPORT size_t EncodeBroadcast(const ParameterBroadcast& broadcast, uint8* out,
                                      size_t capacity);

enum class DecodeStatus {
    kComplete,  // one frame decoded; `consumed` bytes used
    kNeedMore,  // the bytes end inside a frame; nothing consumed
    kFramingError,  // the stream is broken; close it
    kMalformed,  // a sound frame of `consumed` bytes whose payload is bad
};

struct Decoded {
    DecodeStatus status = DecodeStatus::kNeedMore;
    size_t consumed = 0;
    uint32 requestID = 0;
    Message message;
    // What was wrong, for kFramingError and kMalformed.
    std::string error;
};

// Decodes the first frame of `bytes`. Every length is checked against the
// bytes there before it is used.
ORVALIN_EXPORT Decoded DecodeFrame(std::span<const uint8> bytes);

}  // namespace platform::ipc
