/*
 * Defines the plain value records that describe a media connection from both ends. A format says
 * what the data is, a source and a destination say where it leaves and arrives, and media_output
 * and media_input join these with a node and a name. Once connected, a media_header accompanies
 * each buffer. Defaults mark fields as unset: -1 for ports and IDs of endpoints and nodes, zero
 * for open audio format fields.
 */
#pragma once
// Records and constants of the media kit shared by nodes, add-ons and the
// services that host them.

#include "kit/SupportDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

constexpr size_t B_MEDIA_NAME_LENGTH = 64;
using media_node_id = int32;
using media_addon_id = int32;

enum media_type : int32 {
    // The default of a fresh media_format, kept apart from the unknown type at 0.
    B_MEDIA_NO_TYPE = -1,
    B_MEDIA_UNKNOWN_TYPE = 0,
    B_MEDIA_RAW_AUDIO = 1,
    // Values count up from here, 2 for raw video to 11 for encoded video, so inserting one in the
    // middle would renumber those after it.
    B_MEDIA_RAW_VIDEO,
    B_MEDIA_VBL,
    B_MEDIA_TIMECODE,
    B_MEDIA_MIDI,
    B_MEDIA_TEXT,
    B_MEDIA_HTML,
    B_MEDIA_MULTISTREAM,
    B_MEDIA_PARAMETERS,
    B_MEDIA_ENCODED_AUDIO,
    B_MEDIA_ENCODED_VIDEO,
};

// Single bits that combine: a controllable producer is 0x1 | 0x8 = 0x9. media_node::kind has only
// 32 bits, so a kind above bit 31 would be lost there.
enum node_kind : uint64 {
    B_BUFFER_PRODUCER = 0x1,
    B_BUFFER_CONSUMER = 0x2,
    B_TIME_SOURCE = 0x4,
    B_CONTROLLABLE = 0x8,
    B_FILE_INTERFACE = 0x10,
    B_ENTITY_INTERFACE = 0x20,
    B_PHYSICAL_INPUT = 0x10000,
    B_PHYSICAL_OUTPUT = 0x20000,
    B_SYSTEM_MIXER = 0x40000,
};

enum { B_MEDIA_BIG_ENDIAN = 1, B_MEDIA_LITTLE_ENDIAN = 2 };
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint32 B_MEDIA_HOST_ENDIAN = B_MEDIA_LITTLE_ENDIAN;
#else
constexpr uint32 B_MEDIA_HOST_ENDIAN = B_MEDIA_BIG_ENDIAN;
#endif

struct media_raw_audio_format {
    // The low four bits give the bytes per sample: B_AUDIO_FLOAT & B_AUDIO_SIZE_MASK is 0x24 & 0xf
    // = 4. The higher bits tell apart formats of equal size, such as float and int. Stereo float
    // thus takes 8 bytes a frame, and a 4096-byte buffer holds 512 frames.
    enum : uint32 {
        B_AUDIO_UCHAR = 0x11,
        B_AUDIO_CHAR = 0x1,
        B_AUDIO_SHORT = 0x2,
        B_AUDIO_INT = 0x4,
        B_AUDIO_FLOAT = 0x24,
        B_AUDIO_SIZE_MASK = 0xf,
    };

    float frame_rate = 0.0f;  // frames per second
    uint32 channel_count = 0;
    uint32 format = 0;
    uint32 byte_order = 0;
    uint32 buffer_size = 0;  // bytes

    // Every field open: zero is the wildcard of each.
    static const media_raw_audio_format wildcard;
};

struct media_format {
    media_type type = B_MEDIA_NO_TYPE;
    type_code user_data_type = 0;
    uchar user_data[48] = {};
    uint32 require_flags = 0;
    uint32 deny_flags = 0;
    // The byte array fixes the union at 96 bytes, whichever member is in use.
    union Members {
        media_raw_audio_format raw_audio;
        uchar _reserved_[96];
        // Needed because raw_audio has default initializers, which would otherwise delete the
        // union's default constructor. Zeroing all the bytes also gives operator== defined
        // contents to compare, and leaves each audio field at its wildcard.
        Members() : _reserved_{} {}
    } u;

    media_format();
    media_format(const media_format&) = default;
    media_format& operator=(const media_format&) = default;
};

bool operator==(const media_raw_audio_format& a, const media_raw_audio_format& b);
// Two formats are equal when their types and the members of their type agree.
bool operator==(const media_format& a, const media_format& b);

// A default-made destination equals null. Equality needs both fields, so port -1 with id 3 is not
// null.
struct media_destination {
    port_id port = -1;
    int32 id = -1;

    media_destination() = default;
    media_destination(port_id p, int32 i) : port(p), id(i) {}
    static const media_destination null;
};

struct media_source {
    port_id port = -1;
    int32 id = -1;

    media_source() = default;
    media_source(port_id p, int32 i) : port(p), id(i) {}
    static const media_source null;
};

// Inline: every buffer on its way compares its destination.
inline bool operator==(const media_destination& a, const media_destination& b)
{
    return a.port == b.port && a.id == b.id;
}

inline bool operator!=(const media_destination& a, const media_destination& b)
{
    return !(a == b);
}

inline bool operator==(const media_source& a, const media_source& b)
{
    return a.port == b.port && a.id == b.id;
}

inline bool operator!=(const media_source& a, const media_source& b)
{
    return !(a == b);
}

// Unlike the endpoints, a node compares by its kind as well, so the same node and port with
// different kind bits are unequal.
struct media_node {
    media_node_id node = -1;
    port_id port = -1;
    uint32 kind = 0;

    static const media_node null;
};

bool operator==(const media_node& a, const media_node& b);

struct media_output {
    media_node node;
    media_source source;
    media_destination destination;
    media_format format;
    // Held inline, so the record copies whole; the 64 bytes include the terminating zero.
    char name[B_MEDIA_NAME_LENGTH] = {};
    uint32 _reserved_media_output_[4] = {};
};

struct media_input {
    media_node node;
    media_source source;
    media_destination destination;
    media_format format;
    char name[B_MEDIA_NAME_LENGTH] = {};
    uint32 _reserved_media_input_[4] = {};
};

// The header that travels with every buffer.
struct media_header {
    media_type type = B_MEDIA_NO_TYPE;
    int32 buffer = 0;  // the buffer's ID
    // SendBuffer writes only the destination's id here; the port travels in the message beside the
    // buffer.
    int32 destination = -1;
    media_node_id time_source = -1;
    uint32 _deprecated_ = 0;
    uint32 size_used = 0;  // bytes
    bigtime_t start_time = 0;  // performance time of the first frame
    int32 owner = -1;
    uint32 user_data_type = 0;
    uchar user_data[64] = {};
    uint32 _reserved_[2] = {};
    uint32 flags = 0;
    uint32 data_offset = 0;
};

// Copying this record copies its pointers only. The strings and format arrays must live as long as
// the record, which GetFlavorAt promises for the add-on's life.
struct flavor_info {
    const char* name = nullptr;
    const char* info = nullptr;
    uint64 kinds = 0;
    uint32 flavor_flags = 0;
    int32 internal_id = 0;
    int32 possible_count = 0;
    int32 in_format_count = 0;
    uint32 in_format_flags = 0;
    // Points to in_format_count entries; null goes with a count of 0. The out pair works alike.
    const media_format* in_formats = nullptr;
    int32 out_format_count = 0;
    uint32 out_format_flags = 0;
    const media_format* out_formats = nullptr;
    uint32 _reserved_[16] = {};
};

struct media_request_info {
    int32 what = 0;
    int32 change_tag = 0;
    status_t status = B_OK;
    // Bare pointers: this record neither owns nor frees what they point to.
    void* cookie = nullptr;
    void* user_data = nullptr;
    media_source source;
    media_destination destination;
    media_format format;
};

struct media_node_attribute {
    int32 what = 0;
    uint32 flags = 0;
    int64 data = 0;
};

constexpr uint32 B_BEOS_VERSION = 0x450;

#pragma GCC visibility pop
