/*
 * Answers client requests on the server's side by looking nodes up in the local roster and
 * registry, and passes parameter changes on to the Server for broadcast. Lookups are answered
 * directly, while reading or setting a value goes through fRequests and is answered from a
 * callback, and panels are run by fPanels. FindValueTarget checks the node, the parameter and a
 * new value before anything is sent to the node. AddNode and RemoveNode keep the image paths and
 * watches in step with the nodes; these and the clients' user IDs are guarded by fLock. The Server
 * pointer has its own lock, fServerLock, shared by its users and taken exclusively by
 * AttachServer.
 */
#include "ipc/MediaServerHandler.h"

#include <unistd.h>

#include <algorithm>

#include "ipc/RuntimeDir.h"
#include "ipc/Server.h"
#include "kit/Controllable.h"
#include "kit/ParameterWeb.h"
#include "linux/ControllableProtocol.h"
#include "linux/NodeRegistry.h"
#include "linux/PanelLauncher.h"
#include "linux/PanelStatus.h"
#include "linux/ParameterCheck.h"

namespace platform::ipc {

namespace {

std::string NodeName(media_node_id node)
{
    return "node " + std::to_string(node);
}

Error NoSuchNode(media_node_id node)
{
    return Error{B_MEDIA_BAD_NODE, "no node has the ID " + std::to_string(node)};
}

// Why a request to a node's control thread came to nothing.
Error NodeFailure(media_node_id node, status_t status)
{
    // The status goes back unchanged and only the text differs. B_WOULD_BLOCK concerns the one
    // node's full port, B_BUSY the server's own limit on waiting requests.
    switch (status) {
    case B_TIMED_OUT:
        return Error{status, NodeName(node) + " did not answer in time"};
    case B_WOULD_BLOCK:
        return Error{status, NodeName(node) + " is busy: its control port is full"};
    case B_BUSY:
        return Error{status, "the media server has too many requests waiting for nodes"};
    default:
        return Error{status, NodeName(node) + " cannot be asked: " + status_text(status)};
    }
}

// Two statuses are judged in order: `status` tells whether the node answered at all, and only then
// does `reply.status` tell what it answered.
ErrorOr<ParameterValueReply> ValueOf(media_node_id node, int32 parameter, status_t status,
                                     const GetValueReply& reply)
{
    if (status != B_OK)
        return NodeFailure(node, status);
    if (reply.status != B_OK) {
        return Error{reply.status,
                     NodeName(node) + " gave no value for parameter " + std::to_string(parameter) +
                         ": " + status_text(reply.status)};
    }
    // Must precede ValueBytes::From, as ValueBytes holds 64 bytes. A value of 65 bytes is refused
    // whole rather than cut, since a client could not tell a cut value from a real one.
    if (reply.size > kMaxValueSize)
        return Error{B_BAD_VALUE,
                     "the value of parameter " + std::to_string(parameter) + " of " +
                         NodeName(node) + " is too large for one message"};
    return ParameterValueReply{parameter, reply.lastChange,
                               ValueBytes::From(reply.value, reply.size)};
}

ErrorOr<SetParameterValueReply> ChangeOf(media_node_id node, int32 parameter, status_t status,
                                         const SetValueReply& reply)
{
    // Taken before NodeFailure for its wording: the request may still be in the node's hands, so a
    // client must not read the timeout as proof that nothing changed.
    if (status == B_TIMED_OUT)
        return Error{status,
                     NodeName(node) + " did not answer in time; the change may yet be made"};
    if (status != B_OK)
        return NodeFailure(node, status);
    if (reply.status == B_NO_MEMORY) {
        return Error{reply.status,
                     NodeName(node) +
                         " has no room for the change: its queue of"
                         " timed events is full"};
    }
    if (reply.status == B_BUSY)
        return Error{reply.status,
                     NodeName(node) + " has " + std::to_string(kMaxPendingChanges) +
                         " changes waiting for a later time, the most it keeps: this one is "
                         "refused until one of them falls due"};
    // B_BAD_VALUE with a time still to come is reported as a change too far ahead; other uses of
    // that status fall through to the general refusal below. Times are in microseconds, so a gap
    // of 7200000000 is shown as 7200 s.
    if (reply.status == B_BAD_VALUE && reply.when > reply.now)
        return Error{reply.status,
                     NodeName(node) + " takes changes up to " +
                         std::to_string(kChangeHorizon / 3600000000) +
                         " hours ahead of its performance time, not " +
                         std::to_string((reply.when - reply.now) / 1000000) + " s ahead"};
    if (reply.status != B_OK)
        return Error{reply.status,
                     NodeName(node) + " refused the change: " + status_text(reply.status)};
    return SetParameterValueReply{parameter, reply.when, reply.now};
}

// Entries the client may choose for its panel: "NAME=value" of a display
// variable each, every name once, no NUL inside.
ErrorOr<void> CheckDisplay(const std::vector<std::string>& entries)
{
    std::vector<std::string> seen;
    for (const std::string& entry : entries) {
        size_t equals = entry.find('=');
        // Without an '=' `equals` is npos, and the minimum with 64 keeps the name quoted in the
        // error short. "NAME=value" gives `equals` 4 and the name "NAME".
        std::string name = entry.substr(0, std::min<size_t>(equals, 64));
        if (equals == std::string::npos || !panel_status::IsDisplayVariable(name))
            return Error{B_BAD_VALUE,
                         "\"" + name + "\" is not a display variable that a panel takes"};
        // An environment string ends at its first NUL, so the panel would see less than what was
        // checked here.
        if (entry.find('\0') != std::string::npos)
            return Error{B_BAD_VALUE, "the display variable " + name + " holds a NUL byte"};
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return Error{B_BAD_VALUE, "the display variable " + name + " is given twice"};
        seen.push_back(name);
    }
    return {};
}

ControlPanelReply ReplyOf(const PanelSupervisor::Panel& panel)
{
    // The state is converted by number, so both enums must list the same states in the same order.
    // The assertion compares only the last one; reordering the earlier ones would go unnoticed.
    static_assert(static_cast<uint16>(PanelSupervisor::State::kEnded) ==
                  static_cast<uint16>(ControlPanelState::kEnded));
    return ControlPanelReply{panel.id, panel.pid, static_cast<ControlPanelState>(panel.state),
                             panel.message};
}

}  // namespace

MediaServerHandler::MediaServerHandler() : MediaServerHandler(Options{}) {}

// The hooks let the roster ask back for what this class keeps, a node's image and the launch of
// its panel. They hold a plain `this`, so they must not be called once the handler is gone.
MediaServerHandler::MediaServerHandler(Options options)
    : fOptions(options), fRequests(fOptions.maxNodeRequests), fPanels(fOptions.panels),
      fRoster(LocalRoster::Hooks{
          [this](media_node_id node) { return ImageOf(node); },
          [this](media_node_id node) { return LaunchPanel(node); },
      })
{
}

MediaServerHandler::~MediaServerHandler() = default;

void MediaServerHandler::AttachServer(Server* server)
{
    // Exclusive, so this waits for a Forward or PanelLaunchFor that is using the old pointer.
    // After AttachServer(nullptr) returns, neither of them touches the former server.
    std::unique_lock guard(fServerLock);
    fServer = server;
}

void MediaServerHandler::AddNode(media_node_id node, const std::string& imagePath)
{
    std::lock_guard guard(fLock);
    fImages[node] = imagePath;
}

void MediaServerHandler::RemoveNode(media_node_id node)
{
    int32 cookie = 0;
    {
        std::lock_guard guard(fLock);
        fImages.erase(node);
        auto it = fWatches.find(node);
        if (it == fWatches.end())
            return;
        // Removed from fWatches under the lock, so that two callers cannot stop the same cookie.
        // The roster is then called with fLock free.
        cookie = it->second;
        fWatches.erase(it);
    }
    fRoster.StopWatching(cookie);
}

// Empty both for an unknown node and for one without an add-on image; PanelLaunchFor refuses a
// panel in either case.
std::string MediaServerHandler::ImageOf(media_node_id node)
{
    std::lock_guard guard(fLock);
    auto it = fImages.find(node);
    return it != fImages.end() ? it->second : std::string();
}

status_t MediaServerHandler::LaunchPanel(media_node_id node)
{
    // A launch asked for through the roster has no client behind it and names no display, so the
    // panel gets the server's.
    auto launch = PanelLaunchFor(0, StartControlPanelRequest{node, std::nullopt});
    if (!launch)
        return launch.GetError().code;
    return StatusOf(fPanels.Start(launch.Value()));
}

ErrorOr<PanelSupervisor::Launch>
MediaServerHandler::PanelLaunchFor(ClientID client, const StartControlPanelRequest& request)
{
    // The path is the one the server loaded the node's add-on from; nothing
    // a client sends can choose what runs.
    PanelSupervisor::Launch launch{ImageOf(request.node), request.node, std::nullopt, {}};
    if (launch.imagePath.empty()) {
        return Error{B_NOT_ALLOWED,
                     NodeName(request.node) + " comes from no add-on image, so it has no panel"};
    }
    // Stays false for a client that is not in fClientUsers. The display entries of such a client,
    // or of another user's, are dropped without an error or a check, and the panel opens on the
    // server's display.
    bool sameUser = false;
    {
        std::lock_guard guard(fLock);
        auto user = fClientUsers.find(client);
        sameUser = user != fClientUsers.end() && user->second == geteuid();
    }
    // Another user's display is no business of this one's panels.
    if (request.display && sameUser) {
        TRY(CheckDisplay(*request.display));
        launch.display = request.display;
    }
    // The panel reaches this server, whatever runtime directory it is given.
    std::shared_lock guard(fServerLock);
    if (fServer != nullptr)
        launch.environment.push_back(std::string(kSocketPathVariable) + "=" + fServer->Path());
    return launch;
}

ErrorOr<media_node> MediaServerHandler::Find(media_node_id node)
{
    media_node found;
    if (fRoster.GetNodeFor(node, &found) != B_OK)
        return NoSuchNode(node);
    return found;
}

ErrorOr<std::vector<NodeInfo>> MediaServerHandler::ListNodes(ClientID)
{
    std::vector<live_node_info> live;
    status_t status = fRoster.GetLiveNodes(&live);
    if (status != B_OK)
        return Error{status, std::string("cannot list the nodes: ") + status_text(status)};
    std::vector<NodeInfo> nodes;
    for (const live_node_info& info : live)
        nodes.push_back(NodeInfo{info.node, info.name, info.image});
    return nodes;
}

ErrorOr<NodeInfo> MediaServerHandler::GetNode(ClientID, media_node_id node)
{
    media_node found = TRY(Find(node));
    BMediaNode* object = NodeRegistry::Find(node);
    // The name is left empty when the registry has no object for the ID, so the request still
    // succeeds.
    return NodeInfo{found, object != nullptr ? object->Name() : "", ImageOf(node)};
}

ErrorOr<std::vector<uint8>> MediaServerHandler::GetParameterWeb(ClientID, media_node_id node)
{
    std::string bytes;
    status_t status = fRoster.FlattenedWebFor(node, &bytes);
    // The roster gives B_MEDIA_BAD_NODE both for a missing node and for one without controls;
    // asking Find as well tells the two apart for the message.
    if (status == B_MEDIA_BAD_NODE && !Find(node).IsError())
        return Error{B_MEDIA_BAD_NODE, NodeName(node) + " has no controls"};
    if (status == B_MEDIA_BAD_NODE)
        return NoSuchNode(node);
    if (status != B_OK)
        return Error{status, NodeName(node) + " has no parameter web: " + status_text(status)};
    return std::vector<uint8>(bytes.begin(), bytes.end());
}

ErrorOr<const BParameter*> MediaServerHandler::FindValueParameter(media_node_id node, int32 id)
{
    // The web is built at registration and never changes afterwards, so it
    // may be read from this thread.
    auto* controllable = dynamic_cast<BControllable*>(NodeRegistry::Find(node));
    BParameterWeb* web = controllable != nullptr ? controllable->Web() : nullptr;
    if (web == nullptr)
        return Error{B_MEDIA_BAD_NODE, NodeName(node) + " has no controls"};
    const BParameter* parameter = FindParameterByID(*web, id);
    if (parameter == nullptr)
        return Error{B_NAME_NOT_FOUND, NodeName(node) + " has no parameter " + std::to_string(id)};
    // Such a parameter appears in the web but carries no value, so reading and setting it are both
    // refused.
    if (parameter->Type() == BParameter::B_NULL_PARAMETER)
        return Error{B_BAD_VALUE, std::string(parameter->Name()) + " has no value"};
    return parameter;
}

ErrorOr<media_node> MediaServerHandler::FindValueTarget(media_node_id node, int32 id,
                                                        const ValueBytes* value)
{
    // Comes first, so that an unknown ID is reported as such and not as a node without controls.
    // `value` is null for a read, which skips the check against the parameter.
    media_node found = TRY(Find(node));
    const BParameter* parameter = TRY(FindValueParameter(node, id));
    // What reaches the node from here is what its web allows; the node deals
    // as it always has with whatever reaches it another way.
    if (value != nullptr)
        TRY(CheckParameterValue(*parameter, value->data, value->size));
    return found;
}

void MediaServerHandler::GetParameterValue(ClientID, const GetParameterValueRequest& request,
                                           Answer<ParameterValueReply> answer)
{
    auto node = FindValueTarget(request.node, request.parameter);
    if (!node)
        return answer(node.ReleaseError());
    // The callback copies the two IDs instead of keeping `request`, a reference that need not
    // outlive this call. A failed lookup is answered above, at once and on the calling thread.
    fRequests.GetValue(node.Value(), request.parameter, fOptions.valueTimeout,
                       [answer, id = request.node, parameter = request.parameter](
                           status_t status, const GetValueReply& reply) {
                           answer(ValueOf(id, parameter, status, reply));
                       });
}

void MediaServerHandler::SetParameterValue(ClientID, const SetParameterValueRequest& request,
                                           Answer<SetParameterValueReply> answer)
{
    auto node = FindValueTarget(request.node, request.parameter, &request.value);
    if (!node)
        return answer(node.ReleaseError());
    // With the flag, `when` counts from the node's own time as it queues the change: 500000 means
    // half a second later, whatever its clock shows.
    uint32 flags = request.relative ? static_cast<uint32>(SET_VALUE_RELATIVE) : 0;
    fRequests.SetValue(node.Value(), request.parameter, request.when, flags, request.value.data,
                       request.value.size, fOptions.valueTimeout,
                       [answer, id = request.node, parameter = request.parameter](
                           status_t status, const SetValueReply& reply) {
                           answer(ChangeOf(id, parameter, status, reply));
                       });
}

status_t MediaServerHandler::WatchNode(ClientID, media_node_id node)
{
    auto found = Find(node);
    if (!found)
        return found.GetError().code;
    if (dynamic_cast<BControllable*>(NodeRegistry::Find(node)) == nullptr)
        return B_MEDIA_BAD_NODE;
    // Held across StartWatching, so that two clients asking for the same node at once cannot both
    // find no watch and start two, which would send each change twice.
    std::lock_guard guard(fLock);
    if (fWatches.count(node) != 0)
        return B_OK;
    // One watch per node, kept until the node goes: the Server sends each
    // broadcast only to the clients that watch the node now.
    int32 cookie = 0;
    status_t status = fRoster.StartWatching(
        found.Value(), [this](const parameter_change& change) { Forward(change); }, &cookie);
    // A failed start leaves no entry, so the next client's request tries again.
    if (status == B_OK)
        fWatches[node] = cookie;
    return status;
}

status_t MediaServerHandler::UnwatchNode(ClientID, media_node_id node)
{
    // The Server forgets this client's interest; the node's watch stays for
    // the other clients and the next one.
    return B_OK;
}

void MediaServerHandler::Forward(const parameter_change& change)
{
    ParameterBroadcast broadcast;
    broadcast.node = change.node;
    broadcast.parameter = change.parameter;
    broadcast.when = change.when;
    // Clamped to the 64 bytes that ValueBytes holds, so a larger change is broadcast with only its
    // first 64 bytes.
    broadcast.value = ValueBytes::From(change.value, std::min<size_t>(change.size, kMaxValueSize));
    std::shared_lock guard(fServerLock);
    // A full queue drops this one value; the watchers see the next.
    if (fServer != nullptr)
        fServer->Broadcast(broadcast);
}

ErrorOr<ControlPanelReply>
MediaServerHandler::StartControlPanel(ClientID client, const StartControlPanelRequest& request)
{
    // Without this an unknown ID would get the answer about a missing add-on image, since ImageOf
    // is empty for it too.
    TRY(Find(request.node));
    PanelSupervisor::Launch launch = TRY(PanelLaunchFor(client, request));
    return ReplyOf(TRY(fPanels.Start(launch)));
}

void MediaServerHandler::GetControlPanel(ClientID, int32 panel, Answer<ControlPanelReply> answer)
{
    // The answer moves into the callback, which may run after this call has returned; an unknown
    // panel comes back through it as an error as well.
    fPanels.WhenSettled(panel, [answer = std::move(answer)](ErrorOr<PanelSupervisor::Panel> found) {
        if (found.IsError())
            answer(found.ReleaseError());
        else
            answer(ReplyOf(found.Value()));
    });
}

void MediaServerHandler::EndControlPanels()
{
    fPanels.EndAll();
}

void MediaServerHandler::ClientConnected(ClientID client, const ClientCredentials& credentials)
{
    std::lock_guard guard(fLock);
    // PanelLaunchFor compares this user with the server's own to decide whether the client may
    // choose a display.
    fClientUsers[client] = credentials.uid;
}

void MediaServerHandler::ClientDisconnected(ClientID client)
{
    std::lock_guard guard(fLock);
    fClientUsers.erase(client);
}

status_t MediaServerHandler::ReleaseNode(ClientID, media_node_id node)
{
    auto found = Find(node);
    if (!found)
        return found.GetError().code;
    // The image path and the watch are not dropped here; RemoveNode does that.
    return fRoster.ReleaseNode(found.Value());
}

}  // namespace platform::ipc
