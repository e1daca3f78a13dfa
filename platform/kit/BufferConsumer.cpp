#include "kit/BufferConsumer.h"

#include "linux/ConnectionDispatch.h"
#include "linux/ConnectionProtocol.h"
#include "linux/NodeProtocol.h"
#include "linux/Port.h"

// BMediaNode is a virtual base, so the most derived class constructs it and the name given here is
// not used.
BBufferConsumer::BBufferConsumer(media_type consumerType)
    : BMediaNode("called by BBufferConsumer"), fConsumerType(consumerType)
{
    AddNodeKind(B_BUFFER_CONSUMER);
}

BBufferConsumer::~BBufferConsumer() = default;

status_t BBufferConsumer::HandleMessage(int32 message, const void* data, size_t size)
{
    return platform::ConnectionDispatch::Consumer(*this, message, data, size);
}

status_t BBufferConsumer::NotifyLateProducer(const media_source& whatSource, bigtime_t howMuch,
                                             bigtime_t performanceTime)
{
    if (!fLatePort || fLateSource != whatSource || fLatePort->IsClosed()) {
        // Once per producer: the registry lookup locks.
        fLatePort = platform::FindPort(whatSource.port);
        fLateSource = whatSource;
        if (!fLatePort)
            return B_BAD_PORT_ID;
    }
    platform::LateNoticeMessage message{whatSource, howMuch, performanceTime};
    // A full port drops the notice: the caller may send it again with the
    // next late buffer.
    return fLatePort->Write(platform::PRODUCER_LATE_NOTICE, &message, sizeof(message));
}
