#include "BufferConsumer.h"

// FIXME: placeholder until the connection machinery lands.

BBufferConsumer::BBufferConsumer(media_type consumerType)
    : BMediaNode("called by BBufferConsumer"), fConsumerType(consumerType)
{
    AddNodeKind(B_BUFFER_CONSUMER);
}

BBufferConsumer::~BBufferConsumer() = default;

status_t BBufferConsumer::HandleMessage(int32, const void*, size_t)
{
    return B_ERROR;
}

void BBufferConsumer::NotifyLateProducer(const media_source&, bigtime_t, bigtime_t) {}
