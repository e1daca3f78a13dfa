/*
 * Plays the receiving end of a media connection and records what reaches it. Messages arrive at
 * the control port and go through HandleMessage, which serves the fake's own request first and
 * leaves the rest to the two base classes; these call the hooks that store the connection and copy
 * the buffers. The public status fields steer the answers, so a test sets them before the producer
 * asks.
 */
#include "FakeConsumer.h"

#include <cstring>

#include "kit/Buffer.h"
#include "linux/NodeProtocol.h"
#include "linux/NodeRegistry.h"
#include "linux/Port.h"

namespace {
// Asks the fake to send a late notice itself; carries a LateNoticeMessage.
constexpr int32 kPostLateNotice = 0x4000f001;
}  // namespace

FakeConsumer::FakeConsumer()
    : BMediaNode("FakeConsumer"), BBufferConsumer(B_MEDIA_RAW_AUDIO), BMediaEventLooper()
{
}

FakeConsumer::~FakeConsumer()
{
    // Called here, while this class's fields and overrides still exist; the base destructors run
    // after they are gone.
    Quit();
}

std::unique_ptr<FakeConsumer> FakeConsumer::Make()
{
    std::unique_ptr<FakeConsumer> consumer(new FakeConsumer);
    platform::NodeRegistry::Register(consumer.get(), {.stepped = true});
    return consumer;
}

std::unique_ptr<FakeConsumer> FakeConsumer::MakeThreaded()
{
    std::unique_ptr<FakeConsumer> consumer(new FakeConsumer);
    platform::NodeRegistry::Register(consumer.get());
    return consumer;
}

status_t FakeConsumer::PostLateNotice(const media_source& source, bigtime_t howMuch, bigtime_t when)
{
    platform::LateNoticeMessage m{source, howMuch, when};
    // The struct is copied into the port as raw bytes, so the local may go out of scope before the
    // message is handled.
    return write_port(ControlPort(), kPostLateNotice, &m, sizeof(m));
}

status_t FakeConsumer::HandleMessage(int32 message, const void* data, size_t size)
{
    platform::LateNoticeMessage late;
    // A request whose payload does not read as a LateNoticeMessage falls through to the handlers
    // below.
    if (message == kPostLateNotice && platform::ReadPayload(data, size, &late)) {
        NotifyLateProducer(late.source, late.howMuch, late.performanceTime);
        return B_OK;
    }
    // The second base class is asked when the first declines; a message is bad once both have.
    if (BBufferConsumer::HandleMessage(message, data, size) == B_OK ||
        BMediaNode::HandleMessage(message, data, size) == B_OK)
        return B_OK;
    HandleBadMessage(message, data, size);
    return B_ERROR;
}

status_t FakeConsumer::AcceptFormat(const media_destination&, media_format* format)
{
    if (acceptStatus == B_OK && acceptByteOrder != 0)
        format->u.raw_audio.byte_order = acceptByteOrder;
    return acceptStatus;
}

status_t FakeConsumer::GetNextInput(int32* cookie, media_input* outInput)
{
    // There is one input: cookie 0 yields it and becomes 1, and the next call ends the walk.
    if (*cookie != 0)
        return B_BAD_INDEX;
    outInput->node = Node();
    outInput->destination = Destination();
    outInput->source = connectedSource;
    outInput->format = connectedFormat;
    std::strcpy(outInput->name, "FakeConsumer input");
    (*cookie)++;
    return B_OK;
}

void FakeConsumer::BufferReceived(BBuffer* buffer)
{
    Received copy;
    copy.header = *buffer->Header();
    // The smaller of the two sizes keeps the copy inside the buffer when the header claims more
    // than it holds.
    size_t used = std::min<size_t>(buffer->Header()->size_used, buffer->SizeAvailable());
    auto* data = static_cast<unsigned char*>(buffer->Data());
    copy.bytes.assign(data, data + used);
    // The division drops a partial sample: 10 bytes give 2 floats, while the byte copy keeps all
    // 10.
    copy.samples.resize(used / sizeof(float));
    std::memcpy(copy.samples.data(), data, copy.samples.size() * sizeof(float));
    received.push_back(std::move(copy));
    // Recycled last, because the buffer's memory may be reused from here on.
    buffer->Recycle();
}

status_t FakeConsumer::GetLatencyFor(const media_destination&, bigtime_t* outLatency,
                                     media_node_id* outTimeSource)
{
    *outLatency = latency;
    *outTimeSource = TimeSource()->ID();
    return B_OK;
}

status_t FakeConsumer::Connected(const media_source& producer, const media_destination&,
                                 const media_format& withFormat, media_input* outInput)
{
    // A refusal leaves the stored source and format as they were.
    if (connectedStatus != B_OK)
        return connectedStatus;
    connectedSource = producer;
    connectedFormat = withFormat;
    if (outInput != nullptr) {
        int32 cookie = 0;
        // Reads the two fields just stored, so it has to come after them.
        GetNextInput(&cookie, outInput);
    }
    return B_OK;
}

void FakeConsumer::Disconnected(const media_source&, const media_destination&)
{
    connectedSource = media_source::null;
    disconnects++;
}
