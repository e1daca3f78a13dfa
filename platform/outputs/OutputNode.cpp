#include "outputs/OutputNode.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kit/Buffer.h"
#include "kit/FrameTime.h"
#include "linux/FollowingTimeSource.h"
#include "linux/NodeProtocol.h"

namespace platform {

namespace {

constexpr uint64 kNoLimit = UINT64_MAX;
// The scratch block's size when the connection leaves the buffer size open.
constexpr size_t kDefaultScratchFrames = 4096;

// Adds to a counter that only the thread writing buffers writes and any
// thread reads: a load and a store, where fetch_add would be a locked
// instruction on every buffer.
void Count(std::atomic<uint64>& counter, uint64 amount)
{
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

bool IsWildcardType(media_type type)
{
    return type == B_MEDIA_NO_TYPE || type == B_MEDIA_UNKNOWN_TYPE;
}

// Fills a wildcard field with what is wanted, when something is; true when
// the field then agrees with it.
template <typename T>
bool Settle(T* field, T wanted)
{
    if (wanted == T{})
        return true;
    if (*field == T{})
        *field = wanted;
    return *field == wanted;
}

// The frames that `microseconds` hold at `rate`, truncated; false when they
// are too many to count short of kNoLimit.
bool FramesIn(uint64 microseconds, float rate, uint64* outFrames)
{
    uint64 frames = 0;
    if (!FramesInSpan(microseconds, rate, &frames) || frames == kNoLimit)
        return false;
    *outFrames = frames;
    return true;
}

}  // namespace

void OutputNode::SetDuration(double seconds)
{
    SetDurationMicroseconds(seconds > 0 ? static_cast<uint64>(TimeOfSeconds(seconds)) : 0);
}

OutputNode::OutputNode(AudioSink& sink, const Request& request, const char* name)
    : BMediaNode(name), BBufferConsumer(B_MEDIA_RAW_AUDIO), BMediaEventLooper(), fSink(sink),
      fRequest(request)
{
    AddNodeKind(B_PHYSICAL_OUTPUT);
    std::strncpy(fInput.name, "audio input", sizeof(fInput.name) - 1);
    fEndFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

OutputNode::~OutputNode()
{
    // A producer still connected must not write into a node going away.
    StopReadingDirectly();
    fSink.SetWaits(nullptr);
    Quit();
    if (fEndFD >= 0)
        close(fEndFD);
}

void OutputNode::NoteEnd()
{
    if (fEndFD < 0)
        return;
    uint64 one = 1;
    // Only a full counter refuses the write, and it is readable already.
    [[maybe_unused]] ssize_t written = write(fEndFD, &one, sizeof(one));
}

void OutputNode::TakeMessage(int32 code, const void* data, size_t size)
{
    // Only buffers come this way; read as the consumer's dispatch reads them.
    BufferReceivedMessage message;
    if (ReadPayload(data, size, &message) && message.buffer != nullptr)
        BufferReceived(message.buffer);
}

bool OutputNode::ReadsDirectly() const
{
    Port* port = ControlPortObject();
    return port != nullptr && port->IsDirect(CONSUMER_BUFFER_RECEIVED);
}

void OutputNode::StopReadingDirectly()
{
    if (Port* port = ControlPortObject())
        port->SetDirectReader(CONSUMER_BUFFER_RECEIVED, nullptr);
}

OutputNode::Counters OutputNode::Counts() const
{
    Counters counts;
    counts.frames = fFrames.load(std::memory_order_relaxed);
    counts.buffers = fBuffers.load(std::memory_order_relaxed);
    counts.lateBuffers = fLateBuffers.load(std::memory_order_relaxed);
    counts.gaps = fGaps.load(std::memory_order_relaxed);
    counts.missingFrames = fMissingFrames.load(std::memory_order_relaxed);
    counts.sink = fSink.Losses();
    return counts;
}

std::optional<Error> OutputNode::Failure() const
{
    if (!Failed())
        return std::nullopt;
    return fFailure;
}

void OutputNode::Fail(Error error)
{
    if (Failed())
        return;
    fFailure = std::move(error);
    fFailed.store(true, std::memory_order_release);
    NoteEnd();
}

status_t OutputNode::HandleMessage(int32 message, const void* data, size_t size)
{
    if (BBufferConsumer::HandleMessage(message, data, size) == B_OK ||
        BMediaNode::HandleMessage(message, data, size) == B_OK)
        return B_OK;
    HandleBadMessage(message, data, size);
    return B_ERROR;
}

status_t OutputNode::AcceptFormat(const media_destination& dest, media_format* format)
{
    if (!IsOurs(dest))
        return B_MEDIA_BAD_DESTINATION;
    if (IsWildcardType(format->type))
        format->type = B_MEDIA_RAW_AUDIO;
    if (format->type != B_MEDIA_RAW_AUDIO)
        return B_MEDIA_BAD_FORMAT;
    media_raw_audio_format& raw = format->u.raw_audio;
    bool ok = Settle<uint32>(&raw.format, media_raw_audio_format::B_AUDIO_FLOAT);
    // Either byte order is converted; host order costs nothing.
    if (raw.byte_order == 0)
        raw.byte_order = B_MEDIA_HOST_ENDIAN;
    ok = ok && (raw.byte_order == B_MEDIA_BIG_ENDIAN || raw.byte_order == B_MEDIA_LITTLE_ENDIAN);
    ok = Settle(&raw.frame_rate, fRequest.frameRate) && ok;
    ok = Settle(&raw.channel_count, fRequest.channelCount) && ok;
    ok = Settle(&raw.buffer_size, fRequest.bufferSize) && ok;
    if (fRequest.bufferFrames != 0 && raw.channel_count != 0) {
        uint64 bytes = 0;
        ok = !__builtin_mul_overflow(uint64(fRequest.bufferFrames) * sizeof(float),
                                     raw.channel_count, &bytes) &&
            bytes <= UINT32_MAX && Settle(&raw.buffer_size, static_cast<uint32>(bytes)) && ok;
    }
    return ok ? B_OK : B_MEDIA_BAD_FORMAT;
}

status_t OutputNode::GetNextInput(int32* cookie, media_input* outInput)
{
    if (*cookie != 0)
        return B_BAD_INDEX;
    *outInput = fInput;
    outInput->node = Node();
    outInput->destination = Destination();
    if (!IsConnected()) {
        outInput->format = media_format();
        outInput->format.type = B_MEDIA_RAW_AUDIO;
        AcceptFormat(Destination(), &outInput->format);
    }
    (*cookie)++;
    return B_OK;
}

status_t OutputNode::GetLatencyFor(const media_destination& forWhom, bigtime_t* outLatency,
                                   media_node_id* outTimeSource)
{
    if (!IsOurs(forWhom))
        return B_MEDIA_BAD_DESTINATION;
    // The sink's own latency, and time for this node's thread to be woken
    // and to hand the buffer on, so that a producer working that far ahead
    // is never late on a loaded machine.
    *outLatency = fSink.Latency() + (RunMode() == B_OFFLINE ? 0 : kProcessingLatency);
    *outTimeSource = TimeSource()->ID();
    return B_OK;
}

status_t OutputNode::Connected(const media_source& producer, const media_destination& where,
                               const media_format& withFormat, media_input* outInput)
{
    if (!IsOurs(where))
        return B_MEDIA_BAD_DESTINATION;
    if (IsConnected())
        return B_MEDIA_ALREADY_CONNECTED;
    media_format format = withFormat;
    if (AcceptFormat(where, &format) != B_OK || format.u.raw_audio.frame_rate < 1.0f ||
        format.u.raw_audio.channel_count < 1)
        return B_MEDIA_BAD_FORMAT;

    media_raw_audio_format raw = format.u.raw_audio;
    fFrameBytes = raw.channel_count * sizeof(float);
    fSwap = raw.byte_order != B_MEDIA_HOST_ENDIAN;
    if (fSwap) {
        fScratchFrames =
            raw.buffer_size >= fFrameBytes ? raw.buffer_size / fFrameBytes : kDefaultScratchFrames;
        fScratch = std::make_unique<float[]>(fScratchFrames * raw.channel_count);
    }
    uint64 limit = fDurationFrames != 0 ? fDurationFrames : kNoLimit;
    if (fDurationMicroseconds != 0 && !FramesIn(fDurationMicroseconds, raw.frame_rate, &limit)) {
        Fail(Error{B_BAD_VALUE,
                   "a duration of " +
                       std::to_string(SecondsOfTime(static_cast<double>(fDurationMicroseconds))) +
                       " s is more frames than can be counted at " +
                       std::to_string(raw.frame_rate) + " frames per second"});
        return B_BAD_VALUE;
    }
    // A time that holds no whole frame at this rate is refused as 0 is, and
    // before the sink opens anything.
    if (fDurationMicroseconds != 0 && limit == 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%.6f",
                      SecondsOfTime(static_cast<double>(fDurationMicroseconds)));
        Fail(Error{B_BAD_VALUE,
                   std::string("a duration of ") + seconds + " s is shorter than one frame at " +
                       std::to_string(static_cast<uint64>(raw.frame_rate)) + " frames per second"});
        return B_BAD_VALUE;
    }
    raw.byte_order = B_MEDIA_HOST_ENDIAN;
    if (ErrorOr<void> opened = fSink.Open(raw); opened.IsError()) {
        status_t code = opened.GetError().code;
        Fail(opened.ReleaseError());
        return code < 0 ? code : B_ERROR;
    }
    fFrameLimit = limit;
    // One buffer's duration at most: what the producer's group has room
    // for beyond the latency it had at the connection.
    uint64 bufferFrames = raw.buffer_size / fFrameBytes;
    fLateNotices.Reset(DurationOfFrames(bufferFrames, raw.frame_rate));
    fNextFrame = 0;
    fSeenFirst = false;
    fNextStart = INT64_MIN;
    fFinished.store(fFrameLimit == 0, std::memory_order_release);
    if (fFrameLimit == 0)
        NoteEnd();
    fFrameRate.store(raw.frame_rate, std::memory_order_relaxed);
    // A producer that sends several buffers in a run wakes this node once
    // for them all.
    SetBatchedMessageCode(CONSUMER_BUFFER_RECEIVED);

    // A reader that paces the stream holds the clock while it keeps a
    // write waiting.
    if (fClock != nullptr && fSink.PacedByReader() && RunMode() != B_OFFLINE) {
        fProducerPort = FindPort(producer.port);
        fSink.SetWaits(this);
    }

    fInput.node = Node();
    fInput.source = producer;
    fInput.destination = where;
    fInput.format = format;
    // Last: a buffer read directly finds the connection whole.
    if (fSink.WritesAtOnce()) {
        if (Port* port = ControlPortObject())
            port->SetDirectReader(CONSUMER_BUFFER_RECEIVED, this);
    }
    if (outInput != nullptr)
        *outInput = fInput;
    return B_OK;
}

void OutputNode::Disconnected(const media_source& producer, const media_destination& where)
{
    if (!IsOurs(where) || !IsConnected() || producer != fInput.source)
        return;
    StopReadingDirectly();
    fInput.source = media_source::null;
    SetBatchedMessageCode(0);
    ErrorOr<void> flushed = fSink.Flush();
    ErrorOr<void> closed = fSink.Close();
    // The clock runs on for whoever still reads it.
    fSink.SetWaits(nullptr);
    if (fClock != nullptr)
        fClock->Resume(system_time());
    fProducerPort.reset();
    if (flushed.IsError())
        Fail(flushed.ReleaseError());
    else if (closed.IsError())
        Fail(closed.ReleaseError());
}

void OutputNode::BufferReceived(BBuffer* buffer)
{
    const media_header* header = buffer->Header();
    if (!IsConnected() || Failed() || Finished()) {
        buffer->Recycle();
        return;
    }
    // Offline, nothing is late: the output waits for every buffer.
    if (RunMode() != B_OFFLINE) {
        bigtime_t due = TimeSource()->RealTimeFor(header->start_time, 0);
        bigtime_t now = system_time();
        if (now > due)
            Count(fLateBuffers, 1);
        if (std::optional<bigtime_t> told = fLateNotices.Consider(SaturatingSubtract(now, due))) {
            if (NotifyLateProducer(fInput.source, *told, header->start_time) != B_OK)
                fLateNotices.Undelivered();
        }
    }
    Count(fBuffers, 1);

    size_t used = std::min<size_t>(header->size_used, buffer->SizeAvailable());
    // In 32 bits: a buffer holds at most 4 GiB, and the narrower division is
    // the faster.
    uint64 frames = static_cast<uint32>(used) / fFrameBytes;
    bool first = !fSeenFirst;
    if (first) {
        fFirstStart = header->start_time;
        fSeenFirst = true;
    }
    // A server that has stopped taking audio would keep the write, and with
    // it the producer that is writing, waiting: the buffer is dropped
    // instead, and the next one written counts the gap, as it counts one
    // that the producer could not send. The producer then goes on in time,
    // and the stall delays nothing after it.
    // FIXME: buffers dropped after the last one written are not counted.
    if (fSink.Full(frames)) {
        buffer->Recycle();
        return;
    }
    if (!first && header->start_time > fNextStart) {
        // Only a buffer that starts after the expected frame leaves a gap:
        // the search for its frame is spared on every other.
        NoteGap(FrameAt(header->start_time));
    }
    // The limit counts the stream's frames, the missing ones too, so that a
    // run of --seconds ends on time whatever it lost.
    uint64 room = fFrameLimit > fNextFrame ? fFrameLimit - fNextFrame : 0;
    bool last = frames >= room;
    fNextFrame += frames;
    fNextStart = StartOf(fNextFrame);
    WriteFrames(static_cast<const float*>(buffer->Data()), std::min(frames, room));
    buffer->Recycle();
    FollowSink();
    if (!last)
        return;
    // The run's last frame is written. The sink hears of it now, so that a
    // server holding back a short last piece until told the stream ends
    // plays it without a pause before it; but the wait for it to play out
    // is the disconnection's, so that buffers still sent meanwhile go
    // straight back to their producer, which never finds its group empty.
    if (!Failed())
        fSink.EndOfStream();
    fFinished.store(true, std::memory_order_release);
    NoteEnd();
}

uint64 OutputNode::FrameAt(bigtime_t startTime) const
{
    // The producer stamps each buffer with its first frame's time, truncated
    // to the microsecond: the frame whose time that is.
    return FrameAtTime(fFirstStart, startTime, fFrameRate.load(std::memory_order_relaxed));
}

bigtime_t OutputNode::StartOf(uint64 frame) const
{
    // A time past any real run (or no rate) is INT64_MAX: no buffer is taken
    // to leave a gap before it.
    return TimeOfFrame(fFirstStart, frame, fFrameRate.load(std::memory_order_relaxed));
}

void OutputNode::NoteGap(uint64 frame)
{
    // A buffer that starts on or before the expected frame overlaps what was
    // written; it is written all the same, and nothing is missing.
    if (frame <= fNextFrame)
        return;
    uint64 missing = frame - fNextFrame;
    uint64 room = fFrameLimit > fNextFrame ? fFrameLimit - fNextFrame : 0;
    // Only the part of the gap within the run's duration was lost.
    missing = std::min(missing, room);
    fNextFrame = frame;
    if (missing == 0)
        return;
    Count(fGaps, 1);
    Count(fMissingFrames, missing);
}

void OutputNode::FollowSink()
{
    // A tenth of a second between two questions to the device.
    constexpr bigtime_t kInterval = 100000;
    float rate = fFrameRate.load(std::memory_order_relaxed);
    if (fClock == nullptr || rate <= 0)
        return;
    bigtime_t now = system_time();
    if (now - fPositionAskedAt < kInterval)
        return;
    fPositionAskedAt = now;
    bigtime_t real;
    uint64 played;
    if (!fSink.Position(&real, &played))
        return;
    // The frames of the gaps were never written, so the device never plays
    // them, but the stream's time moved on over them: the frame heard lies
    // that much further into the stream. (A gap within the device's latency
    // of now is counted a moment early.)
    played += fMissingFrames.load(std::memory_order_relaxed);
    bigtime_t heard = SaturatingAdd(fFirstStart, DurationOfFrames(played, rate));
    fClock->Follow(real, heard);
}

void OutputNode::WaitBegins()
{
    fClock->Hold(system_time());
}

void OutputNode::WaitEnds()
{
    fClock->Resume(system_time());
    // A full port has a message for the producer already, and wakes it.
    if (fProducerPort)
        fProducerPort->Write(LOOPER_WAKE, nullptr, 0);
}

void OutputNode::WriteFrames(const float* data, uint64 frames)
{
    // Each peak is noted once the sink has taken the samples, just before
    // they are counted: a write that waits for the device is then not in
    // the peak until it is in the count.
    if (!fSwap) {
        if (ErrorOr<void> written = fSink.Write(data, frames); written.IsError())
            return Fail(written.ReleaseError());
        NotePeak(data, frames * (fFrameBytes / sizeof(float)));
        Count(fFrames, frames);
        return;
    }
    uint32 channels = fFrameBytes / sizeof(float);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    while (frames > 0) {
        uint64 chunk = std::min<uint64>(frames, fScratchFrames);
        size_t samples = chunk * channels;
        for (size_t i = 0; i < samples; i++) {
            uint32 word;
            std::memcpy(&word, bytes + i * sizeof(word), sizeof(word));
            word = __builtin_bswap32(word);
            std::memcpy(&fScratch[i], &word, sizeof(word));
        }
        if (ErrorOr<void> written = fSink.Write(fScratch.get(), chunk); written.IsError())
            return Fail(written.ReleaseError());
        NotePeak(fScratch.get(), samples);
        Count(fFrames, chunk);
        bytes += samples * sizeof(float);
        frames -= chunk;
    }
}

void OutputNode::NotePeak(const float* samples, size_t count)
{
    if (!fMeterPeak)
        return;
    // One pass that the compiler keeps in registers; a NaN compares false
    // and is passed over.
    float peak = 0.0f;
    for (size_t i = 0; i < count; i++) {
        float magnitude = std::fabs(samples[i]);
        peak = magnitude > peak ? magnitude : peak;
    }
    float seen = fPeak.load(std::memory_order_relaxed);
    while (peak > seen && !fPeak.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {}
}

}  // namespace platform
