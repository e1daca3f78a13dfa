#pragma once
// What the media server does with its clients' requests. The IPC server
// decodes each request, calls one of these, and encodes the answer; an
// error answer goes back as a status reply carrying its code and message.
//
// Every call runs on the IPC server's thread, one at a time. A call must not
// wait long (an answer that takes long delays every client) and must not
// call back into the Server except Broadcast.

#include <sys/types.h>

#include <vector>

#include "ErrorOr.h"
#include "IpcProtocol.h"

namespace platform::ipc {

// Names one connected client for as long as it is connected; never reused.
using ClientID = uint64;

struct ClientCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // Each answers B_ERROR unless overridden.
    virtual ErrorOr<std::vector<NodeInfo>> ListNodes(ClientID client);
    virtual ErrorOr<NodeInfo> GetNode(ClientID client, media_node_id node);
    // The node's web, flattened.
    virtual ErrorOr<std::vector<uint8>> GetParameterWeb(ClientID client, media_node_id node);
    virtual ErrorOr<ParameterValueReply> GetParameterValue(ClientID client,
                                                           const GetParameterValueRequest& request);
    virtual status_t SetParameterValue(ClientID client, const SetParameterValueRequest& request);
    // On B_OK the server sends the client every broadcast for `node` until
    // it unwatches or goes.
    virtual status_t WatchNode(ClientID client, media_node_id node);
    virtual status_t UnwatchNode(ClientID client, media_node_id node);
    // Starts the node's panel: the reply names it, in state kStarting.
    virtual ErrorOr<ControlPanelReply> StartControlPanel(ClientID client,
                                                         const StartControlPanelRequest& request);
    // A panel started before, as it is now.
    virtual ErrorOr<ControlPanelReply> GetControlPanel(ClientID client, int32 panel);
    virtual status_t ReleaseNode(ClientID client, media_node_id node);

    // A client of the server's user connected, and a client went (closed,
    // died, or was dropped for a broken stream): release what it held.
    virtual void ClientConnected(ClientID client, const ClientCredentials& credentials) {}
    virtual void ClientDisconnected(ClientID client) {}
};

}  // namespace platform::ipc
