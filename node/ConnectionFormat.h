#pragma once
// The arithmetic of a raw-audio connection format, shared by negotiation and
// connection: completing its open members and telling whether the buffer
// path can work with it.

#include <cmath>

#include "kit/FrameTime.h"
#include "kit/MediaDefs.h"

namespace orvalin {

// Microseconds of one buffer: frames per buffer times 10^6 over the frame
// rate truncated to an integer first. The format must be workable.
inline bigtime_t BufferDurationOf(const media_raw_audio_format& raw)
{
    const uint64 frames = (raw.buffer_size / 4) / raw.channel_count;
    return platform::DurationOfFrames(frames, std::trunc(raw.frame_rate));
}

// True when the buffer path can work with the format: a finite rate of at
// least one frame per second, a known byte order, at least one whole frame
// per buffer, and a buffer duration of at least 1 microsecond.
inline bool IsWorkableRawAudio(const media_raw_audio_format& raw)
{
    if (!std::isfinite(raw.frame_rate) || !(raw.frame_rate >= 1.0f))
        return false;
    if (raw.byte_order != B_MEDIA_BIG_ENDIAN && raw.byte_order != B_MEDIA_LITTLE_ENDIAN)
        return false;
    if (raw.channel_count == 0 || uint64(raw.buffer_size) < uint64(4) * raw.channel_count)
        return false;
    // From 10^15 frames per second on, no buffer of 32-bit size lasts 1
    // microsecond; far beyond, the rate would not fit the 64-bit truncation.
    if (raw.frame_rate >= 1e15f)
        return false;
    return BufferDurationOf(raw) >= 1;
}

// Fills the open members of a float raw-audio format: the frame rate and the
// channel count from `preferred`, 2048 bytes of buffer, and the host's byte
// order, which is the order the node writes its samples in.
inline void CompleteWildcards(media_raw_audio_format& raw, const media_raw_audio_format& preferred)
{
    const media_raw_audio_format& open = media_raw_audio_format::wildcard;
    if (raw.frame_rate == open.frame_rate)
        raw.frame_rate = preferred.frame_rate;
    if (raw.channel_count == open.channel_count)
        raw.channel_count = preferred.channel_count;
    if (raw.buffer_size == open.buffer_size)
        raw.buffer_size = 2048;
    if (raw.byte_order == open.byte_order)
        raw.byte_order = B_MEDIA_HOST_ENDIAN;
}

}  // namespace orvalin
