// The roster's backend when nobody set one.

#include "MediaRoster.h"

namespace platform {

// FIXME: the media server's client goes here once the IPC layer lands.
std::unique_ptr<RosterBackend> MakeDefaultRosterBackend(status_t* outError)
{
    if (outError != nullptr)
        *outError = B_MEDIA_SYSTEM_FAILURE;
    return nullptr;
}

}  // namespace platform
