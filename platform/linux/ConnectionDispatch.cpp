/*
 * Turns a message from a node's port into a call of the matching producer or consumer hook, and
 * sends the hook's result to the reply port named in the request. Notices such as late data or a
 * received buffer are read directly and get no answer, while requests go through ServeRequest with
 * a lambda that calls the hook and replies. The replies are the ones Exchange reads in the
 * connection sequence, so the type and number of messages written here must match what is read
 * there. Hooks run on the thread that calls the dispatcher.
 */
#include "linux/ConnectionDispatch.h"

#include <cstring>

#include "kit/BufferConsumer.h"
#include "kit/BufferProducer.h"
#include "kit/TimeSource.h"
#include "linux/ConnectionProtocol.h"
#include "linux/NodeProtocol.h"
#include "linux/Port.h"

namespace platform {

status_t ConnectionDispatch::Producer(BBufferProducer& producer, int32 message, const void* data,
                                      size_t size)
{
    switch (message) {
    case PRODUCER_LATE_NOTICE: {
        LateNoticeMessage m;
        if (!ReadPayload(data, size, &m))
            return B_BAD_DATA;
        producer.LateNoticeReceived(m.source, m.howMuch, m.performanceTime);
        return B_OK;
    }
    case PRODUCER_ENABLE_OUTPUT: {
        // The same code arrives in two forms, a bare notice without a reply port and a request
        // that wants an answer. The bare form is tried first, so the two structs must remain
        // distinguishable to ReadPayload, or a request would be served without its reply.
        EnableOutputMessage bare;
        if (ReadPayload(data, size, &bare)) {
            producer.EnableOutput(bare.source, bare.enabled, nullptr);
            return B_OK;
        }
        return ServeRequest<EnableOutputRequest>(data, size, [&](const EnableOutputRequest& r) {
            producer.EnableOutput(r.source, r.enabled, nullptr);
            WriteReply(r.replyPort, StatusReply{B_OK});
        });
    }
    case PRODUCER_SET_BUFFER_GROUP:
        return ServeRequest<SetBufferGroupRequest>(data, size, [&](const SetBufferGroupRequest& r) {
            // The hook's status must reach the caller unchanged, since it decides who owns the
            // group afterwards.
            WriteReply(r.replyPort, StatusReply{producer.SetBufferGroup(r.source, r.group)});
        });
    case PRODUCER_FORMAT_SUGGESTION:
        return ServeRequest<FormatSuggestionRequest>(
            data, size, [&](const FormatSuggestionRequest& r) {
                FormatReply reply{B_OK, media_format()};
                reply.status = producer.FormatSuggestionRequested(r.type, r.quality, &reply.format);
                WriteReply(r.replyPort, reply);
            });
    case PRODUCER_FORMAT_PROPOSAL:
        return ServeRequest<FormatProposalRequest>(data, size, [&](const FormatProposalRequest& r) {
            // The reply starts with the proposed format and the hook edits it in place, so a hook
            // that changes nothing agrees to it as proposed.
            FormatReply reply{B_OK, r.format};
            reply.status = producer.FormatProposal(r.source, &reply.format);
            WriteReply(r.replyPort, reply);
        });
    case PRODUCER_PREPARE_TO_CONNECT:
        return ServeRequest<PrepareRequest>(data, size, [&](const PrepareRequest& r) {
            // Zeroed first, so the source and name are defined even if the hook refuses without
            // setting them.
            PrepareReply reply{};
            reply.format = r.format;
            reply.status = producer.PrepareToConnect(r.source, r.destination, &reply.format,
                                                     &reply.source, reply.name);
            WriteReply(r.replyPort, reply);
        });
    case PRODUCER_CONNECT:
        return ServeRequest<ConnectRequest>(data, size, [&](const ConnectRequest& r) {
            // The status is fixed at B_OK because Connect gives no result to pass on; the
            // requester checks the producer's output to learn whether the connection was kept. The
            // name is copied since the hook may rewrite it and the request is const.
            ConnectReply reply{B_OK, {}};
            std::memcpy(reply.name, r.name, sizeof(reply.name));
            producer.Connect(r.verdict, r.source, r.destination, r.format, reply.name);
            WriteReply(r.replyPort, reply);
        });
    case PRODUCER_DISCONNECT:
        return ServeRequest<DisconnectRequest>(data, size, [&](const DisconnectRequest& r) {
            // The hook runs while the cached port is still in place, and the reply goes out last,
            // so the requester hears back only after the cache has been cleared.
            producer.Disconnect(r.source, r.destination);
            // The next connection resolves its consumer's port afresh.
            if (r.destination == producer.fCachedDestination) {
                producer.fCachedPort.reset();
                // Cleared together with the port, so that the old destination is not left paired
                // with an empty port.
                producer.fCachedDestination = media_destination::null;
            }
            WriteReply(r.replyPort, StatusReply{B_OK});
        });
    case PRODUCER_GET_NEXT_OUTPUT:
        return ServeRequest<CookieRequest>(data, size, [&](const CookieRequest& r) {
            // A copy that the hook may move on; the new value travels back in the reply and
            // becomes the requester's next cookie.
            int32 cookie = r.cookie;
            media_output output;
            status_t status = producer.GetNextOutput(&cookie, &output);
            WriteEndpointReply(r.replyPort, status, cookie, output);
        });
    case PRODUCER_DISPOSE_OUTPUT_COOKIE:
        return ServeRequest<CookieRequest>(data, size, [&](const CookieRequest& r) {
            WriteReply(r.replyPort, StatusReply{producer.DisposeOutputCookie(r.cookie)});
        });
    case PRODUCER_GET_LATENCY:
        return ServeRequest<GetLatencyRequest>(data, size, [&](const GetLatencyRequest& r) {
            // Latency starts at 0, and the time source is filled in even if the hook then fails;
            // FindLatency's kind of reader looks at the status first.
            LatencyReply reply{B_OK, 0, producer.TimeSource()->ID()};
            reply.status = producer.GetLatency(&reply.latency);
            WriteReply(r.replyPort, reply);
        });
    default:
        return B_ERROR;
    }
}

status_t ConnectionDispatch::Consumer(BBufferConsumer& consumer, int32 message, const void* data,
                                      size_t size)
{
    switch (message) {
    case CONSUMER_BUFFER_RECEIVED: {
        BufferReceivedMessage m;
        // A message without a buffer is rejected here, so the hook is not handed a null pointer.
        if (!ReadPayload(data, size, &m) || m.buffer == nullptr)
            return B_BAD_DATA;
        consumer.BufferReceived(m.buffer);
        return B_OK;
    }
    case CONSUMER_ACCEPT_FORMAT:
        return ServeRequest<AcceptFormatRequest>(data, size, [&](const AcceptFormatRequest& r) {
            FormatReply reply{B_OK, r.format};
            reply.status = consumer.AcceptFormat(r.destination, &reply.format);
            WriteReply(r.replyPort, reply);
        });
    case CONSUMER_CONNECTED:
        return ServeRequest<ConnectedRequest>(data, size, [&](const ConnectedRequest& r) {
            // Filled with the agreed connection beforehand, so the hook need only change what
            // differs, such as the name.
            media_input input;
            input.source = r.source;
            input.destination = r.destination;
            input.format = r.format;
            status_t status = consumer.Connected(r.source, r.destination, r.format, &input);
            // Cookie 0 is a filler, as no enumeration is under way. On B_OK this writes two
            // messages, which ConnectConsumer reads one after the other.
            WriteEndpointReply(r.replyPort, status, 0, input);
        });
    case CONSUMER_DISCONNECTED:
        return ServeRequest<DisconnectRequest>(data, size, [&](const DisconnectRequest& r) {
            consumer.Disconnected(r.source, r.destination);
            WriteReply(r.replyPort, StatusReply{B_OK});
        });
    case CONSUMER_GET_LATENCY_FOR:
        return ServeRequest<GetLatencyForRequest>(data, size, [&](const GetLatencyForRequest& r) {
            // The time source stays -1 unless the hook sets it.
            LatencyReply reply{B_OK, 0, -1};
            reply.status = consumer.GetLatencyFor(r.destination, &reply.latency, &reply.timeSource);
            WriteReply(r.replyPort, reply);
        });
    case CONSUMER_GET_NEXT_INPUT:
        return ServeRequest<CookieRequest>(data, size, [&](const CookieRequest& r) {
            int32 cookie = r.cookie;
            media_input input;
            status_t status = consumer.GetNextInput(&cookie, &input);
            WriteEndpointReply(r.replyPort, status, cookie, input);
        });
    case CONSUMER_DISPOSE_INPUT_COOKIE:
        return ServeRequest<CookieRequest>(data, size, [&](const CookieRequest& r) {
            consumer.DisposeInputCookie(r.cookie);
            // Unlike the producer's counterpart, this hook's result is not used, so B_OK says only
            // that it ran.
            WriteReply(r.replyPort, StatusReply{B_OK});
        });
    case CONSUMER_PRODUCER_DATA_STATUS: {
        DataStatusMessage m;
        if (!ReadPayload(data, size, &m))
            return B_BAD_DATA;
        consumer.ProducerDataStatus(m.destination, m.status, m.performanceTime);
        return B_OK;
    }
    default:
        // No reply is written for an unknown message. For a stepped node the requester then finds
        // its reply port empty and reports that the node does not handle the request.
        return B_ERROR;
    }
}

}  // namespace platform
