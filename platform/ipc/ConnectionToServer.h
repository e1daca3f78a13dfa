#pragma once
// A client's connection to the media server: requests with their replies,
// and the broadcasts of the nodes it watches. One thread uses a connection
// at a time; nothing here is safe to share between threads.

#include <deque>
#include <memory>
#include <string>

#include "ipc/IpcProtocol.h"
#include "ipc/UnixSocket.h"
#include "kit/SupportDefs.h"

namespace platform::ipc {

class ORVALIN_EXPORT ConnectionToServer {
public:
    // How long a request waits for its reply by default, in microseconds.
    static constexpr bigtime_t kDefaultTimeout = 5'000'000;

    // Connects to the server at `path`; B_MEDIA_SYSTEM_FAILURE when no
    // server listens there.
    static ErrorOr<std::unique_ptr<ConnectionToServer>> Connect(const std::string& path);
    ConnectionToServer(const ConnectionToServer&) = delete;
    ConnectionToServer& operator=(const ConnectionToServer&) = delete;

    // Sends `request` and waits up to `timeout` microseconds for its reply,
    // keeping broadcasts that arrive first for NextBroadcast. The reply may
    // be a StatusReply carrying an error. Fails with B_TIMED_OUT, with
    // B_IO_ERROR when the connection is gone (or with the status of the
    // notice the server sent before it closed), B_BAD_DATA when the
    // server's stream broke.
    ErrorOr<Message> Request(const Message& request, bigtime_t timeout = kDefaultTimeout);

    // Broadcasts kept for NextBroadcast; beyond this the oldest go.
    static constexpr size_t kMaxKeptBroadcasts = 1024;

    // The next broadcast of a watched node, waiting up to `timeout`
    // microseconds (0: only those already here).
    ErrorOr<ParameterBroadcast> NextBroadcast(bigtime_t timeout);

    // The requests, with an error reply turned into an Error.
    ErrorOr<std::vector<NodeInfo>> ListNodes();
    ErrorOr<NodeInfo> GetNode(media_node_id node);
    ErrorOr<std::vector<uint8>> GetParameterWeb(media_node_id node);
    ErrorOr<ParameterValueReply> GetParameterValue(media_node_id node, int32 parameter);
    // With `relative`, `when` counts from the node's own time when it takes
    // the change. The reply says what time the change is due at.
    ErrorOr<SetParameterValueReply> SetParameterValue(media_node_id node, int32 parameter,
                                                      bigtime_t when, const void* value,
                                                      size_t size, bool relative = false);
    status_t WatchNode(media_node_id node);
    status_t UnwatchNode(media_node_id node);
    // Starts the node's panel on this process's display.
    status_t StartControlPanel(media_node_id node);
    // Starts the node's panel on the display of `display`'s "NAME=value"
    // entries (PanelStatus.h names the variables).
    ErrorOr<ControlPanelReply> StartControlPanel(media_node_id node,
                                                 const std::vector<std::string>& display);
    // The panel once it is no longer starting (shown, failed or ended),
    // waiting up to `timeout` microseconds for the server's answer.
    ErrorOr<ControlPanelReply> GetControlPanel(int32 panel, bigtime_t timeout = kDefaultTimeout);
    status_t ReleaseNode(media_node_id node);

    // Readable when a reply or broadcast may have arrived, for a caller's
    // own poll loop.
    int FD() const { return fSocket.Get(); }

private:
    explicit ConnectionToServer(FileDescriptor socket) : fSocket(std::move(socket)) {}
    status_t SendAll(const std::vector<uint8>& bytes, bigtime_t deadline);
    // Reads and decodes until one frame is here or `deadline` passes.
    // Decoded frames pass through here; a notice (request id 0) is kept.
    ErrorOr<Decoded> ReceiveFrame(bigtime_t deadline);
    void NoteNotice(const Decoded& decoded);
    void KeepBroadcast(const ParameterBroadcast& broadcast);
    Error ClosedError() const;
    template <typename Reply>
    ErrorOr<Reply> Call(const Message& request, bigtime_t timeout = kDefaultTimeout);
    status_t CallForStatus(const Message& request);

    FileDescriptor fSocket;
    std::vector<uint8> fInput;
    std::deque<ParameterBroadcast> fBroadcasts;
    // The last notice the server sent unasked (request id 0), such as a
    // refusal; it explains a close that follows.
    StatusReply fNotice;
    bool fBroken = false;
    uint32 fNextRequest = 1;
};

}  // namespace platform::ipc
