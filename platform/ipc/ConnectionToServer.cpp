/*
 * Carries out a client's calls as framed messages over a Unix socket, each bounded by a deadline.
 * A typed call goes through Call or CallForStatus to Request, which encodes and sends a frame,
 * then takes frames from ReceiveFrame until one bears its request id. Broadcasts met on the way
 * are queued in fBroadcasts, which NextBroadcast empties before it reads the socket itself. Both
 * read through the same fInput, so bytes left over from one call serve the next. fBroken is never
 * cleared: once it is set, Request fails at once.
 */
#include "ipc/ConnectionToServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "kit/FrameTime.h"
#include "linux/Clock.h"
#include "linux/PanelStatus.h"

namespace platform::ipc {
namespace {

// Bytes asked of one recv; a larger frame takes several rounds of ReceiveFrame's loop.
constexpr size_t kReadChunk = 16 * 1024;

// Microseconds of the steady clock: timeouts are real time, whatever clock
// system_time() reads.
bigtime_t Now()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bigtime_t DeadlineAfter(bigtime_t timeout)
{
    // Saturates because a huge timeout added to Now() would otherwise overflow.
    return SaturatingAdd(Now(), timeout);
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool WaitFor(int fd, short events, bigtime_t deadline)
{
    // The time left is worked out anew each round, so a signal that interrupts poll does not
    // lengthen the wait.
    for (;;) {
        int timeout = -1;
        if (deadline != B_INFINITE_TIMEOUT)
            timeout = clock::PollMilliseconds(deadline - Now());
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, timeout);
        // A hangup or socket error also counts as ready; the send or recv that follows reports it.
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

Error ErrorOf(const StatusReply& reply)
{
    return Error{reply.status, reply.message.empty() ? status_text(reply.status) : reply.message};
}

}  // namespace

ErrorOr<std::unique_ptr<ConnectionToServer>> ConnectionToServer::Connect(const std::string& path)
{
    FileDescriptor fd(TRY(ConnectUnix(path)));
    return std::unique_ptr<ConnectionToServer>(new ConnectionToServer(std::move(fd)));
}

Error ConnectionToServer::ClosedError() const
{
    if (fNotice.status != B_OK)
        return ErrorOf(fNotice);
    return Error{B_IO_ERROR, "the media server closed the connection"};
}

status_t ConnectionToServer::SendAll(const std::vector<uint8>& bytes, bigtime_t deadline)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE, which
        // would by default end the process. MSG_DONTWAIT leaves the waiting to WaitFor, which
        // keeps the deadline.
        ssize_t n = send(fSocket.Get(), bytes.data() + sent, bytes.size() - sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += n;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fSocket.Get(), POLLOUT, deadline))
                return B_TIMED_OUT;
        } else if (errno != EINTR) {
            return B_IO_ERROR;
        }
    }
    return B_OK;
}

void ConnectionToServer::NoteNotice(const Decoded& decoded)
{
    auto* notice = std::get_if<StatusReply>(&decoded.message);
    // Broadcasts carry request id 0 too, so the message type must match as well; the status check
    // keeps out a notice that was only partly decoded.
    if (notice != nullptr && decoded.requestID == 0 && decoded.status == DecodeStatus::kComplete)
        fNotice = *notice;
}

ErrorOr<Decoded> ConnectionToServer::ReceiveFrame(bigtime_t deadline)
{
    for (;;) {
        // Decoding comes before waiting: when one recv brings three frames, the next two calls are
        // served from fInput without touching the socket.
        Decoded decoded = DecodeFrame(fInput);
        if (decoded.status == DecodeStatus::kFramingError) {
            fBroken = true;
            return Error{B_BAD_DATA, "the media server's stream broke: " + decoded.error};
        }
        if (decoded.status != DecodeStatus::kNeedMore) {
            // A malformed frame is removed whole as well, since its header still tells where it
            // ends; the stream stays in step and the next frame can be read.
            fInput.erase(fInput.begin(), fInput.begin() + decoded.consumed);
            NoteNotice(decoded);
            return decoded;
        }
        if (fBroken)
            return ClosedError();
        if (!WaitFor(fSocket.Get(), POLLIN, deadline))
            return Error{B_TIMED_OUT, "no answer from the media server in time"};
        size_t end = fInput.size();
        fInput.resize(end + kReadChunk);
        ssize_t got = recv(fSocket.Get(), fInput.data() + end, kReadChunk, MSG_DONTWAIT);
        // Cuts the buffer back to what arrived: with 100 bytes held it grew to 16484, and a recv
        // of 300 leaves 400, while a failed one leaves the original 100.
        fInput.resize(end + std::max<ssize_t>(got, 0));
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            fBroken = true;
    }
}

ErrorOr<Message> ConnectionToServer::Request(const Message& request, bigtime_t timeout)
{
    if (fBroken)
        return ClosedError();
    // One deadline covers both sending and waiting, so the two together keep to `timeout`.
    bigtime_t deadline = DeadlineAfter(timeout);
    uint32 id = fNextRequest++;
    // Id 0 marks frames sent unasked, so after 4294967295 the count goes on at 1.
    if (fNextRequest == 0)
        fNextRequest = 1;
    std::vector<uint8> frame;
    // Fails before a byte is sent, so the connection remains usable.
    if (Encode(id, request, frame) != B_OK)
        return Error{B_BAD_VALUE, "the request does not fit one message"};
    status_t sent = SendAll(frame, deadline);
    if (sent == B_TIMED_OUT)
        return Error{B_TIMED_OUT, "the media server does not read"};
    if (sent != B_OK) {
        // The server closed first; what it sent before, a refusal say,
        // explains why.
        while (ReceiveFrame(deadline)) {}
        // The loop above may also end at the deadline, which does not set fBroken by itself.
        fBroken = true;
        return ClosedError();
    }
    for (;;) {
        Decoded decoded = TRY(ReceiveFrame(deadline));
        if (decoded.status == DecodeStatus::kMalformed) {
            // Only an unreadable answer to this request ends the wait; other malformed frames are
            // skipped.
            if (decoded.requestID == id)
                return Error{B_BAD_DATA, "unreadable answer: " + decoded.error};
            continue;
        }
        if (auto* broadcast = std::get_if<ParameterBroadcast>(&decoded.message)) {
            KeepBroadcast(*broadcast);
            continue;
        }
        if (decoded.requestID == id)
            return std::move(decoded.message);
        // Else a notice (kept by ReceiveFrame), or the late reply of a
        // request that timed out: dropped.
    }
}

void ConnectionToServer::KeepBroadcast(const ParameterBroadcast& broadcast)
{
    // Testing for equality is enough, as broadcasts are added only here, one at a time: the 1025th
    // pushes out the first.
    if (fBroadcasts.size() == kMaxKeptBroadcasts)
        fBroadcasts.pop_front();
    fBroadcasts.push_back(broadcast);
}

ErrorOr<ParameterBroadcast> ConnectionToServer::NextBroadcast(bigtime_t timeout)
{
    bigtime_t deadline = DeadlineAfter(timeout);
    // Kept broadcasts are handed out oldest first, even after the connection broke. Replies read
    // while waiting here are discarded; no request is waiting for them.
    while (fBroadcasts.empty()) {
        Decoded decoded = TRY(ReceiveFrame(deadline));
        if (auto* broadcast = std::get_if<ParameterBroadcast>(&decoded.message))
            KeepBroadcast(*broadcast);
    }
    ParameterBroadcast next = fBroadcasts.front();
    fBroadcasts.pop_front();
    return next;
}

template <typename Reply>
ErrorOr<Reply> ConnectionToServer::Call(const Message& request, bigtime_t timeout)
{
    Message reply = TRY(Request(request, timeout));
    // A StatusReply stands for failure here, as the caller expects data. One with B_OK becomes
    // B_BAD_DATA, or the Error would carry a code that means success.
    if (auto* status = std::get_if<StatusReply>(&reply))
        return ErrorOf(status->status == B_OK ? StatusReply{B_BAD_DATA, "empty answer"} : *status);
    if (auto* typed = std::get_if<Reply>(&reply))
        return std::move(*typed);
    return Error{B_BAD_DATA, "the media server answered with the wrong message"};
}

status_t ConnectionToServer::CallForStatus(const Message& request)
{
    auto reply = Request(request);
    // A failure to reach the server and a refusal by it both come back as a plain status, so the
    // caller cannot tell them apart by type.
    if (!reply)
        return reply.GetError().code;
    if (auto* status = std::get_if<StatusReply>(&reply.Value()))
        return status->status;
    return B_BAD_DATA;
}

ErrorOr<std::vector<NodeInfo>> ConnectionToServer::ListNodes()
{
    return TRY(Call<ListNodesReply>(ListNodesRequest{})).nodes;
}

ErrorOr<NodeInfo> ConnectionToServer::GetNode(media_node_id node)
{
    return TRY(Call<GetNodeReply>(GetNodeRequest{node})).info;
}

ErrorOr<std::vector<uint8>> ConnectionToServer::GetParameterWeb(media_node_id node)
{
    return TRY(Call<ParameterWebReply>(GetParameterWebRequest{node})).flattened;
}

ErrorOr<ParameterValueReply> ConnectionToServer::GetParameterValue(media_node_id node,
                                                                   int32 parameter)
{
    return Call<ParameterValueReply>(GetParameterValueRequest{node, parameter});
}

ErrorOr<SetParameterValueReply>
ConnectionToServer::SetParameterValue(media_node_id node, int32 parameter, bigtime_t when,
                                      const void* value, size_t size, bool relative)
{
    // Checked before ValueBytes::From, which for a null pointer would keep the size but copy
    // nothing. A size of 0 with a non-null pointer passes.
    if (value == nullptr || size > kMaxValueSize)
        return Error{B_BAD_VALUE, "the value does not fit one message"};
    return Call<SetParameterValueReply>(
        SetParameterValueRequest{node, parameter, when, ValueBytes::From(value, size), relative});
}

status_t ConnectionToServer::WatchNode(media_node_id node)
{
    return CallForStatus(WatchNodeRequest{node});
}

status_t ConnectionToServer::UnwatchNode(media_node_id node)
{
    return CallForStatus(UnwatchNodeRequest{node});
}

status_t ConnectionToServer::StartControlPanel(media_node_id node)
{
    return StatusOf(StartControlPanel(node, panel_status::DisplayEnvironment()));
}

ErrorOr<ControlPanelReply>
ConnectionToServer::StartControlPanel(media_node_id node, const std::vector<std::string>& display)
{
    return Call<ControlPanelReply>(StartControlPanelRequest{node, display});
}

ErrorOr<ControlPanelReply> ConnectionToServer::GetControlPanel(int32 panel, bigtime_t timeout)
{
    // If the timeout passes first, the server's later answer is dropped by its id, and asking
    // again sends a new request.
    return Call<ControlPanelReply>(GetControlPanelRequest{panel}, timeout);
}

status_t ConnectionToServer::ReleaseNode(media_node_id node)
{
    return CallForStatus(ReleaseNodeRequest{node});
}

}  // namespace platform::ipc
