// Events and buffers: starting, stopping and producing timed buffers.
//
// Every time on the schedule is derived from the frames accounted for since
// the last start, with one truncation, so no error carries from one buffer to
// the next.

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "ByteOrder.h"
#include "OrvalinNode.h"
#include "kit/Buffer.h"
#include "kit/BufferGroup.h"
#include "kit/FrameTime.h"

namespace {

// A format whose schedule moves: a finite rate of at least one frame per
// second and at least one frame per buffer. Connect refuses any other, so
// this only stops a format set some other way from queueing buffer events
// at one time for ever.
bool SchedulesForward(const media_raw_audio_format& raw, uint32 framesPerBuffer)
{
    return raw.frame_rate >= 1.0f && std::isfinite(raw.frame_rate) && framesPerBuffer > 0;
}

}  // namespace

void OrvalinNode::HandleEvent(const media_timed_event* event, bigtime_t, bool)
{
    switch (event->type) {
    case BTimedEventQueue::B_START:
        HandleStart(event);
        break;
    case BTimedEventQueue::B_STOP:
        HandleStop();
        break;
    case BTimedEventQueue::B_HANDLE_BUFFER:
        HandleBuffer(event);
        break;
    case BTimedEventQueue::B_PARAMETER:
        HandleParameter(event);
        break;
    default:
        break;
    }
}

void OrvalinNode::HandleStart(const media_timed_event* event)
{
    std::printf("Handling B_START event\n");
    if (RunState() == B_STARTED)
        return;
    framesSent = 0;
    startTime = event->event_time;
    EventQueue()->AddEvent(media_timed_event(startTime, BTimedEventQueue::B_HANDLE_BUFFER));
}

void OrvalinNode::HandleStop()
{
    std::printf("Handling B_STOP event\n");
    // Parameter changes still pending stay queued.
    EventQueue()->FlushEvents(0, BTimedEventQueue::B_ALWAYS, true,
                              BTimedEventQueue::B_HANDLE_BUFFER);
}

// The buffer path: allocates nothing, takes no lock but the buffer group's
// wait, and queues the next buffer event whether or not this one got a
// buffer out.
void OrvalinNode::HandleBuffer(const media_timed_event* event)
{
    if (RunState() != B_STARTED || output.destination == media_destination::null)
        return;
    const uint32 frames = FramesPerBuffer();
    if (!SchedulesForward(output.format.u.raw_audio, frames))
        return;
    if (BBuffer* buffer = FillNextBuffer(event->event_time)) {
        if (!outputEnabled || SendBuffer(buffer, output.destination) != B_OK)
            buffer->Recycle();
    }
    framesSent += frames;
    EventQueue()->AddEvent(
        media_timed_event(TimeOfFrame(framesSent), BTimedEventQueue::B_HANDLE_BUFFER));
}

BBuffer* OrvalinNode::FillNextBuffer(bigtime_t eventTime)
{
    const uint32 size = output.format.u.raw_audio.buffer_size;  // bytes
    // A connection whose group could not be made has no buffer to give.
    BBuffer* buffer =
        bufferGroup != nullptr ? bufferGroup->RequestBuffer(size, BufferDuration()) : nullptr;
    if (buffer == nullptr) {
        std::printf("Failed to get buffer. at %" PRId64 "\n", eventTime);
        return nullptr;
    }
    FillBuffer(static_cast<float*>(buffer->Data()));
    // Samples are made in host order; a connection in the other order gets
    // them in its own.
    if (output.format.u.raw_audio.byte_order != B_MEDIA_HOST_ENDIAN)
        SwapFloatBytes(static_cast<float*>(buffer->Data()), size / 4);
    media_header* header = buffer->Header();
    header->type = B_MEDIA_RAW_AUDIO;
    header->size_used = size;
    // framesSent does not count this buffer yet.
    header->start_time = RunMode() == B_RECORDING ? eventTime : TimeOfFrame(framesSent);
    header->time_source = TimeSource()->ID();
    return buffer;
}

uint32 OrvalinNode::FramesPerBuffer() const
{
    const media_raw_audio_format& raw = output.format.u.raw_audio;
    if (raw.channel_count == 0)
        return 0;
    return (raw.buffer_size / 4) / raw.channel_count;
}

bigtime_t OrvalinNode::TimeOfFrame(uint64 frames) const
{
    // Past the range (a time that never comes) it is B_INFINITE_TIMEOUT.
    return platform::TimeOfFrame(startTime, frames, output.format.u.raw_audio.frame_rate);
}
