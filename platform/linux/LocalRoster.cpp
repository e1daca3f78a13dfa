/*
 * Answers roster calls for nodes that live in this process, by looking them up in NodeRegistry and
 * exchanging messages with their control ports. Calls that take a media_node first check its ID
 * and port against the registry, so a stale record is turned away before anything is sent.
 * Parameter webs are handed out as copies, flattened from the node's web and read back. Each watch
 * has its own port and thread; fLock guards the watch map and the cookie counter, and is released
 * before a watch thread is joined.
 */
#include "linux/LocalRoster.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/Controllable.h"
#include "kit/ParameterWeb.h"
#include "linux/ControllableProtocol.h"
#include "linux/NodeRegistry.h"

namespace platform {

namespace {

// The node behind `node`, if it is one of this process's and the record
// names it truly.
BMediaNode* Resolve(const media_node& node)
{
    BMediaNode* found = NodeRegistry::Find(node.node);
    return found != nullptr && found->ControlPort() == node.port ? found : nullptr;
}

}  // namespace

LocalRoster::LocalRoster(Hooks hooks) : fHooks(std::move(hooks)) {}

LocalRoster::~LocalRoster()
{
    // The watches are taken out under the lock but joined without it: a callback still running may
    // itself call StartWatching or StopWatching and need fLock to finish.
    std::map<int32, std::unique_ptr<Watch>> watches;
    {
        std::lock_guard guard(fLock);
        watches.swap(fWatches);
    }
    for (auto& [cookie, watch] : watches) {
        UnwatchParameters(watch->node, watch->port->ID());
        watch->port->Close();
        watch->thread.join();
    }
}

status_t LocalRoster::GetNodeFor(media_node_id id, media_node* outNode)
{
    BMediaNode* node = NodeRegistry::Find(id);
    if (node == nullptr)
        return B_MEDIA_BAD_NODE;
    *outNode = node->Node();
    return B_OK;
}

status_t LocalRoster::ReleaseNode(const media_node& node)
{
    // The server owns its nodes; a client's reference costs nothing here.
    return Resolve(node) ? B_OK : B_MEDIA_BAD_NODE;
}

status_t LocalRoster::GetLiveNodes(std::vector<live_node_info>* outNodes)
{
    outNodes->clear();
    for (const media_node& node : NodeRegistry::List()) {
        // The list is a snapshot, so a node may have unregistered since; it is then left out.
        BMediaNode* found = NodeRegistry::Find(node.node);
        if (found == nullptr)
            continue;
        // Zeroing the record also ends `image`: strncpy below may fill all but the last byte
        // without writing a terminator.
        live_node_info info{};
        info.node = node;
        std::snprintf(info.name, sizeof(info.name), "%s", found->Name());
        std::string image = fHooks.imageOf ? fHooks.imageOf(node.node) : "";
        std::strncpy(info.image, image.c_str(), sizeof(info.image) - 1);
        outNodes->push_back(info);
    }
    return B_OK;
}

status_t LocalRoster::FlattenedWebFor(media_node_id id, std::string* outBytes)
{
    // A dynamic_cast of null yields null, so an unknown ID and a node that is not a BControllable
    // get the same answer.
    auto* controllable = dynamic_cast<BControllable*>(NodeRegistry::Find(id));
    if (controllable == nullptr)
        return B_MEDIA_BAD_NODE;
    // The web is built at registration and never changes afterwards, so it
    // may be read from this thread.
    BParameterWeb* web = controllable->Web();
    if (web == nullptr)
        return B_NAME_NOT_FOUND;
    ssize_t size = web->FlattenedSize();
    outBytes->assign(static_cast<size_t>(size), '\0');
    return web->Flatten(outBytes->data(), size);
}

status_t LocalRoster::GetParameterWebFor(const media_node& node, BParameterWeb** outWeb)
{
    if (Resolve(node) == nullptr)
        return B_MEDIA_BAD_NODE;
    std::string bytes;
    status_t status = FlattenedWebFor(node.node, &bytes);
    if (status != B_OK)
        return status;
    // The caller gets a web of its own, apart from the node's. The unique_ptr frees it when
    // Unflatten fails; ownership passes out only on success.
    auto web = std::make_unique<BParameterWeb>();
    status = web->Unflatten(B_MEDIA_PARAMETER_WEB_TYPE, bytes.data(),
                            static_cast<ssize_t>(bytes.size()));
    if (status != B_OK)
        return status;
    web->SetNode(node);
    *outWeb = web.release();
    return B_OK;
}

status_t LocalRoster::GetParameterValue(const media_node& node, int32 id, bigtime_t* outLastChange,
                                        void* value, size_t* ioSize)
{
    if (Resolve(node) == nullptr)
        return B_MEDIA_BAD_NODE;
    return RequestParameterValue(node, id, outLastChange, value, ioSize, kRequestTimeout);
}

status_t LocalRoster::SetParameterValue(const media_node& node, int32 id, bigtime_t when,
                                        const void* value, size_t size)
{
    if (Resolve(node) == nullptr)
        return B_MEDIA_BAD_NODE;
    return SendSetParameter(node, id, when, value, size);
}

status_t LocalRoster::StartWatching(const media_node& node, parameter_watcher watcher,
                                    int32* outCookie)
{
    if (Resolve(node) == nullptr)
        return B_MEDIA_BAD_NODE;
    auto watch = std::make_unique<Watch>();
    watch->node = node;
    watch->port = Port::Create("parameter watcher");
    if (!watch->port)
        return B_NO_MEMORY;
    watch->watcher = std::move(watcher);
    status_t status = WatchParameters(node, watch->port->ID());
    if (status != B_OK)
        return status;
    // The thread starts only once the subscription stands, so the early returns above destroy a
    // Watch that has no running thread. The bare pointer stays good when the unique_ptr moves into
    // the map, as the Watch itself does not move.
    watch->thread = std::thread(RunWatch, watch.get());
    std::lock_guard guard(fLock);
    *outCookie = fNextCookie++;
    fWatches[*outCookie] = std::move(watch);
    return B_OK;
}

status_t LocalRoster::StopWatching(int32 cookie)
{
    std::unique_ptr<Watch> watch;
    {
        std::lock_guard guard(fLock);
        auto it = fWatches.find(cookie);
        if (it == fWatches.end())
            return B_BAD_VALUE;
        // Taking the entry out under the lock makes one caller the owner of the shutdown; a second
        // call with the same cookie gets B_BAD_VALUE.
        watch = std::move(it->second);
        fWatches.erase(it);
    }
    // Unsubscribing comes first, then closing the port gets RunWatch out of its endless read, and
    // only then can join return. The caller must be on another thread than the watch's own.
    UnwatchParameters(watch->node, watch->port->ID());
    watch->port->Close();
    watch->thread.join();
    return B_OK;
}

void LocalRoster::RunWatch(Watch* watch)
{
    ValueChangedMessage change;
    for (;;) {
        status_t status = ReadValueChanged(watch->port->ID(), B_INFINITE_TIMEOUT, &change);
        // A closed port ends the thread; any other failed read drops that message and waits for
        // the next.
        if (status == B_BAD_PORT_ID || watch->port->IsClosed())
            return;
        if (status != B_OK)
            continue;
        parameter_change out{};
        out.node = change.node;
        out.parameter = change.id;
        out.when = change.when;
        // A longer value is cut to the room in `out.value`, so the copy cannot run past the
        // record; `out.size` tells the watcher how much it got.
        out.size = std::min<uint32>(change.size, sizeof(out.value));
        std::memcpy(out.value, change.value, out.size);
        watch->watcher(out);
    }
}

status_t LocalRoster::StartControlPanel(const media_node& node)
{
    if (Resolve(node) == nullptr)
        return B_MEDIA_BAD_NODE;
    return fHooks.startPanel ? fHooks.startPanel(node.node) : B_NOT_ALLOWED;
}

}  // namespace platform
