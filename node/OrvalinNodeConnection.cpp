// Connection: latency, the buffer group, late notices and disconnection.

#include "OrvalinNode.h"

// FIXME: placeholder until the output connection lands.

status_t OrvalinNode::SetBufferGroup(const media_source&, BBufferGroup*)
{
    return B_ERROR;
}

void OrvalinNode::Connect(status_t, const media_source&, const media_destination&,
                          const media_format&, char*)
{
}

void OrvalinNode::Disconnect(const media_source&, const media_destination&) {}

void OrvalinNode::LateNoticeReceived(const media_source&, bigtime_t, bigtime_t) {}

void OrvalinNode::EnableOutput(const media_source&, bool, int32*) {}

void OrvalinNode::AllocateBuffers() {}
