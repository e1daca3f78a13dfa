#pragma once
// The producer side of a connection: formats offered, connections made, and
// buffers sent.

#include <memory>

#include "kit/MediaNode.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BBuffer;
class BBufferGroup;

namespace platform {
class Port;
struct ConnectionDispatch;
struct ConnectionSequence;
}  // namespace platform

class BBufferProducer : public virtual BMediaNode {
public:
    ~BBufferProducer() override;

    media_type ProducerType() const { return fProducerType; }

    // Every hook below runs on the node's control thread and may not block
    // beyond the buffer group's wait.

    // Fills `format` with what the producer would offer for `type`.
    virtual status_t FormatSuggestionRequested(media_type type, int32 quality,
                                               media_format* format) = 0;
    // Checks a consumer's proposal; may narrow `format`.
    virtual status_t FormatProposal(const media_source& output, media_format* format) = 0;
    virtual status_t FormatChangeRequested(const media_source& source,
                                           const media_destination& destination,
                                           media_format* ioFormat, int32* _deprecated_) = 0;
    // Enumerates outputs; `cookie` starts at 0.
    virtual status_t GetNextOutput(int32* cookie, media_output* outOutput) = 0;
    virtual status_t DisposeOutputCookie(int32 cookie) = 0;
    // Hands the producer a group to send from (null: make your own).
    virtual status_t SetBufferGroup(const media_source& forSource, BBufferGroup* group) = 0;
    virtual status_t VideoClippingChanged(const media_source& forSource, int16 numShorts,
                                          int16* clipData, int32* _deprecated_);
    virtual status_t GetLatency(bigtime_t* outLatency);
    // Reserves `what` for `where` with the agreed `format`.
    virtual status_t PrepareToConnect(const media_source& what, const media_destination& where,
                                      media_format* format, media_source* outSource,
                                      char* outName) = 0;
    // Completes (status B_OK) or abandons a prepared connection.
    virtual void Connect(status_t error, const media_source& source,
                         const media_destination& destination, const media_format& format,
                         char* ioName) = 0;
    virtual void Disconnect(const media_source& what, const media_destination& where) = 0;
    virtual void LateNoticeReceived(const media_source& what, bigtime_t howMuch,
                                    bigtime_t performanceTime) = 0;
    virtual void EnableOutput(const media_source& what, bool enabled, int32* _deprecated_) = 0;
    virtual status_t SetPlayRate(int32 numer, int32 denom);
    virtual void AdditionalBufferRequested(const media_source& source, int32 prevBuffer,
                                           bigtime_t prevTime, const void* prevTag);
    virtual void LatencyChanged(const media_source& source, const media_destination& destination,
                                bigtime_t newLatency, uint32 flags);

    // Producer messages (late notices, enabling, buffer groups, format and
    // connection requests) become the hooks above. B_OK when handled.
    status_t HandleMessage(int32 message, const void* data, size_t size) override;

protected:
    explicit BBufferProducer(media_type producerType);

    // Hands `buffer` to the consumer behind `destination`. B_OK once the
    // consumer has it; on any other result the caller still owns the buffer.
    // Allocates nothing and takes no lock once the connection is made.
    status_t SendBuffer(BBuffer* buffer, const media_destination& destination);
    // The latency of the consumer behind `destination` and its time source.
    status_t FindLatencyFor(const media_destination& destination, bigtime_t* outLatency,
                            media_node_id* outTimeSource);

private:
    friend struct platform::ConnectionDispatch;
    friend struct platform::ConnectionSequence;

    media_type fProducerType;
    // The consumer's port for the last destination sent to, resolved once per
    // connection so that sending takes no registry lock.
    media_destination fCachedDestination;
    std::shared_ptr<platform::Port> fCachedPort;
};

#pragma GCC visibility pop
