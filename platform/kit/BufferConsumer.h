#pragma once
// The consumer side of a connection: formats accepted, buffers received, and
// late notices sent back to the producer.

#include <memory>

#include "kit/MediaNode.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BBuffer;

namespace platform {
class Port;
struct ConnectionDispatch;
struct ConnectionSequence;
}  // namespace platform

class BBufferConsumer : public virtual BMediaNode {
public:
    ~BBufferConsumer() override;

    media_type ConsumerType() const { return fConsumerType; }

    // Every hook below runs on the node's control thread.

    virtual status_t AcceptFormat(const media_destination& dest, media_format* format) = 0;
    virtual status_t GetNextInput(int32* cookie, media_input* outInput) = 0;
    virtual void DisposeInputCookie(int32 cookie) = 0;
    // Takes ownership of `buffer` until it is recycled.
    virtual void BufferReceived(BBuffer* buffer) = 0;
    virtual void ProducerDataStatus(const media_destination& forWhom, int32 status,
                                    bigtime_t atPerformanceTime) = 0;
    virtual status_t GetLatencyFor(const media_destination& forWhom, bigtime_t* outLatency,
                                   media_node_id* outTimeSource) = 0;
    virtual status_t Connected(const media_source& producer, const media_destination& where,
                               const media_format& withFormat, media_input* outInput) = 0;
    virtual void Disconnected(const media_source& producer, const media_destination& where) = 0;
    virtual status_t FormatChanged(const media_source& producer, const media_destination& consumer,
                                   int32 changeTag, const media_format& format) = 0;

    // Buffer arrivals and consumer requests become the hooks above. B_OK when
    // handled.
    status_t HandleMessage(int32 message, const void* data, size_t size) override;

protected:
    explicit BBufferConsumer(media_type consumerType);

    // Tells the producer behind `whatSource` that its buffers arrive
    // `howMuch` microseconds late; reaches its LateNoticeReceived through the
    // producer's control port. Control thread only; after the first notice
    // to a source it neither allocates nor locks, and it never waits. B_OK
    // once the notice is on its way; else it was dropped (no such producer,
    // or its port is full).
    status_t NotifyLateProducer(const media_source& whatSource, bigtime_t howMuch,
                                bigtime_t performanceTime);

private:
    friend struct platform::ConnectionDispatch;
    friend struct platform::ConnectionSequence;

    media_type fConsumerType;
    // The producer's port for the last source told of lateness.
    media_source fLateSource;
    std::shared_ptr<platform::Port> fLatePort;
};

#pragma GCC visibility pop
