#pragma once
// What the media server does with its clients' requests. The IPC server
// decodes each request, calls one of these, and encodes the answer; an
// error answer goes back as a status reply carrying its code and message.
//
// Every call runs on the IPC server's thread, one at a time. A call must not
// wait (an answer that takes long would delay every client) and must not
// call back into the Server except Broadcast. A request that needs a node's
// control thread is answered later instead, through its Answer.

#include <sys/types.h>

#include <functional>
#include <vector>

#include "ipc/IpcProtocol.h"
#include "kit/SupportDefs.h"
#include "linux/ErrorOr.h"

namespace platform::ipc {

// Names one connected client for as long as it is connected; never reused.
using ClientID = uint64;

struct ClientCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The answer to a request, given when it is known: call it exactly once,
// from any thread, during the call or after it. The server sends it to the
// client if the client is still connected.
template <typename T>
using Answer = std::function<void(ErrorOr<T> result)>;

class ORVALIN_EXPORT RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // Each answers B_ERROR unless overridden.
    virtual ErrorOr<std::vector<NodeInfo>> ListNodes(ClientID client);
    virtual ErrorOr<NodeInfo> GetNode(ClientID client, media_node_id node);
    // The node's web, flattened.
    virtual ErrorOr<std::vector<uint8>> GetParameterWeb(ClientID client, media_node_id node);
    // These two go to the node: the server reads on meanwhile, up to a
    // bound of requests in flight per client.
    virtual void GetParameterValue(ClientID client, const GetParameterValueRequest& request,
                                   Answer<ParameterValueReply> answer);
    virtual void SetParameterValue(ClientID client, const SetParameterValueRequest& request,
                                   Answer<SetParameterValueReply> answer);
    // On B_OK the server sends the client every broadcast for `node` until
    // it unwatches or goes.
    virtual status_t WatchNode(ClientID client, media_node_id node);
    virtual status_t UnwatchNode(ClientID client, media_node_id node);
    // Starts the node's panel: the reply names it, in state kStarting.
    virtual ErrorOr<ControlPanelReply> StartControlPanel(ClientID client,
                                                         const StartControlPanelRequest& request);
    // A panel started before, once it is no longer starting: at once when
    // it showed its window, failed or ended, else when it does (the server
    // ends a panel that shows no window in time), so that a client waits
    // for the event and not in a loop of questions.
    virtual void GetControlPanel(ClientID client, int32 panel, Answer<ControlPanelReply> answer);
    virtual status_t ReleaseNode(ClientID client, media_node_id node);

    // A client of the server's user connected, and a client went (closed,
    // died, or was dropped for a broken stream): release what it held.
    virtual void ClientConnected(ClientID client, const ClientCredentials& credentials) {}
    virtual void ClientDisconnected(ClientID client) {}
};

}  // namespace platform::ipc
