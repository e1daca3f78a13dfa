#include "kit/BufferConsumer.h"

#include "linux/ConnectionProtocol.h"
#include "linux/NodeProtocol.h"
#include "linux/Port.h"

BBufferConsumer::BBufferConsumer(media_type consumerType)
    : BMediaNode("called by BBufferConsumer")
    , fConsumerType(consumerType)
{
    AddNodeKind(B_BUFFER_CONSUMER);
}

BBufferConsumer::~BBufferConsumer() = default;

status_t BBufferConsumer::HandleMessage(int32 message, const void* data, size_t size)
{
    using namespace platform;
    switch (message) {
    case CONSUMER_BUFFER_RECEIVED: {
        BufferReceivedMessage m;
        if (!ReadPayload(data, size, &m) || m.buffer == nullptr)
            return B_BAD_DATA;
        BufferReceived(m.buffer);
        return B_OK;
    }
    case CONSUMER_ACCEPT_FORMAT:
        return ServeRequest<AcceptFormatRequest>(data, size, [&](const AcceptFormatRequest& r) {
            FormatReply reply { B_OK, r.format };
            reply.status = AcceptFormat(r.destination, &reply.format);
            WriteReply(r.replyPort, reply);
        });
    case CONSUMER_CONNECTED:
        return ServeRequest<ConnectedRequest>(data, size, [&](const ConnectedRequest& r) {
            media_input input;
            input.source = r.source;
            input.destination = r.destination;
            input.format = r.format;
            status_t status = Connected(r.source, r.destination, r.format, &input);
            WriteEndpointReply(r.replyPort, status, 0, input);
        });
    case CONSUMER_DISCONNECTED:
        return ServeRequest<DisconnectRequest>(data, size, [&](const DisconnectRequest& r) {
            Disconnected(r.source, r.destination);
            WriteReply(r.replyPort, StatusReply { B_OK });
        });
    case CONSUMER_GET_LATENCY_FOR:
        return ServeRequest<GetLatencyForRequest>(data, size, [&](const GetLatencyForRequest& r) {
            LatencyReply reply { B_OK, 0, -1 };
            reply.status = GetLatencyFor(r.destination, &reply.latency, &reply.timeSource);
            WriteReply(r.replyPort, reply);
        });
    case CONSUMER_GET_NEXT_INPUT:
        return ServeRequest<CookieRequest>(data, size, [&](const CookieRequest& r) {
            int32 cookie = r.cookie;
            media_input input;
            status_t status = GetNextInput(&cookie, &input);
            WriteEndpointReply(r.replyPort, status, cookie, input);
        });
    case CONSUMER_DISPOSE_INPUT_COOKIE:
        return ServeRequest<CookieRequest>(data, size, [&](const CookieRequest& r) {
            DisposeInputCookie(r.cookie);
            WriteReply(r.replyPort, StatusReply { B_OK });
        });
    case CONSUMER_PRODUCER_DATA_STATUS: {
        DataStatusMessage m;
        if (!ReadPayload(data, size, &m))
            return B_BAD_DATA;
        ProducerDataStatus(m.destination, m.status, m.performanceTime);
        return B_OK;
    }
    default: return B_ERROR;
    }
}

void BBufferConsumer::NotifyLateProducer(
    const media_source& whatSource, bigtime_t howMuch, bigtime_t performanceTime)
{
    if (!fLatePort || fLateSource != whatSource || fLatePort->IsClosed()) {
        // Once per producer: the registry lookup locks.
        fLatePort = platform::FindPort(whatSource.port);
        fLateSource = whatSource;
        if (!fLatePort)
            return;
    }
    platform::LateNoticeMessage message { whatSource, howMuch, performanceTime };
    // A full port drops the notice: the next late buffer sends another.
    fLatePort->Write(platform::PRODUCER_LATE_NOTICE, &message, sizeof(message));
}
