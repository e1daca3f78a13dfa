#include "kit/BufferProducer.h"

#include <cstring>

#include "kit/Buffer.h"
#include "linux/Connection.h"
#include "linux/ConnectionProtocol.h"
#include "linux/NodeProtocol.h"
#include "linux/Port.h"

BBufferProducer::BBufferProducer(media_type producerType)
    : BMediaNode("called by BBufferProducer")
    , fProducerType(producerType)
{
    AddNodeKind(B_BUFFER_PRODUCER);
}

BBufferProducer::~BBufferProducer() = default;

status_t BBufferProducer::VideoClippingChanged(const media_source&, int16, int16*, int32*)
{
    return B_ERROR;
}

status_t BBufferProducer::GetLatency(bigtime_t* outLatency)
{
    *outLatency = 0;
    return B_OK;
}

status_t BBufferProducer::SetPlayRate(int32, int32)
{
    return B_ERROR;
}

void BBufferProducer::AdditionalBufferRequested(const media_source&, int32, bigtime_t, const void*)
{
}

void BBufferProducer::LatencyChanged(
    const media_source&, const media_destination&, bigtime_t, uint32)
{
}

status_t BBufferProducer::HandleMessage(int32 message, const void* data, size_t size)
{
    using namespace platform;
    switch (message) {
    case PRODUCER_LATE_NOTICE: {
        LateNoticeMessage m;
        if (!ReadPayload(data, size, &m))
            return B_BAD_DATA;
        LateNoticeReceived(m.source, m.howMuch, m.performanceTime);
        return B_OK;
    }
    case PRODUCER_ENABLE_OUTPUT: {
        EnableOutputMessage bare;
        if (ReadPayload(data, size, &bare)) {
            EnableOutput(bare.source, bare.enabled, nullptr);
            return B_OK;
        }
        return ServeRequest<EnableOutputRequest>(data, size, [&](const EnableOutputRequest& r) {
            EnableOutput(r.source, r.enabled, nullptr);
            WriteReply(r.replyPort, StatusReply { B_OK });
        });
    }
    case PRODUCER_SET_BUFFER_GROUP:
        return ServeRequest<SetBufferGroupRequest>(data, size, [&](const SetBufferGroupRequest& r) {
            WriteReply(r.replyPort, StatusReply { SetBufferGroup(r.source, r.group) });
        });
    case PRODUCER_FORMAT_SUGGESTION:
        return ServeRequest<FormatSuggestionRequest>(
            data, size, [&](const FormatSuggestionRequest& r) {
                FormatReply reply { B_OK, media_format() };
                reply.status = FormatSuggestionRequested(r.type, r.quality, &reply.format);
                WriteReply(r.replyPort, reply);
            });
    case PRODUCER_FORMAT_PROPOSAL:
        return ServeRequest<FormatProposalRequest>(data, size, [&](const FormatProposalRequest& r) {
            FormatReply reply { B_OK, r.format };
            reply.status = FormatProposal(r.source, &reply.format);
            WriteReply(r.replyPort, reply);
        });
    case PRODUCER_PREPARE_TO_CONNECT:
        return ServeRequest<PrepareRequest>(data, size, [&](const PrepareRequest& r) {
            PrepareReply reply {};
            reply.format = r.format;
            reply.status = PrepareToConnect(
                r.source, r.destination, &reply.format, &reply.source, reply.name);
            WriteReply(r.replyPort, reply);
        });
    case PRODUCER_CONNECT:
        return ServeRequest<ConnectRequest>(data, size, [&](const ConnectRequest& r) {
            ConnectReply reply { B_OK, {} };
            std::memcpy(reply.name, r.name, sizeof(reply.name));
            Connect(r.verdict, r.source, r.destination, r.format, reply.name);
            WriteReply(r.replyPort, reply);
        });
    case PRODUCER_DISCONNECT:
        return ServeRequest<DisconnectRequest>(data, size, [&](const DisconnectRequest& r) {
            Disconnect(r.source, r.destination);
            // The next connection resolves its consumer's port afresh.
            if (r.destination == fCachedDestination) {
                fCachedPort.reset();
                fCachedDestination = media_destination::null;
            }
            WriteReply(r.replyPort, StatusReply { B_OK });
        });
    case PRODUCER_GET_NEXT_OUTPUT:
        return ServeRequest<CookieRequest>(data, size, [&](const CookieRequest& r) {
            int32 cookie = r.cookie;
            media_output output;
            status_t status = GetNextOutput(&cookie, &output);
            WriteEndpointReply(r.replyPort, status, cookie, output);
        });
    case PRODUCER_DISPOSE_OUTPUT_COOKIE:
        return ServeRequest<CookieRequest>(data, size, [&](const CookieRequest& r) {
            WriteReply(r.replyPort, StatusReply { DisposeOutputCookie(r.cookie) });
        });
    case PRODUCER_GET_LATENCY:
        return ServeRequest<GetLatencyRequest>(data, size, [&](const GetLatencyRequest& r) {
            LatencyReply reply { B_OK, 0, TimeSource()->ID() };
            reply.status = GetLatency(&reply.latency);
            WriteReply(r.replyPort, reply);
        });
    default: return B_ERROR;
    }
}

// The buffer path: after the first send to a destination, no allocation and
// no lock; the message is queued at the consumer's port without waiting.
status_t BBufferProducer::SendBuffer(BBuffer* buffer, const media_destination& destination)
{
    if (buffer == nullptr)
        return B_BAD_VALUE;
    if (destination == media_destination::null)
        return B_MEDIA_BAD_DESTINATION;
    if (!fCachedPort || fCachedDestination != destination || fCachedPort->IsClosed()) {
        // Once per connection: the registry lookup locks.
        fCachedPort = platform::FindPort(destination.port);
        fCachedDestination = destination;
        if (!fCachedPort)
            return B_MEDIA_BAD_DESTINATION;
    }
    buffer->Header()->destination = destination.id;
    platform::BufferReceivedMessage message { buffer, destination };
    return fCachedPort->Write(platform::CONSUMER_BUFFER_RECEIVED, &message, sizeof(message));
}

status_t BBufferProducer::FindLatencyFor(
    const media_destination& destination, bigtime_t* outLatency, media_node_id* outTimeSource)
{
    return platform::FindLatency(destination, outLatency, outTimeSource);
}
