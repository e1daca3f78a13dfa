// Lifecycle: construction, registration, message routing and destruction.

#include "OrvalinNode.h"

#include <cstdio>

#include "kit/BufferGroup.h"

// Builds the node around a preferred format, then fills in its single output once it is
// registered, when its node identity, port and name are read. That preferred format is also what
// the output returns to whenever a connection fails or ends. Incoming messages are offered to the
// base classes in turn.
OrvalinNode::OrvalinNode(BMediaAddOn* owner)
    : BMediaNode("OrvalinNode"), BBufferProducer(B_MEDIA_RAW_AUDIO), BControllable(),
      BMediaEventLooper(B_BEOS_VERSION), addOn(owner)
{
    std::printf("OrvalinNode::OrvalinNode()\n");
    preferredFormat.type = B_MEDIA_RAW_AUDIO;
    preferredFormat.u.raw_audio.frame_rate = 44100.0f;
    preferredFormat.u.raw_audio.channel_count = 2;
    preferredFormat.u.raw_audio.format = media_raw_audio_format::B_AUDIO_FLOAT;
    preferredFormat.u.raw_audio.byte_order = B_MEDIA_LITTLE_ENDIAN;
    // Left open on purpose: this format names no buffer size, so an unconnected output carries a
    // wildcard here.
    preferredFormat.u.raw_audio.buffer_size = media_raw_audio_format::wildcard.buffer_size;
}

OrvalinNode::~OrvalinNode()
{
    std::printf("OrvalinNode::~OrvalinNode()\n");
    // No hook or event runs after this.
    Quit();
    // A node released while still connected gives its group back too.
    delete bufferGroup;
    bufferGroup = nullptr;
}

BMediaAddOn* OrvalinNode::AddOn(int32* internalID) const
{
    std::printf("OrvalinNode::AddOn()\n");
    // Without an add-on the ID is left unwritten, so a caller must test the result before reading
    // it.
    if (addOn == nullptr)
        return nullptr;
    *internalID = 0;
    return addOn;
}

status_t OrvalinNode::HandleMessage(int32 message, const void* data, size_t size)
{
    std::printf("OrvalinNode::HandleMessage()\n");
    // The first B_OK ends the search, so a message reaches HandleBadMessage only after every call
    // here has refused it.
    if (BBufferProducer::HandleMessage(message, data, size) == B_OK ||
        BMediaNode::HandleMessage(message, data, size) == B_OK ||
        BControllable::HandleMessage(message, data, size) == B_OK ||
        BMediaNode::HandleMessage(message, data, size) == B_OK)
        return B_OK;
    BMediaNode::HandleBadMessage(message, data, size);
    return B_ERROR;
}

void OrvalinNode::NodeRegistered()
{
    BMediaEventLooper::NodeRegistered();
    SetParameterWeb(MakeParameterWeb());

    output.node = Node();
    output.source.port = ControlPort();
    // FormatProposal, PrepareToConnect, SetBufferGroup and Disconnect compare against this port
    // and ID pair, so it must stay fixed after registration.
    output.source.id = output.node.port;
    // Null marks the output as free: PrepareToConnect refuses any other value, and HandleBuffer
    // produces nothing while it is null.
    output.destination = media_destination::null;
    output.format = preferredFormat;
    std::snprintf(output.name, sizeof(output.name), "%s", Name());
}
