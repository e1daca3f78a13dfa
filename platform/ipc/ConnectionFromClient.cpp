/*
 * Serves one client's socket: bytes read go into fInput, whole frames are decoded and handed to
 * the RequestHandler, and replies gather in fOutput until the socket takes them. Some requests are
 * answered at once; others go out through fLate and come back by way of Complete, which also
 * resumes frames that were held back meanwhile. fInputUsed and fOutputSent mark how much of each
 * buffer is done with, so the bytes before them are dropped in bulk and not frame by frame. A
 * false from Receive, Complete, Deliver or Flush means that the connection cannot go on.
 */
#include "ipc/ConnectionFromClient.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace platform::ipc {
namespace {

constexpr size_t kReadChunk = 16 * 1024;

StatusReply StatusOf(status_t status)
{
    return StatusReply{status, status == B_OK ? "" : status_text(status)};
}

// An error becomes a StatusReply with its code and message, so `wrap` sees only successful values.
template <typename T, typename Wrap>
Message ReplyOr(ErrorOr<T>&& result, Wrap wrap)
{
    if (!result)
        return StatusReply{result.GetError().code, result.GetError().message};
    return wrap(result.ReleaseValue());
}

}  // namespace

ConnectionFromClient::ConnectionFromClient(ClientID id, FileDescriptor socket,
                                           std::shared_ptr<LateReplies> late)
    : fID(id), fSocket(std::move(socket)), fLate(std::move(late))
{
}

bool ConnectionFromClient::Receive(RequestHandler& handler)
{
    // One read per call: the poll loop comes back while more waits, so one
    // busy client cannot starve the others.
    size_t end = fInput.size();
    // Grown first so that recv writes straight behind the unfinished bytes, then cut to what came:
    // with 100 bytes held and 40 received, the size goes from 100 to 16,484 and back to 140. A
    // failed recv counts as 0 here and leaves the old bytes as they were.
    fInput.resize(end + kReadChunk);
    ssize_t got;
    do {
        got = recv(fSocket.Get(), fInput.data() + end, kReadChunk, 0);
    } while (got < 0 && errno == EINTR);
    fInput.resize(end + std::max<ssize_t>(got, 0));
    if (got == 0)
        return false;  // the peer closed, or died; a partial frame goes with it
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK;
    return HandleInput(handler) && Flush();
}

// Gives back the place that Later took, so it must run once for each late answer. HandleInput
// follows because requests already in fInput may have waited for that place, and the socket need
// not become readable again to announce them.
bool ConnectionFromClient::Complete(uint32 requestID, const Message& reply, RequestHandler& handler)
{
    fInFlight--;
    return Queue(requestID, reply) && HandleInput(handler) && Flush();
}

// On kClose the used bytes stay in fInput and fInputUsed is not reset, so the connection must not
// be fed again after a false.
bool ConnectionFromClient::HandleInput(RequestHandler& handler)
{
    Step step;
    while ((step = HandleNextFrame(handler)) == Step::kContinue) {}
    if (step == Step::kClose)
        return false;
    // Keep only what is not yet handled: an unfinished frame, or the
    // requests that wait for room among those in flight.
    fInput.erase(fInput.begin(), fInput.begin() + fInputUsed);
    fInputUsed = 0;
    return true;
}

ConnectionFromClient::Step ConnectionFromClient::HandleNextFrame(RequestHandler& handler)
{
    // Asked before each frame, not once per read, since the request just handled may have raised
    // fInFlight.
    if (!WantsInput())
        return Step::kWaitForMore;
    std::span<const uint8> pending(fInput.data() + fInputUsed, fInput.size() - fInputUsed);
    if (pending.empty())
        return Step::kWaitForMore;
    Decoded decoded = DecodeFrame(pending);
    switch (decoded.status) {
    case DecodeStatus::kNeedMore:
        return Step::kWaitForMore;
    case DecodeStatus::kFramingError:
        // After a framing error the start of the next frame is unknown, so the stream cannot be
        // resumed. The reply carries ID 0, and is flushed here because kClose makes the callers
        // skip their own Flush.
        Queue(0, StatusReply{B_BAD_DATA, "framing error: " + decoded.error});
        Flush();
        return Step::kClose;
    case DecodeStatus::kMalformed:
        // Here the frame's length is known, so only this frame is skipped and the requests behind
        // it are still served.
        fInputUsed += decoded.consumed;
        if (!Queue(decoded.requestID,
                   StatusReply{B_BAD_VALUE, "malformed message: " + decoded.error}))
            return Step::kClose;
        return Step::kContinue;
    case DecodeStatus::kComplete:
        break;
    }
    fInputUsed += decoded.consumed;
    std::optional<Message> reply = IsRequest(TypeOf(decoded.message))
        ? AnswerRequest(decoded.requestID, decoded.message, handler)
        : StatusReply{B_BAD_VALUE, "malformed message: not a request"};
    // No reply yet: the handler holds a callback from Later, and the answer is queued by Complete.
    if (!reply)
        return Step::kContinue;
    return Queue(decoded.requestID, *reply) ? Step::kContinue : Step::kClose;
}

// Makes the callback that a handler answers through. It captures the shared fLate and the client's
// ID, not `this`, so it may be called after this connection is gone. The place in flight is taken
// before the handler runs, and a failed result is pushed as a StatusReply, so that it too is an
// answer to the request.
template <typename T>
Answer<T> ConnectionFromClient::Later(uint32 requestID)
{
    fInFlight++;
    return [late = fLate, client = fID, requestID](ErrorOr<T> result) {
        if (result)
            late->Push(client, requestID, result.ReleaseValue());
        else
            late->Push(client, requestID,
                       StatusReply{result.GetError().code, result.GetError().message});
    };
}

// Returns the reply, or nullopt where the handler was given a callback and answers later.
std::optional<Message> ConnectionFromClient::AnswerRequest(uint32 requestID, const Message& request,
                                                           RequestHandler& handler)
{
    if (std::holds_alternative<ListNodesRequest>(request)) {
        return ReplyOr<std::vector<NodeInfo>>(handler.ListNodes(fID), [](auto&& nodes) -> Message {
            return ListNodesReply{std::forward<decltype(nodes)>(nodes)};
        });
    }
    if (auto* get = std::get_if<GetNodeRequest>(&request)) {
        return ReplyOr<NodeInfo>(handler.GetNode(fID, get->node), [](auto&& info) -> Message {
            return GetNodeReply{std::forward<decltype(info)>(info)};
        });
    }
    if (auto* web = std::get_if<GetParameterWebRequest>(&request)) {
        return ReplyOr<std::vector<uint8>>(
            handler.GetParameterWeb(fID, web->node), [](auto&& bytes) -> Message {
                return ParameterWebReply{std::forward<decltype(bytes)>(bytes)};
            });
    }
    if (auto* value = std::get_if<GetParameterValueRequest>(&request)) {
        handler.GetParameterValue(fID, *value, Later<ParameterValueReply>(requestID));
        return std::nullopt;
    }
    if (auto* set = std::get_if<SetParameterValueRequest>(&request)) {
        handler.SetParameterValue(fID, *set, Later<SetParameterValueReply>(requestID));
        return std::nullopt;
    }
    if (auto* watch = std::get_if<WatchNodeRequest>(&request)) {
        status_t status = handler.WatchNode(fID, watch->node);
        // Only a watch that the handler accepted lets Deliver pass on the node's frames; watching
        // twice leaves one entry.
        if (status == B_OK)
            fWatched.insert(watch->node);
        return StatusOf(status);
    }
    if (auto* unwatch = std::get_if<UnwatchNodeRequest>(&request)) {
        // Erased whatever the handler answers, so Deliver sends nothing more for this node even if
        // UnwatchNode fails.
        fWatched.erase(unwatch->node);
        return StatusOf(handler.UnwatchNode(fID, unwatch->node));
    }
    if (auto* panel = std::get_if<StartControlPanelRequest>(&request)) {
        return ReplyOr<ControlPanelReply>(handler.StartControlPanel(fID, *panel),
                                          [](auto&& reply) -> Message { return reply; });
    }
    if (auto* panel = std::get_if<GetControlPanelRequest>(&request)) {
        handler.GetControlPanel(fID, panel->panel, Later<ControlPanelReply>(requestID));
        return std::nullopt;
    }
    if (auto* release = std::get_if<ReleaseNodeRequest>(&request))
        return StatusOf(handler.ReleaseNode(fID, release->node));
    return StatusReply{B_BAD_VALUE, "malformed message: not a request"};
}

bool ConnectionFromClient::Queue(uint32 requestID, const Message& message)
{
    std::vector<uint8> frame;
    if (Encode(requestID, message, frame) != B_OK) {
        // The handler's answer does not fit a frame; the client still gets one.
        frame.clear();
        Encode(requestID, StatusReply{B_BAD_VALUE, "the answer is too large for one message"},
               frame);
    }
    return QueueBytes(frame);
}

// The limit counts unsent bytes only: with 1,000 bytes in fOutput and 300 of them sent, 700 count.
// Nothing is queued in part, so a refusal never leaves a cut frame in the stream.
bool ConnectionFromClient::QueueBytes(std::span<const uint8> bytes)
{
    if (fOutput.size() - fOutputSent + bytes.size() > kMaxPendingOutput)
        return false;
    fOutput.insert(fOutput.end(), bytes.begin(), bytes.end());
    return true;
}

bool ConnectionFromClient::Deliver(media_node_id node, std::span<const uint8> frame)
{
    // Not watching is no failure: true keeps the connection.
    if (fWatched.count(node) == 0)
        return true;
    return QueueBytes(frame) && Flush();
}

bool ConnectionFromClient::Flush()
{
    while (HasPendingOutput()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which would
        // by default end the process; MSG_DONTWAIT keeps a slow client from blocking the thread.
        ssize_t sent = send(fSocket.Get(), fOutput.data() + fOutputSent,
                            fOutput.size() - fOutputSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // The socket is full: the rest stays in fOutput for a later Flush, and the connection
            // is still good.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
        fOutputSent += sent;
    }
    // Erasing moves all the unsent bytes forward, so it waits until nothing is left to move or the
    // sent part exceeds half the limit, which also bounds the memory that sent bytes hold.
    if (fOutputSent == fOutput.size() || fOutputSent > kMaxPendingOutput / 2) {
        fOutput.erase(fOutput.begin(), fOutput.begin() + fOutputSent);
        fOutputSent = 0;
    }
    return true;
}

}  // namespace platform::ipc
