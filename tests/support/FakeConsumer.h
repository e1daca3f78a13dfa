#pragma once
// A consumer that keeps a copy of everything it receives, for tests of
// producers. Registered without a control thread: the test pumps it.

#include <memory>
#include <vector>

#include "kit/BufferConsumer.h"
#include "kit/MediaEventLooper.h"

class FakeConsumer : public BBufferConsumer, public BMediaEventLooper {
public:
    struct Received {
        media_header header;
        std::vector<unsigned char> bytes;  // the size_used bytes, as sent
        std::vector<float> samples;  // the same bytes read as host-order floats
    };

    // A registered consumer, stepped on the calling thread.
    static std::unique_ptr<FakeConsumer> Make();
    // A registered consumer with a control thread of its own. Read its
    // fields only after platform::SyncWithNode.
    static std::unique_ptr<FakeConsumer> MakeThreaded();
    ~FakeConsumer() override;

    media_destination Destination() const { return media_destination(ControlPort(), 0); }
    // Handles every waiting message: each buffer is copied, then recycled.
    int32 Pump() { return DispatchPending(); }

    std::vector<Received> received;
    // What GetLatencyFor answers, in microseconds.
    bigtime_t latency = 0;
    // The byte order AcceptFormat asks for (0: it leaves the format alone).
    uint32 acceptByteOrder = 0;
    // What AcceptFormat and Connected answer.
    status_t acceptStatus = B_OK;
    status_t connectedStatus = B_OK;
    media_format connectedFormat;
    media_source connectedSource;
    int32 disconnects = 0;

    BMediaAddOn* AddOn(int32* internalID) const override { return nullptr; }
    status_t HandleMessage(int32 message, const void* data, size_t size) override;

    status_t AcceptFormat(const media_destination& dest, media_format* format) override;
    status_t GetNextInput(int32* cookie, media_input* outInput) override;
    void DisposeInputCookie(int32 cookie) override {}
    void BufferReceived(BBuffer* buffer) override;
    void ProducerDataStatus(const media_destination&, int32, bigtime_t) override {}
    status_t GetLatencyFor(const media_destination& forWhom, bigtime_t* outLatency,
                           media_node_id* outTimeSource) override;
    status_t Connected(const media_source& producer, const media_destination& where,
                       const media_format& withFormat, media_input* outInput) override;
    void Disconnected(const media_source& producer, const media_destination& where) override;
    status_t FormatChanged(const media_source&, const media_destination&, int32,
                           const media_format&) override
    {
        return B_ERROR;
    }

    // Sends a late notice to the producer behind `source`, as a real output
    // does for a buffer that came late.
    void SendLateNotice(const media_source& source, bigtime_t howMuch, bigtime_t when)
    {
        NotifyLateProducer(source, howMuch, when);
    }
    // The same, sent from the consumer's own control thread: queues a request
    // at its port, handled at the next Pump or by its thread.
    status_t PostLateNotice(const media_source& source, bigtime_t howMuch, bigtime_t when);

protected:
    void HandleEvent(const media_timed_event*, bigtime_t, bool) override {}

private:
    FakeConsumer();
};
