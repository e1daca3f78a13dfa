#pragma once
// The connection messages: requests to a producer's or a consumer's control
// port that carry a reply port, and the replies the node writes back there.
// Every request record begins with its reply port, so that even a request
// of the wrong size gets an error reply. A reply is one REPLY message whose
// record begins with the hook's status; a reply that describes an output or
// an input comes in two messages, the description and then its format,
// since the two together exceed one port message.

#include "linux/NodeProtocol.h"
#include "linux/Port.h"

namespace platform {

// Nothing but the status of the hook.
struct StatusReply {
    status_t status;
};

// PRODUCER_FORMAT_SUGGESTION: FormatSuggestionRequested. Reply: FormatReply.
struct FormatSuggestionRequest {
    port_id replyPort;
    media_type type;
    int32 quality;
};

// PRODUCER_FORMAT_PROPOSAL: FormatProposal. Reply: FormatReply.
struct FormatProposalRequest {
    port_id replyPort;
    media_source source;
    media_format format;
};

// CONSUMER_ACCEPT_FORMAT: AcceptFormat. Reply: FormatReply.
struct AcceptFormatRequest {
    port_id replyPort;
    media_destination destination;
    media_format format;
};

// The format as the hook left it, whatever its status.
struct FormatReply {
    status_t status;
    media_format format;
};

// PRODUCER_PREPARE_TO_CONNECT: PrepareToConnect. Reply: PrepareReply.
struct PrepareRequest {
    port_id replyPort;
    media_source source;
    media_destination destination;
    media_format format;
};

struct PrepareReply {
    status_t status;
    media_format format;
    media_source source;
    char name[B_MEDIA_NAME_LENGTH];
};

// PRODUCER_CONNECT: Connect with the consumer's verdict. Reply: ConnectReply,
// whose status is B_OK once the hook has run.
struct ConnectRequest {
    port_id replyPort;
    status_t verdict;  // what the consumer's Connected answered
    media_source source;
    media_destination destination;
    media_format format;
    char name[B_MEDIA_NAME_LENGTH];
};

struct ConnectReply {
    status_t status;
    char name[B_MEDIA_NAME_LENGTH];  // as the producer wrote it
};

// PRODUCER_DISCONNECT and CONSUMER_DISCONNECTED. Reply: StatusReply.
struct DisconnectRequest {
    port_id replyPort;
    media_source source;
    media_destination destination;
};

// PRODUCER_ENABLE_OUTPUT as a request. Reply: StatusReply. (The bare
// EnableOutputMessage of NodeProtocol.h is taken too, without a reply.)
struct EnableOutputRequest {
    port_id replyPort;
    media_source source;
    bool enabled;
};

// PRODUCER_SET_BUFFER_GROUP: SetBufferGroup. Reply: StatusReply. On B_OK the
// producer owns the group; on any other status the sender still does.
struct SetBufferGroupRequest {
    port_id replyPort;
    media_source source;
    BBufferGroup* group;  // may be null: the producer makes its own
};

// PRODUCER_GET_LATENCY: GetLatency. Reply: LatencyReply.
struct GetLatencyRequest {
    port_id replyPort;
};

// CONSUMER_GET_LATENCY_FOR: GetLatencyFor. Reply: LatencyReply.
struct GetLatencyForRequest {
    port_id replyPort;
    media_destination destination;
};

struct LatencyReply {
    status_t status;
    bigtime_t latency;  // microseconds
    media_node_id timeSource;
};

// PRODUCER_GET_NEXT_OUTPUT and CONSUMER_GET_NEXT_INPUT. Reply: an
// EndpointReply, then, when its status is B_OK, a FormatReply.
// PRODUCER_DISPOSE_OUTPUT_COOKIE and CONSUMER_DISPOSE_INPUT_COOKIE use the
// same request. Reply: StatusReply.
struct CookieRequest {
    port_id replyPort;
    int32 cookie;
};

// CONSUMER_CONNECTED: Connected. Reply: an EndpointReply, then, when its
// status is B_OK, a FormatReply with the input's format.
struct ConnectedRequest {
    port_id replyPort;
    media_source source;
    media_destination destination;
    media_format format;
};

// A media_output or media_input but for its format.
struct EndpointReply {
    status_t status;
    int32 cookie;  // the cookie after the call
    media_node node;
    media_source source;
    media_destination destination;
    char name[B_MEDIA_NAME_LENGTH];
    uint32 reserved[4];
};

// CONSUMER_PRODUCER_DATA_STATUS, without a reply.
struct DataStatusMessage {
    media_destination destination;
    int32 status;
    bigtime_t performanceTime;
};

static_assert(sizeof(ConnectRequest) <= Port::kMaxMessageSize &&
                  sizeof(PrepareReply) <= Port::kMaxMessageSize &&
                  sizeof(PrepareRequest) <= Port::kMaxMessageSize &&
                  sizeof(ConnectedRequest) <= Port::kMaxMessageSize &&
                  sizeof(EndpointReply) <= Port::kMaxMessageSize,
              "each record fits one port message");

// Writes `reply` to `port` as a REPLY message; a reply port that is gone is
// not an error of the node's.
template <typename T>
void WriteReply(port_id port, const T& reply)
{
    static_assert(std::is_trivially_copyable_v<T>);
    write_port(port, REPLY, &reply, sizeof(reply));
}

// Answers a request that could not be read with `status`, when at least its
// reply port can be.
void ReplyMalformed(const void* data, size_t size, status_t status = B_BAD_DATA);

// Reads a request of type R and hands it to `serve`: B_OK, or B_BAD_DATA
// after an error reply when the payload is no R.
template <typename R, typename F>
status_t ServeRequest(const void* data, size_t size, F&& serve)
{
    R request;
    if (!ReadPayload(data, size, &request)) {
        ReplyMalformed(data, size);
        return B_BAD_DATA;
    }
    serve(request);
    return B_OK;
}

// The two parts of an endpoint description.
void WriteEndpointReply(port_id port, status_t status, int32 cookie, const media_output& output);
void WriteEndpointReply(port_id port, status_t status, int32 cookie, const media_input& input);

}  // namespace platform
