#include "BufferConsumer.h"

#include "NodeProtocol.h"

// FIXME: placeholder until the connection machinery lands.

BBufferConsumer::BBufferConsumer(media_type consumerType)
    : BMediaNode("called by BBufferConsumer"), fConsumerType(consumerType)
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
    default:
        return B_ERROR;
    }
}

void BBufferConsumer::NotifyLateProducer(const media_source&, bigtime_t, bigtime_t) {}
