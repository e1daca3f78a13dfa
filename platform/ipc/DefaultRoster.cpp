// The roster's backend when nobody set one: the media server's client.

#include "ipc/IpcRoster.h"
#include "ipc/RuntimeDir.h"
#include "kit/MediaRoster.h"

namespace platform {

// Connects to the server at the socket path of this process (honouring
// ORVALIN_MEDIA_SOCKET).
std::unique_ptr<RosterBackend> MakeDefaultRosterBackend(status_t* outError)
{
    status_t status = B_OK;
    std::unique_ptr<RosterBackend> backend;
    auto path = ipc::DefaultSocketPath();
    if (!path) {
        status = B_MEDIA_SYSTEM_FAILURE;
    } else if (auto roster = ipc::IpcRoster::Connect(path.Value())) {
        backend = roster.ReleaseValue();
    } else {
        status = roster.GetError().code;
    }
    if (outError != nullptr)
        *outError = status;
    return backend;
}

}  // namespace platform
