// Events and buffers: starting, stopping and producing timed buffers.

#include "OrvalinNode.h"

// FIXME: placeholder until tone production lands.

void OrvalinNode::HandleEvent(const media_timed_event* event, bigtime_t, bool)
{
    if (event->type == BTimedEventQueue::B_PARAMETER)
        HandleParameter(event);
}

BBuffer* OrvalinNode::FillNextBuffer(bigtime_t)
{
    return nullptr;
}

uint32 OrvalinNode::FramesPerBuffer() const
{
    return (output.format.u.raw_audio.buffer_size / 4) / output.format.u.raw_audio.channel_count;
}
