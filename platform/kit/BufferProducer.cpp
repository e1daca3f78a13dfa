/*
 * Gives a node the sending end of a media connection. Control messages enter through
 * HandleMessage, and ConnectionDispatch turns them into hook calls; the optional hooks default
 * here to refusing, ignoring or reporting zero latency. Buffers leave through SendBuffer, which
 * keeps the consumer's port and the destination it was found for between sends, so those two
 * members must change together.
 */
#include "kit/BufferProducer.h"

#include "kit/Buffer.h"
#include "linux/Connection.h"
#include "linux/ConnectionDispatch.h"
#include "linux/ConnectionProtocol.h"
#include "linux/NodeProtocol.h"
#include "linux/Port.h"

BBufferProducer::BBufferProducer(media_type producerType)
    : BMediaNode("called by BBufferProducer"), fProducerType(producerType)
{
    // BMediaNode is a virtual base, so a subclass's own initializer for it replaces the one above;
    // this body still runs and adds the kind.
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

void BBufferProducer::LatencyChanged(const media_source&, const media_destination&, bigtime_t,
                                     uint32)
{
}

status_t BBufferProducer::HandleMessage(int32 message, const void* data, size_t size)
{
    return platform::ConnectionDispatch::Producer(*this, message, data, size);
}

// The buffer path: after the first send to a destination, no allocation and
// no lock; the message is queued at the consumer's port without waiting, or
// taken there and then by a consumer that reads its buffers directly.
status_t BBufferProducer::SendBuffer(BBuffer* buffer, const media_destination& destination)
{
    if (buffer == nullptr)
        return B_BAD_VALUE;
    if (destination == media_destination::null)
        return B_MEDIA_BAD_DESTINATION;
    // Both halves of the destination count: going from port 7, id 0 to port 7, id 1 looks the port
    // up again. A failed lookup leaves the pointer null, so the next send retries.
    if (!fCachedPort || fCachedDestination != destination || fCachedPort->IsClosed()) {
        // Once per connection: the registry lookup locks.
        fCachedPort = platform::FindPort(destination.port);
        fCachedDestination = destination;
        if (!fCachedPort)
            return B_MEDIA_BAD_DESTINATION;
    }
    // Set before the write, because a direct consumer may read the header before Write returns.
    buffer->Header()->destination = destination.id;
    platform::BufferReceivedMessage message{buffer, destination};
    status_t status =
        fCachedPort->Write(platform::CONSUMER_BUFFER_RECEIVED, &message, sizeof(message));
    // A failed write is noted too, as false.
    NoteBuffersTakenAtOnce(status == B_OK &&
                           fCachedPort->IsDirect(platform::CONSUMER_BUFFER_RECEIVED));
    return status;
}

status_t BBufferProducer::FindLatencyFor(const media_destination& destination,
                                         bigtime_t* outLatency, media_node_id* outTimeSource)
{
    return platform::FindLatency(destination, outLatency, outTimeSource);
}
