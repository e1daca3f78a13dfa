/*
 * Produces a 440 Hz sine as a stream of float buffers, timed by events the node queues for itself.
 * A connection takes two steps: PrepareToConnect settles the format and reserves the output, then
 * Connect works out the latency and creates the buffer group. A B_START event resets the frame
 * count and queues the first buffer event; while connected, handling one sends a buffer and queues
 * the next, until B_STOP flushes what is pending. Sample values and buffer times both derive from
 * fFramesSent, and a null fOutput.destination marks the output as free.
 */
#include "SineNode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numbers>

#include "kit/Buffer.h"
#include "kit/BufferGroup.h"
#include "kit/TimeSource.h"

namespace {

constexpr double kToneHz = 440.0;
constexpr float kAmplitude = 0.25f;  // -12 dBFS
// 2048 bytes are 512 floats, or 256 stereo frames: about 5.3 ms at 48,000 frames per second.
constexpr uint32 kDefaultBufferBytes = 2048;

// A float format whose rate, channels and buffer the buffer path can work
// with: at least one frame a buffer, at least 1 Hz.
bool IsWorkable(const media_raw_audio_format& raw)
{
    // The channel count is tested before it divides. The divisions round down, so 4 bytes for two
    // channels give 4 / 4 / 2 = 0 frames and are refused; a buffer of no frames would never
    // advance the stream's time.
    return raw.format == media_raw_audio_format::B_AUDIO_FLOAT && std::isfinite(raw.frame_rate) &&
        raw.frame_rate >= 1.0f && raw.frame_rate < 1e7f && raw.channel_count > 0 &&
        raw.buffer_size / 4 / raw.channel_count > 0 && raw.byte_order == B_MEDIA_HOST_ENDIAN;
}

}  // namespace

SineNode::SineNode(BMediaAddOn* addOn)
    : BMediaNode("SineNode"), BBufferProducer(B_MEDIA_RAW_AUDIO), BMediaEventLooper(B_BEOS_VERSION),
      fAddOn(addOn)
{
    fPreferred.type = B_MEDIA_RAW_AUDIO;
    fPreferred.u.raw_audio.frame_rate = 48000.0f;
    fPreferred.u.raw_audio.channel_count = 2;
    fPreferred.u.raw_audio.format = media_raw_audio_format::B_AUDIO_FLOAT;
    fPreferred.u.raw_audio.byte_order = B_MEDIA_HOST_ENDIAN;
    fPreferred.u.raw_audio.buffer_size = kDefaultBufferBytes;
}

SineNode::~SineNode()
{
    // No hook or event runs after this.
    Quit();
    // SendNextBuffer requests buffers from this group, so it may go only once Quit has returned.
    delete fGroup;
}

BMediaAddOn* SineNode::AddOn(int32* internalID) const
{
    *internalID = 0;
    return fAddOn;
}

status_t SineNode::HandleMessage(int32 message, const void* data, size_t size)
{
    // The node base sees a message only when the producer base did not take it.
    if (BBufferProducer::HandleMessage(message, data, size) == B_OK ||
        BMediaNode::HandleMessage(message, data, size) == B_OK)
        return B_OK;
    BMediaNode::HandleBadMessage(message, data, size);
    return B_ERROR;
}

// The output's addresses are filled in here and not in the constructor, because the node has its
// ID only once it is registered.
void SineNode::NodeRegistered()
{
    BMediaEventLooper::NodeRegistered();
    fOutput.node = Node();
    fOutput.source.port = ControlPort();
    fOutput.source.id = 0;
    fOutput.destination = media_destination::null;
    fOutput.format = fPreferred;
    std::snprintf(fOutput.name, sizeof(fOutput.name), "sine output");
}

status_t SineNode::FormatSuggestionRequested(media_type type, int32, media_format* format)
{
    if (type != B_MEDIA_RAW_AUDIO && type != B_MEDIA_UNKNOWN_TYPE)
        return B_MEDIA_BAD_FORMAT;
    *format = fPreferred;
    return B_OK;
}

status_t SineNode::FormatProposal(const media_source& output, media_format* format)
{
    if (output != fOutput.source)
        return B_MEDIA_BAD_SOURCE;
    // The type is saved first because the format is overwritten even when the answer is
    // B_MEDIA_BAD_FORMAT; the caller then still reads what the node would prefer.
    const media_type proposed = format->type;
    *format = fPreferred;
    return proposed == B_MEDIA_RAW_AUDIO || proposed == B_MEDIA_UNKNOWN_TYPE ? B_OK
                                                                             : B_MEDIA_BAD_FORMAT;
}

status_t SineNode::FormatChangeRequested(const media_source&, const media_destination&,
                                         media_format*, int32*)
{
    return B_ERROR;
}

status_t SineNode::GetNextOutput(int32* cookie, media_output* outOutput)
{
    // The cookie is the index of the next output: 0 yields the single output and becomes 1, which
    // ends the iteration.
    if (*cookie != 0)
        return B_BAD_INDEX;
    *outOutput = fOutput;
    ++*cookie;
    return B_OK;
}

status_t SineNode::DisposeOutputCookie(int32)
{
    return B_OK;
}

status_t SineNode::PrepareToConnect(const media_source& what, const media_destination& where,
                                    media_format* format, media_source* outSource, char* outName)
{
    if (what != fOutput.source)
        return B_MEDIA_BAD_SOURCE;
    if (fOutput.destination != media_destination::null)
        return B_MEDIA_ALREADY_CONNECTED;
    // The consumer's open members take the node's own values.
    media_raw_audio_format raw = format->u.raw_audio;
    // The wildcard's members serve as the "open" markers, compared one by one, so a consumer may
    // fix some values and leave others to the node.
    const media_raw_audio_format& open = media_raw_audio_format::wildcard;
    if (raw.format == open.format)
        raw.format = fPreferred.u.raw_audio.format;
    if (raw.frame_rate == open.frame_rate)
        raw.frame_rate = fPreferred.u.raw_audio.frame_rate;
    if (raw.channel_count == open.channel_count)
        raw.channel_count = fPreferred.u.raw_audio.channel_count;
    if (raw.byte_order == open.byte_order)
        raw.byte_order = fPreferred.u.raw_audio.byte_order;
    if (raw.buffer_size == open.buffer_size)
        raw.buffer_size = kDefaultBufferBytes;
    // Checked after the open members are filled, on a copy, so a refusal leaves both the caller's
    // format and fOutput unchanged.
    if (format->type != B_MEDIA_RAW_AUDIO || !IsWorkable(raw))
        return B_MEDIA_BAD_FORMAT;
    format->u.raw_audio = raw;
    // Reserves the output: a second PrepareToConnect is refused until Release clears this.
    fOutput.destination = where;
    fOutput.format = *format;
    *outSource = fOutput.source;
    std::strncpy(outName, fOutput.name, B_MEDIA_NAME_LENGTH);
    return B_OK;
}

void SineNode::Connect(status_t error, const media_source&, const media_destination& destination,
                       const media_format& format, char* ioName)
{
    // A failed connection must undo the reservation made in PrepareToConnect, or the output would
    // stay taken.
    if (error != B_OK || !IsWorkable(format.u.raw_audio)) {
        Release();
        return;
    }
    fOutput.destination = destination;
    // Must be set before the duration is computed, since FramesPerBuffer and TimeOfFrame read it.
    fOutput.format = format;
    std::strncpy(ioName, fOutput.name, B_MEDIA_NAME_LENGTH);

    bigtime_t downstream = 0;  // microseconds
    media_node_id timeSource;
    FindLatencyFor(destination, &downstream, &timeSource);
    // Subtracting the start time leaves the bare length of one buffer: 256 frames at 48,000 per
    // second give 5333 microseconds. With 20,000 downstream, the event latency is 25,333 and the
    // group gets 20000 / 5333 + 2 = 5 buffers.
    const bigtime_t duration = TimeOfFrame(FramesPerBuffer()) - fStartTime;  // microseconds
    SetBufferDuration(duration);
    SetEventLatency(downstream + duration);
    // Enough buffers to cover the latency, and two more.
    const int32 count = static_cast<int32>(downstream / (duration > 0 ? duration : 1)) + 2;
    delete fGroup;
    fGroup = new (std::nothrow) BBufferGroup(format.u.raw_audio.buffer_size, count);
    // Without a usable group the node returns to the unconnected state, where buffer events send
    // nothing.
    if (fGroup == nullptr || fGroup->InitCheck() != B_OK)
        Release();
}

void SineNode::Release()
{
    fOutput.destination = media_destination::null;
    fOutput.format = fPreferred;
    delete fGroup;
    // Cleared so that a later delete, here or in the destructor, does not free the group twice.
    fGroup = nullptr;
}

status_t SineNode::SetBufferGroup(const media_source& forSource, BBufferGroup* group)
{
    if (forSource != fOutput.source)
        return B_MEDIA_BAD_SOURCE;
    // Returns early because the delete below would destroy the very group being handed in.
    if (group == fGroup)
        return B_OK;
    delete fGroup;
    // The node owns whichever group it holds, given or made; null asks for one of its own in the
    // connected buffer size.
    fGroup = group != nullptr ? group
                              : new (std::nothrow)
                                    BBufferGroup(fOutput.format.u.raw_audio.buffer_size);
    return fGroup != nullptr ? fGroup->InitCheck() : B_NO_MEMORY;
}

void SineNode::Disconnect(const media_source& what, const media_destination& where)
{
    // Both ends must match, so a request naming some other connection leaves the current one
    // alone.
    if (what == fOutput.source && where == fOutput.destination)
        Release();
}

void SineNode::LateNoticeReceived(const media_source&, bigtime_t howMuch, bigtime_t)
{
    // Late buffers are made earlier from now on.
    SetEventLatency(EventLatency() + howMuch);
}

void SineNode::EnableOutput(const media_source&, bool enabled, int32*)
{
    fEnabled = enabled;
}

void SineNode::HandleEvent(const media_timed_event* event, bigtime_t, bool)
{
    switch (event->type) {
    case BTimedEventQueue::B_START:
        // A repeated start must not reset the frame count and clock of a running stream, nor queue
        // a second chain of buffer events.
        if (RunState() == B_STARTED)
            break;
        fStartTime = event->event_time;
        fFramesSent = 0;
        EventQueue()->AddEvent(media_timed_event(fStartTime, BTimedEventQueue::B_HANDLE_BUFFER));
        break;
    case BTimedEventQueue::B_STOP:
        // A buffer event left behind would run beside the chain that the next start begins.
        EventQueue()->FlushEvents(0, BTimedEventQueue::B_ALWAYS, true,
                                  BTimedEventQueue::B_HANDLE_BUFFER);
        break;
    case BTimedEventQueue::B_HANDLE_BUFFER:
        if (RunState() == B_STARTED && fOutput.destination != media_destination::null)
            SendNextBuffer();
        break;
    default:
        break;
    }
}

void SineNode::SendNextBuffer()
{
    const media_raw_audio_format& raw = fOutput.format.u.raw_audio;
    const uint32 frames = FramesPerBuffer();
    BBuffer* buffer =
        fGroup != nullptr ? fGroup->RequestBuffer(raw.buffer_size, BufferDuration()) : nullptr;
    if (buffer != nullptr) {
        // Each sample from its frame number, so that no error adds up.
        auto* data = static_cast<float*>(buffer->Data());
        for (uint32 frame = 0; frame < frames; frame++) {
            const double n = double(fFramesSent + frame);
            // Keeping only the fraction of a period holds the sine's argument within one turn
            // however long the stream runs. At 48,000 frames per second, frame 110 is 1.00833
            // periods in and becomes 0.00833.
            const double periods = std::fmod(n * kToneHz / raw.frame_rate, 1.0);
            const float sample = kAmplitude * float(std::sin(2.0 * std::numbers::pi * periods));
            for (uint32 channel = 0; channel < raw.channel_count; channel++)
                data[frame * raw.channel_count + channel] = sample;
        }
        media_header* header = buffer->Header();
        header->type = B_MEDIA_RAW_AUDIO;
        // Whole frames only, which can be less than the buffer: 2048 bytes of three channels hold
        // 170 frames, or 2040 bytes.
        header->size_used = frames * raw.channel_count * 4;
        header->start_time = TimeOfFrame(fFramesSent);
        header->time_source = TimeSource()->ID();
        // A buffer that was sent belongs to the consumer; one held back or refused goes back to
        // its group here.
        if (!fEnabled || SendBuffer(buffer, fOutput.destination) != B_OK)
            buffer->Recycle();
    }
    // Counted even when no buffer was available or sent, so the stream keeps its place in time and
    // a lost buffer leaves a gap, not a delay.
    fFramesSent += frames;
    EventQueue()->AddEvent(
        media_timed_event(TimeOfFrame(fFramesSent), BTimedEventQueue::B_HANDLE_BUFFER));
}

uint32 SineNode::FramesPerBuffer() const
{
    const media_raw_audio_format& raw = fOutput.format.u.raw_audio;
    return raw.channel_count == 0 ? 0 : raw.buffer_size / 4 / raw.channel_count;
}

// Computed from the total count, so rounding never adds up: at 48,000 per second, 768 frames give
// 16,000 microseconds, where three steps of 5333 would give 15,999.
bigtime_t SineNode::TimeOfFrame(uint64 frames) const
{
    return fStartTime +
        static_cast<bigtime_t>(double(frames) * 1e6 / fOutput.format.u.raw_audio.frame_rate);
}
