#pragma once
// The media server's answers to its clients, over the nodes of the server's
// own process: a LocalRoster for the nodes, and a table of the add-on image
// each node was made from. Broadcasts of a watched node reach the Server
// through one watch of that node, whoever watches it.

#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "ipc/NodeRequests.h"
#include "ipc/RequestHandler.h"
#include "kit/SupportDefs.h"
#include "linux/LocalRoster.h"
#include "linux/PanelSupervisor.h"

class BParameter;

namespace platform::ipc {

class Server;

class ORVALIN_EXPORT MediaServerHandler : public RequestHandler {
public:
    struct Options {
        // How long a value request may wait for the node's control thread,
        // in microseconds; the server's thread goes on meanwhile.
        bigtime_t valueTimeout = 1'000'000;
        // Requests that may wait for nodes at a time, from all clients: as
        // many as the server's clients may have in flight by default.
        int32 maxNodeRequests = 64 * 8;
        // The bound on open panels, and their times.
        PanelSupervisor::Options panels;
    };

    MediaServerHandler();
    explicit MediaServerHandler(Options options);
    // Stops every node watch; the Server must be gone or detached first.
    ~MediaServerHandler() override;
    MediaServerHandler(const MediaServerHandler&) = delete;
    MediaServerHandler& operator=(const MediaServerHandler&) = delete;

    // The server that the broadcasts go to; null detaches it. Call before
    // clients watch nodes, and detach before the server goes: once this
    // returns, no broadcast is on its way to the server detached.
    void AttachServer(Server* server);

    // Records the image a node of the server was made from, for the node
    // list and its control panel. Any thread.
    void AddNode(media_node_id node, const std::string& imagePath);
    // Forgets the node and stops its watch; call before the node goes.
    void RemoveNode(media_node_id node);

    // The requests; each runs on the server's thread (see RequestHandler).
    ErrorOr<std::vector<NodeInfo>> ListNodes(ClientID client) override;
    ErrorOr<NodeInfo> GetNode(ClientID client, media_node_id node) override;
    ErrorOr<std::vector<uint8>> GetParameterWeb(ClientID client, media_node_id node) override;
    // Both check the request against the node's web before the node hears
    // of it, and answer when the node does.
    void GetParameterValue(ClientID client, const GetParameterValueRequest& request,
                           Answer<ParameterValueReply> answer) override;
    void SetParameterValue(ClientID client, const SetParameterValueRequest& request,
                           Answer<SetParameterValueReply> answer) override;
    status_t WatchNode(ClientID client, media_node_id node) override;
    status_t UnwatchNode(ClientID client, media_node_id node) override;
    // The panel opens on the display the request names when the client is
    // of this process's user, else on the server's.
    ErrorOr<ControlPanelReply> StartControlPanel(ClientID client,
                                                 const StartControlPanelRequest& request) override;
    void GetControlPanel(ClientID client, int32 panel, Answer<ControlPanelReply> answer) override;
    status_t ReleaseNode(ClientID client, media_node_id node) override;
    void ClientConnected(ClientID client, const ClientCredentials& credentials) override;
    void ClientDisconnected(ClientID client) override;

    // Ends every control panel and starts no more; before the Server goes,
    // so that no panel sees its server vanish. Any thread.
    void EndControlPanels();

private:
    std::string ImageOf(media_node_id node);
    status_t LaunchPanel(media_node_id node);
    ErrorOr<PanelSupervisor::Launch> PanelLaunchFor(ClientID client,
                                                    const StartControlPanelRequest& request);
    // The node's record, or an error naming the ID.
    ErrorOr<media_node> Find(media_node_id node);
    // The parameter `id` of the node's web, if it has a value to read or
    // set; else an error that says why not.
    ErrorOr<const BParameter*> FindValueParameter(media_node_id node, int32 id);
    // The record of a node whose parameter `id` has a value to read or set,
    // and, given a `value`, one the web allows; else an error that says why
    // not.
    ErrorOr<media_node> FindValueTarget(media_node_id node, int32 id,
                                        const ValueBytes* value = nullptr);
    void Forward(const parameter_change& change);

    Options fOptions;
    // Held shared by the node watches' threads while they hand a broadcast
    // to the server; Server::Broadcast never blocks, so neither does this.
    std::shared_mutex fServerLock;
    Server* fServer = nullptr;
    std::mutex fLock;
    std::map<media_node_id, std::string> fImages;
    // The LocalRoster watch cookie of each node watched so far.
    std::map<media_node_id, int32> fWatches;
    NodeRequests fRequests;
    // The user of each connected client, from its socket.
    std::map<ClientID, uid_t> fClientUsers;
    PanelSupervisor fPanels;
    // Declared last: its watch threads call Forward until it goes.
    LocalRoster fRoster;
};

}  // namespace platform::ipc
