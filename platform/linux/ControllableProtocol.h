#pragma once
// The controllable messages: reading and setting a parameter's value through
// a node's control port, and the records that watchers of a node receive
// when one of its values changes. Every record is fixed-size and trivially
// copyable, so it fits one port message and can later cross a process.

#include "kit/SupportDefs.h"
#include "linux/NodeProtocol.h"
#include "linux/Port.h"

namespace platform {

// The most value bytes one message carries.
constexpr size_t kMaxParameterValueSize = 128;
// The most watcher ports one node sends its value records to.
constexpr int32 kMaxParameterWatchers = 16;
// The most changes a node keeps waiting for a later time: past it, a change
// for later is refused (B_BUSY) until one falls due, and a change due now
// always finds room in the node's event queue.
constexpr int32 kMaxPendingChanges = 256;
// How far past the node's performance time a change may be put off, in
// microseconds (a day); a later one, which might never fall due, is
// refused (B_BAD_VALUE).
constexpr bigtime_t kChangeHorizon = 86400LL * 1000000;

enum ControllableMessage : int32 {
    // Asks the node to send its watcher records to a port, or to stop.
    CONTROLLABLE_WATCH = CONTROLLABLE_GET_VALUE + 0x10,
    CONTROLLABLE_UNWATCH,
    // Written to a watcher's port for every broadcast value.
    CONTROLLABLE_VALUE_CHANGED = CONTROLLABLE_GET_VALUE + 0x80,
    // The answer to a CONTROLLABLE_SET_VALUE that names a reply port.
    CONTROLLABLE_SET_VALUE_REPLY,
};

// Flags of a SetValueMessage.
enum : uint32 {
    // `when` counts microseconds from the node's performance time at the
    // moment it takes the change, not from 0.
    SET_VALUE_RELATIVE = 1,
};

// CONTROLLABLE_SET_VALUE: becomes SetParameterValue(id, when, value, size).
struct SetValueMessage {
    bigtime_t when;  // performance time at which the change is to happen
    int32 id;
    uint32 size;  // bytes of `value` in use, at most kMaxParameterValueSize
    uint8 value[kMaxParameterValueSize];
    uint32 flags;
    // Where the SetValueReply goes; -1 for none.
    port_id replyPort;
    int32 cookie;  // echoed in the reply, to match it with the request
};

// CONTROLLABLE_SET_VALUE_REPLY: what became of the change.
struct SetValueReply {
    // B_OK once the change is queued; B_NO_MEMORY when the node's event
    // queue had no room for it, B_BUSY when kMaxPendingChanges wait for a
    // later time already, B_BAD_VALUE when it lies past kChangeHorizon; in
    // each, nothing was queued.
    status_t status;
    int32 id;
    int32 cookie;
    bigtime_t when;  // performance time the change was asked for
    bigtime_t now;  // the node's performance time when it took the change
};

// CONTROLLABLE_GET_VALUE: becomes GetParameterValue with a buffer of
// `capacity` bytes; the answer goes to `replyPort` as a REPLY carrying a
// GetValueReply.
struct GetValueRequest {
    port_id replyPort;
    int32 id;
    uint32 capacity;  // at most kMaxParameterValueSize
    int32 cookie;  // echoed in the reply, to match it with the request
};

struct GetValueReply {
    status_t status;  // what GetParameterValue answered
    int32 id;
    int32 cookie;
    uint32 size;  // bytes of `value` in use; 0 unless status is B_OK
    bigtime_t lastChange;
    uint8 value[kMaxParameterValueSize];
};

// CONTROLLABLE_WATCH and CONTROLLABLE_UNWATCH.
struct WatchMessage {
    port_id port;
};

// CONTROLLABLE_VALUE_CHANGED, written to every watcher's port.
struct ValueChangedMessage {
    media_node_id node;
    int32 id;
    bigtime_t when;  // performance time of the change
    uint32 size;  // bytes of `value` in use
    uint8 value[kMaxParameterValueSize];
};

static_assert(sizeof(SetValueMessage) <= Port::kMaxMessageSize &&
                  sizeof(SetValueReply) <= Port::kMaxMessageSize &&
                  sizeof(GetValueReply) <= Port::kMaxMessageSize &&
                  sizeof(ValueChangedMessage) <= Port::kMaxMessageSize,
              "each record fits one port message");

// Client calls. Each writes one message to the node's control port without
// waiting for the node; B_BAD_VALUE for a value over kMaxParameterValueSize.

// A set answers a SetValueReply with `cookie` at `replyPort` once the node
// has taken the change; with -1 it answers nothing. `flags` are those of
// SetValueMessage.
ORVALIN_EXPORT status_t SendSetParameter(const media_node& node, int32 id, bigtime_t when,
                                         const void* value, size_t size, port_id replyPort = -1,
                                         int32 cookie = 0, uint32 flags = 0);
ORVALIN_EXPORT status_t SendGetParameter(const media_node& node, int32 id, port_id replyPort,
                                         size_t capacity = kMaxParameterValueSize,
                                         int32 cookie = 0);
// Registers `port` for the node's value records; a node keeps at most
// kMaxParameterWatchers ports and ignores a port it already has.
ORVALIN_EXPORT status_t WatchParameters(const media_node& node, port_id port);
ORVALIN_EXPORT status_t UnwatchParameters(const media_node& node, port_id port);

// Timeouts below are microseconds of the monotonic clock, whatever clock the
// nodes run on: 0 takes only what already waits, B_INFINITE_TIMEOUT waits
// without limit.

// Reads the reply to a SendGetParameter from `replyPort`, waiting at most
// `timeout`. B_TIMED_OUT when none came, B_BAD_DATA for a message that is no
// such reply.
ORVALIN_EXPORT status_t ReadParameterReply(port_id replyPort, bigtime_t timeout,
                                           GetValueReply* outReply);

// Sends the request and waits for its answer on a port of its own: the value
// and its last change time, as GetParameterValue gives them. The node must
// be run by its control thread meanwhile. B_TIMED_OUT after `timeout`.
ORVALIN_EXPORT status_t RequestParameterValue(const media_node& node, int32 id,
                                              bigtime_t* outLastChange, void* value, size_t* ioSize,
                                              bigtime_t timeout = B_INFINITE_TIMEOUT);

// Reads the answer to a SendSetParameter from `replyPort`, as
// ReadParameterReply does.
ORVALIN_EXPORT status_t ReadSetParameterReply(port_id replyPort, bigtime_t timeout,
                                              SetValueReply* outReply);

// Reads one watcher record from `port`, waiting at most `timeout`.
ORVALIN_EXPORT status_t ReadValueChanged(port_id port, bigtime_t timeout,
                                         ValueChangedMessage* outChange);

}  // namespace platform
