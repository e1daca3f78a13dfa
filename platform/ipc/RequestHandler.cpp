/*
 * Gives the request hooks their defaults, so that a handler overrides just those it serves. Each
 * refuses at once with B_ERROR: the hooks that return an ErrorOr or take an Answer go through
 * Unhandled, which adds a message, while those that return a status_t give the bare code.
 */
#include "ipc/RequestHandler.h"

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

// The hooks take their answer by value, for the handlers that keep it.
void RequestHandler::GetParameterValue(ClientID, const GetParameterValueRequest&,
                                       Answer<ParameterValueReply> answer)  // NOLINT(*-value-param)
{
    // Answered before returning, since the caller waits for the Answer and learns nothing from the
    // return of a void hook.
    answer(Unhandled());
}

void RequestHandler::SetParameterValue(
    ClientID, const SetParameterValueRequest&,
    Answer<SetParameterValueReply> answer)  // NOLINT(*-value-param)
{
    answer(Unhandled());
}

status_t RequestHandler::WatchNode(ClientID, media_node_id)
{
    // A status_t has no room for the message of Unhandled.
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

void RequestHandler::GetControlPanel(ClientID, int32,
                                     Answer<ControlPanelReply> answer)  // NOLINT(*-value-param)
{
    answer(Unhandled());
}

status_t RequestHandler::ReleaseNode(ClientID, media_node_id)
{
    return B_ERROR;
}

}  // namespace platform::ipc
