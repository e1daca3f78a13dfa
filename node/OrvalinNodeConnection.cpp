// Connection: latency, the buffer group, late notices and disconnection.
//
// The node's latency is what the consumer reports downstream plus the
// measured time of one real synthesis pass; the buffer group covers that
// latency in whole buffers, plus two.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ConnectionFormat.h"
#include "OrvalinNode.h"
#include "kit/BufferGroup.h"

namespace {

// Buffers for `latency` microseconds at `duration` microseconds a buffer, plus
// two. Without a duration (no connection has set one) only the two.
int32 BufferCountFor(bigtime_t latency, bigtime_t duration)
{
    const int64 whole = duration >= 1 ? static_cast<int32>(latency / duration) : 0;
    return static_cast<int32>(whole + 2);
}

}  // namespace

void OrvalinNode::Connect(status_t error, const media_source&, const media_destination& destination,
                          const media_format& format, char* ioName)
{
    std::printf("OrvalinNode::Connect()\n");
    // Gives the reservation up, as for a connection the consumer refused.
    auto release = [this] {
        output.destination = media_destination::null;
        output.format = preferredFormat;
    };
    if (error != B_OK) {
        release();
        return;
    }
    // A format that never went through PrepareToConnect may still be one
    // the buffer path cannot divide by.
    if (!orvalin::IsWorkableRawAudio(format.u.raw_audio)) {
        std::printf("\tbad raw-audio format\n");
        release();
        return;
    }
    output.destination = destination;
    output.format = format;
    std::strncpy(ioName, output.name, B_MEDIA_NAME_LENGTH);

    media_node_id timeSource;
    FindLatencyFor(output.destination, &downstreamLatency, &timeSource);
    std::printf("\tdownstream latency = %" PRId64 "usec\n", downstreamLatency);

    // Timing pass: one real synthesis into a scratch block, which advances
    // the phase like any buffer. Allocation and release stay outside.
    const uint32 bufferSize = output.format.u.raw_audio.buffer_size;  // bytes
    std::unique_ptr<float[]> block(new (std::nothrow) float[(size_t(bufferSize) + 3) / 4]);
    if (!block) {
        release();
        std::printf("\tconnection failed: out of memory\n");
        return;
    }
    const bigtime_t before = system_time();
    FillBuffer(block.get());
    internalLatency = system_time() - before;
    block.reset();
    std::printf("\tbuffer-filling took %" PRId64 " usec on this machine\n", internalLatency);

    SetEventLatency(downstreamLatency + internalLatency);
    SetBufferDuration(orvalin::BufferDurationOf(output.format.u.raw_audio));
    std::printf("\tbufferlength: %" PRId32 "\n\tframesPerBuffer: %" PRId32 "\n",
                static_cast<int32>(bufferSize), static_cast<int32>(FramesPerBuffer()));

    if (bufferGroup == nullptr) {
        AllocateBuffers();
        if (bufferGroup == nullptr) {
            release();
            std::printf("\tconnection failed: out of memory\n");
        }
    }
}

void OrvalinNode::AllocateBuffers()
{
    std::printf("OrvalinNode::AllocateBuffers\n");
    const uint32 size = output.format.u.raw_audio.buffer_size;  // bytes
    const int32 count = BufferCountFor(downstreamLatency + internalLatency, BufferDuration());
    BBufferGroup* group = new (std::nothrow) BBufferGroup(size, count, B_ANY_ADDRESS, B_FULL_LOCK);
    // A group without its buffers is no group: the buffer path finds none.
    if (group != nullptr && group->InitCheck() != B_OK) {
        delete group;
        group = nullptr;
    }
    bufferGroup = group;
    std::printf("\tlatency = %" PRId64 "usec, buffer duration = %" PRId64 "usec\n",
                downstreamLatency, BufferDuration());
    std::printf("\tcreating group of %" PRId32 " buffers, size = %" PRIu32 "\n", count, size);
}

status_t OrvalinNode::SetBufferGroup(const media_source& forSource, BBufferGroup* group)
{
    std::printf("OrvalinNode::SetBufferGroup()\n");
    if (forSource != output.source)
        return B_MEDIA_BAD_SOURCE;
    if (group == bufferGroup)
        return B_OK;
    delete bufferGroup;
    bufferGroup = nullptr;
    if (group != nullptr) {
        bufferGroup = group;  // the node owns it now
        return B_OK;
    }
    AllocateBuffers();
    return bufferGroup != nullptr ? B_OK : B_NO_MEMORY;
}

void OrvalinNode::Disconnect(const media_source& what, const media_destination& where)
{
    if (where == output.destination && what == output.source) {
        output.destination = media_destination::null;
        output.format = preferredFormat;
        delete bufferGroup;
        bufferGroup = nullptr;
    }
    std::printf("OrvalinNode::Disconnect()\n");
}

void OrvalinNode::LateNoticeReceived(const media_source&, bigtime_t howMuch, bigtime_t)
{
    std::printf("OrvalinNode::LateNoticeReceived()\n");
    switch (RunMode()) {
    case B_RECORDING:
        std::printf("\tdo nothing as in recording mode\n");
        break;
    case B_INCREASE_LATENCY: {
        internalLatency += howMuch;
        const bigtime_t total = downstreamLatency + internalLatency;
        SetEventLatency(total);
        std::printf("\tincreasing latency to %" PRId64 "\n", total);
        break;
    }
    default:
        // The next buffer is stamped one buffer later: that stretch gets none.
        framesSent += FramesPerBuffer();
        std::printf("\tskipping a buffer to try to catch up\n");
        break;
    }
}

void OrvalinNode::EnableOutput(const media_source&, bool enabled, int32*)
{
    std::printf("OrvalinNode::EnableOutput()\n");
    outputEnabled = enabled;
}
