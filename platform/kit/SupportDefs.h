#pragma once
// The platform's basic types and status codes.

#include <cstddef>
#include <cstdint>

// The kit is the library's public surface: every declaration below is
// exported.
// libmedia.so hides every symbol but the kit's and those its users outside
// the library call (the media server, mediactl, the outputs, the Qt module
// and the tests): the backing marks those with ORVALIN_EXPORT, member by
// member, or the whole class when its users hold it through a virtual base
// (its type information must then be visible, as UBSan's vptr check reads it).
#define ORVALIN_EXPORT __attribute__((visibility("default")))

#pragma GCC visibility push(default)

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using uchar = unsigned char;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

using status_t = int32;
// Microseconds; every time and latency in the kit.
using bigtime_t = int64;
using port_id = int32;
using image_id = int32;
using thread_id = int32;
using type_code = uint32;

constexpr bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;

// Status codes. Errors are negative; the general ones count up from the most
// negative 32-bit value, the media kit's from a base of their own.
constexpr status_t B_GENERAL_ERROR_BASE = INT32_MIN;
constexpr status_t B_MEDIA_ERROR_BASE = INT32_MIN + 0x4100;

enum : status_t {
    B_OK = 0,
    B_ERROR = -1,

    B_NO_MEMORY = B_GENERAL_ERROR_BASE + 0,
    B_IO_ERROR,
    B_PERMISSION_DENIED,
    B_BAD_INDEX,
    B_BAD_TYPE,
    B_BAD_VALUE,
    B_MISMATCHED_VALUES,
    B_NAME_NOT_FOUND,
    B_NAME_IN_USE,
    B_TIMED_OUT,
    B_INTERRUPTED,
    B_WOULD_BLOCK,
    B_CANCELED,
    B_NO_INIT,
    B_BUSY,
    B_NOT_ALLOWED,
    B_BAD_DATA,
    B_DONT_DO_THAT,

    B_BAD_PORT_ID = B_GENERAL_ERROR_BASE + 0x1000 + 0x100,
    B_BAD_IMAGE_ID = B_GENERAL_ERROR_BASE + 0x1000 + 0x300,
    B_NOT_AN_EXECUTABLE,
    B_MISSING_SYMBOL,
    B_ENTRY_NOT_FOUND = B_GENERAL_ERROR_BASE + 0x6000 + 3,

    B_MEDIA_SYSTEM_FAILURE = B_MEDIA_ERROR_BASE,
    B_MEDIA_BAD_NODE,
    B_MEDIA_NODE_BUSY,
    B_MEDIA_BAD_FORMAT,
    B_MEDIA_BAD_BUFFER,
    B_MEDIA_TOO_MANY_NODES,
    B_MEDIA_TOO_MANY_BUFFERS,
    B_MEDIA_NODE_ALREADY_EXISTS,
    B_MEDIA_BUFFER_ALREADY_EXISTS,
    B_MEDIA_CANNOT_SEEK,
    B_MEDIA_CANNOT_CHANGE_RUN_MODE,
    B_MEDIA_APP_ALREADY_REGISTERED,
    B_MEDIA_APP_NOT_REGISTERED,
    B_MEDIA_CANNOT_RECLAIM_BUFFERS,
    B_MEDIA_BUFFERS_NOT_RECLAIMED,
    B_MEDIA_TIME_SOURCE_STOPPED,
    B_MEDIA_TIME_SOURCE_BUSY,
    B_MEDIA_BAD_SOURCE,
    B_MEDIA_BAD_DESTINATION,
    B_MEDIA_ALREADY_CONNECTED,
    B_MEDIA_NOT_CONNECTED,
    B_MEDIA_BAD_CLIP_FORMAT,
    B_MEDIA_ADDON_FAILED,
    B_MEDIA_ADDON_DISABLED,
    B_MEDIA_CHANGE_IN_PROGRESS,
    B_MEDIA_STALE_CHANGE_COUNT,
    B_MEDIA_ADDON_RESTRICTED,
    B_MEDIA_NO_HANDLER,
    B_MEDIA_DUPLICATE_FORMAT,
    B_MEDIA_REALTIME_DISABLED,
    B_MEDIA_REALTIME_UNAVAILABLE,
};

// The platform's text for a status: the kit's own codes by name, a positive
// value as the C library's text for that errno.
const char* status_text(status_t status);

#pragma GCC visibility pop
