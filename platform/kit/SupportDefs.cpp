/*
 * Turns a status code into fixed English text for messages. One switch matches the kit's own codes
 * by name; what it leaves goes by sign, positive values to the C library as errno numbers and
 * negative ones to a catch-all text. The result is never null, and the caller must not free or
 * change it.
 */
#include "kit/SupportDefs.h"

#include <cstring>

const char* status_text(status_t status)
{
    // The parameter is a plain int32 and the switch has a default, so the compiler gives no
    // warning when a new enumerator lacks a case here; its text would just be "Unknown error".
    switch (status) {
    case B_OK:
        return "No error";
    case B_ERROR:
        return "General system error";
    // B_NO_MEMORY is INT32_MIN itself, which has no positive counterpart in 32 bits, so a status
    // must not be negated to find its text.
    case B_NO_MEMORY:
        return "Out of memory";
    case B_IO_ERROR:
        return "General input/output error";
    case B_PERMISSION_DENIED:
        return "Permission denied";
    case B_BAD_INDEX:
        return "Index not in range for the data set";
    case B_BAD_TYPE:
        return "Bad argument type passed to function";
    case B_BAD_VALUE:
        return "Bad argument value passed to function";
    case B_MISMATCHED_VALUES:
        return "Mismatched values passed to function";
    case B_NAME_NOT_FOUND:
        return "Name not found";
    case B_NAME_IN_USE:
        return "Name in use";
    case B_TIMED_OUT:
        return "Operation timed out";
    case B_INTERRUPTED:
        return "Interrupted system call";
    case B_WOULD_BLOCK:
        return "Operation would block";
    case B_CANCELED:
        return "Operation canceled";
    case B_NO_INIT:
        return "Initialization failed";
    case B_BUSY:
        return "Device/File/Resource busy";
    case B_NOT_ALLOWED:
        return "Operation not allowed";
    case B_BAD_DATA:
        return "Bad data";
    case B_DONT_DO_THAT:
        return "No, don't do that";
    case B_BAD_PORT_ID:
        return "Bad port ID";
    case B_BAD_IMAGE_ID:
        return "Bad image ID";
    case B_NOT_AN_EXECUTABLE:
        return "Not an executable";
    case B_MISSING_SYMBOL:
        return "Missing symbol";
    case B_ENTRY_NOT_FOUND:
        return "No such file or directory";
    // The media codes count up from INT32_MIN + 0x4100, making B_MEDIA_BAD_NODE INT32_MIN +
    // 0x4101. Cases go by name, so renumbering the enum leaves each text with its code.
    case B_MEDIA_SYSTEM_FAILURE:
        return "Media system failure";
    case B_MEDIA_BAD_NODE:
        return "Bad media node";
    case B_MEDIA_NODE_BUSY:
        return "Media node busy";
    case B_MEDIA_BAD_FORMAT:
        return "Bad media format";
    case B_MEDIA_BAD_BUFFER:
        return "Bad buffer";
    case B_MEDIA_TOO_MANY_NODES:
        return "Too many nodes";
    case B_MEDIA_TOO_MANY_BUFFERS:
        return "Too many buffers";
    case B_MEDIA_NODE_ALREADY_EXISTS:
        return "Media node already exists";
    case B_MEDIA_BUFFER_ALREADY_EXISTS:
        return "Buffer already exists";
    case B_MEDIA_CANNOT_SEEK:
        return "Cannot seek";
    case B_MEDIA_CANNOT_CHANGE_RUN_MODE:
        return "Cannot change run mode";
    case B_MEDIA_APP_ALREADY_REGISTERED:
        return "Application already registered";
    case B_MEDIA_APP_NOT_REGISTERED:
        return "Application not registered";
    case B_MEDIA_CANNOT_RECLAIM_BUFFERS:
        return "Cannot reclaim buffers";
    case B_MEDIA_BUFFERS_NOT_RECLAIMED:
        return "Buffers not reclaimed";
    case B_MEDIA_TIME_SOURCE_STOPPED:
        return "Time source stopped";
    case B_MEDIA_TIME_SOURCE_BUSY:
        return "Time source busy";
    case B_MEDIA_BAD_SOURCE:
        return "Bad source";
    case B_MEDIA_BAD_DESTINATION:
        return "Bad destination";
    case B_MEDIA_ALREADY_CONNECTED:
        return "Already connected";
    case B_MEDIA_NOT_CONNECTED:
        return "Not connected";
    case B_MEDIA_BAD_CLIP_FORMAT:
        return "Bad clipping format";
    case B_MEDIA_ADDON_FAILED:
        return "Media add-on failed";
    case B_MEDIA_ADDON_DISABLED:
        return "Media add-on disabled";
    case B_MEDIA_CHANGE_IN_PROGRESS:
        return "Change in progress";
    case B_MEDIA_STALE_CHANGE_COUNT:
        return "Stale change count";
    case B_MEDIA_ADDON_RESTRICTED:
        return "Media add-on restricted";
    case B_MEDIA_NO_HANDLER:
        return "No handler";
    case B_MEDIA_DUPLICATE_FORMAT:
        return "Duplicate format";
    case B_MEDIA_REALTIME_DISABLED:
        return "Realtime disabled";
    case B_MEDIA_REALTIME_UNAVAILABLE:
        return "Realtime unavailable";
    default:
        break;
    }
    // Zero has already matched B_OK, so only errno values pass this test: 2 (ENOENT) gets the C
    // library's text. A later strerror call may overwrite that string, so copy it to keep it.
    if (status > 0)
        return std::strerror(status);
    // Negated errno values are not recognised: -2 ends here, while -1 has already matched B_ERROR.
    return "Unknown error";
}
