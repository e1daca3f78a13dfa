/*
 * Defines the kit's shared null and wildcard constants, and the equality tests for formats and
 * nodes.
 */
#include "kit/MediaDefs.h"

#include <cstring>

const media_raw_audio_format media_raw_audio_format::wildcard = {};
const media_destination media_destination::null(-1, -1);
const media_source media_source::null(-1, -1);
const media_node media_node::null = {};

media_format::media_format() = default;

// Matches field by field and exactly: a wildcard is compared like any other value and does not
// stand for every format.
bool operator==(const media_raw_audio_format& a, const media_raw_audio_format& b)
{
    return a.frame_rate == b.frame_rate && a.channel_count == b.channel_count &&
        a.format == b.format && a.byte_order == b.byte_order && a.buffer_size == b.buffer_size;
}

bool operator==(const media_format& a, const media_format& b)
{
    // The type goes first, since it decides how the union is read below.
    if (a.type != b.type)
        return false;
    if (a.type == B_MEDIA_RAW_AUDIO)
        return a.u.raw_audio == b.u.raw_audio;
    // A format of another type is opaque to the kit: the bytes it was given.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    return std::memcmp(&a.u, &b.u, sizeof(a.u)) == 0;
}

bool operator==(const media_node& a, const media_node& b)
{
    // One node ID with differing ports or kinds compares unequal.
    return a.node == b.node && a.port == b.port && a.kind == b.kind;
}
