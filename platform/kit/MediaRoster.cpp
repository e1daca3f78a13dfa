/*
 * Keeps one roster for the whole process and forwards its calls to a replaceable backend, refusing
 * null output and value pointers first. The roster comes into being at the first successful Roster
 * call or when SetBackend installs a backend. The lock covers creating, looking up and replacing,
 * not the forwarded calls, so SetBackend belongs where none of those is running.
 */
#include "kit/MediaRoster.h"

#include <mutex>

namespace {

std::mutex gRosterLock;
BMediaRoster* gRoster = nullptr;

}  // namespace

BMediaRoster* BMediaRoster::Roster(status_t* outError)
{
    // Held while the backend is made, so two first callers cannot each create a roster.
    std::lock_guard guard(gRosterLock);
    status_t status = B_OK;
    if (gRoster == nullptr) {
        auto backend = platform::MakeDefaultRosterBackend(&status);
        // On failure gRoster stays null, and the next call tries again.
        if (backend) {
            gRoster = new BMediaRoster;
            gRoster->fBackend = std::move(backend);
        }
    }
    if (outError != nullptr)
        *outError = gRoster ? B_OK : status;
    return gRoster;
}

BMediaRoster* BMediaRoster::CurrentRoster()
{
    // Creates nothing: null until a roster exists.
    std::lock_guard guard(gRosterLock);
    return gRoster;
}

void BMediaRoster::SetBackend(std::unique_ptr<platform::RosterBackend> backend)
{
    std::lock_guard guard(gRosterLock);
    // A null backend ends the roster: pointers handed out earlier become invalid, and the next
    // Roster call starts afresh with a default backend.
    if (!backend) {
        delete gRoster;
        gRoster = nullptr;
        return;
    }
    if (gRoster == nullptr)
        gRoster = new BMediaRoster;
    // Destroys the previous backend but keeps the roster object, so pointers callers already hold
    // stay good.
    gRoster->fBackend = std::move(backend);
}

status_t BMediaRoster::GetNodeFor(media_node_id id, media_node* outNode)
{
    if (outNode == nullptr)
        return B_BAD_VALUE;
    return fBackend->GetNodeFor(id, outNode);
}

status_t BMediaRoster::ReleaseNode(const media_node& node)
{
    return fBackend->ReleaseNode(node);
}

status_t BMediaRoster::GetLiveNodes(std::vector<live_node_info>* outNodes)
{
    if (outNodes == nullptr)
        return B_BAD_VALUE;
    return fBackend->GetLiveNodes(outNodes);
}

status_t BMediaRoster::GetParameterWebFor(const media_node& node, BParameterWeb** outWeb)
{
    if (outWeb == nullptr)
        return B_BAD_VALUE;
    return fBackend->GetParameterWebFor(node, outWeb);
}

status_t BMediaRoster::GetParameterValue(const media_node& node, int32 id, bigtime_t* outLastChange,
                                         void* value, size_t* ioSize)
{
    if (outLastChange == nullptr || value == nullptr || ioSize == nullptr)
        return B_BAD_VALUE;
    return fBackend->GetParameterValue(node, id, outLastChange, value, ioSize);
}

status_t BMediaRoster::SetParameterValue(const media_node& node, int32 id, bigtime_t when,
                                         const void* value, size_t size)
{
    // Null is refused whatever the size, even 0.
    if (value == nullptr)
        return B_BAD_VALUE;
    return fBackend->SetParameterValue(node, id, when, value, size);
}

status_t BMediaRoster::StartWatching(const media_node& node, parameter_watcher watcher,
                                     int32* outCookie)
{
    // The cookie is required because StopWatching identifies a watch by nothing else.
    if (!watcher || outCookie == nullptr)
        return B_BAD_VALUE;
    return fBackend->StartWatching(node, std::move(watcher), outCookie);
}

status_t BMediaRoster::StopWatching(int32 cookie)
{
    return fBackend->StopWatching(cookie);
}

status_t BMediaRoster::StartWatchingServer(server_watcher watcher, int32* outCookie)
{
    if (!watcher || outCookie == nullptr)
        return B_BAD_VALUE;
    return fBackend->StartWatchingServer(std::move(watcher), outCookie);
}

status_t BMediaRoster::StopWatchingServer(int32 cookie)
{
    return fBackend->StopWatchingServer(cookie);
}

status_t BMediaRoster::StartControlPanel(const media_node& node, BMessenger*)
{
    // The messenger argument is ignored and nothing is written to it; the status is the whole
    // answer.
    return fBackend->StartControlPanel(node);
}
