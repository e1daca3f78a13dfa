#include "BufferProducer.h"

// FIXME: placeholder until the connection machinery lands.

BBufferProducer::BBufferProducer(media_type producerType)
    : BMediaNode("called by BBufferProducer"), fProducerType(producerType)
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

void BBufferProducer::LatencyChanged(const media_source&, const media_destination&, bigtime_t,
                                     uint32)
{
}

status_t BBufferProducer::HandleMessage(int32, const void*, size_t)
{
    return B_ERROR;
}

status_t BBufferProducer::SendBuffer(BBuffer*, const media_destination&)
{
    return B_MEDIA_BAD_DESTINATION;
}

status_t BBufferProducer::FindLatencyFor(const media_destination&, bigtime_t* outLatency,
                                         media_node_id* outTimeSource)
{
    return B_MEDIA_BAD_DESTINATION;
}
