#include "RequestHandler.h"

namespace platform::ipc {
namespace {

Error Unhandled()
{
    return Error{B_ERROR, "the server does not handle this request"};
}

}  // namespace

ErrorOr<std::vector<NodeInfo>> RequestHandler::ListNodes(ClientID)
{
    return Unhandled();
}

ErrorOr<NodeInfo> RequestHandler::GetNode(ClientID, media_node_id)
{
    return Unhandled();
}

ErrorOr<std::vector<uint8>> RequestHandler::GetParameterWeb(ClientID, media_node_id)
{
    return Unhandled();
}

ErrorOr<ParameterValueReply> RequestHandler::GetParameterValue(ClientID,
                                                               const GetParameterValueRequest&)
{
    return Unhandled();
}

status_t RequestHandler::SetParameterValue(ClientID, const SetParameterValueRequest&)
{
    return B_ERROR;
}

status_t RequestHandler::WatchNode(ClientID, media_node_id)
{
    return B_ERROR;
}

status_t RequestHandler::UnwatchNode(ClientID, media_node_id)
{
    return B_ERROR;
}

ErrorOr<ControlPanelReply> RequestHandler::StartControlPanel(ClientID,
                                                             const StartControlPanelRequest&)
{
    return Unhandled();
}

ErrorOr<ControlPanelReply> RequestHandler::GetControlPanel(ClientID, int32)
{
    return Unhandled();
}

status_t RequestHandler::ReleaseNode(ClientID, media_node_id)
{
    return B_ERROR;
}

}  // namespace platform::ipc
