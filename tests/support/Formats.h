#pragma once
// Connection formats for tests.

#include "kit/MediaDefs.h"

// Raw float audio with every member given.
inline media_format RawFloatFormat(float rate, uint32 channels, uint32 bufferSize,
                                   uint32 byteOrder = B_MEDIA_HOST_ENDIAN)
{
    media_format format;
    format.type = B_MEDIA_RAW_AUDIO;
    format.u.raw_audio.frame_rate = rate;
    format.u.raw_audio.channel_count = channels;
    format.u.raw_audio.format = media_raw_audio_format::B_AUDIO_FLOAT;
    format.u.raw_audio.byte_order = byteOrder;
    format.u.raw_audio.buffer_size = bufferSize;
    return format;
}
