#pragma once
// The server's end of one client's connection: a nonblocking socket with
// its input and output buffers. Used only on the IPC server's thread.

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "ipc/LateReplies.h"
#include "ipc/RequestHandler.h"
#include "ipc/UnixSocket.h"

namespace platform::ipc {

class ConnectionFromClient {
public:
    // Output a client may leave unread before it is dropped, in bytes: a
    // client that stops reading must not make the server hoard its data.
    static constexpr size_t kMaxPendingOutput = 1024 * 1024;
    // Requests of one client that may wait for a node at a time; past it the
    // server reads nothing more of the client until one is answered, so
    // that one client cannot take every node's attention.
    static constexpr int32 kMaxRequestsInFlight = 8;

    // Answers given late go through `late`.
    ConnectionFromClient(ClientID id, FileDescriptor socket, std::shared_ptr<LateReplies> late);
    ConnectionFromClient(const ConnectionFromClient&) = delete;
    ConnectionFromClient& operator=(const ConnectionFromClient&) = delete;

    ClientID ID() const { return fID; }
    int FD() const { return fSocket.Get(); }

    // Each of these answers false once the connection must be closed: the
    // peer went, its stream broke (after an error reply, sent as far as
    // the socket takes it), or its output overflowed.

    // Reads what the socket holds and answers every whole request in it,
    // up to the bound of requests in flight.
    bool Receive(RequestHandler& handler);
    // Sends the late answer to a request in flight, then takes up the
    // requests that waited for room.
    bool Complete(uint32 requestID, const Message& reply, RequestHandler& handler);
    // Writes as much pending output as the socket takes.
    bool Flush();
    // Queues a broadcast's frame when the client watches `node`.
    bool Deliver(media_node_id node, std::span<const uint8> frame);

    bool HasPendingOutput() const { return fOutputSent < fOutput.size(); }
    // False while kMaxRequestsInFlight requests wait for their answers.
    bool WantsInput() const { return fInFlight < kMaxRequestsInFlight; }

private:
    enum class Step { kContinue, kWaitForMore, kClose };
    // Answers the whole requests read so far, as far as the bound allows.
    bool HandleInput(RequestHandler& handler);
    Step HandleNextFrame(RequestHandler& handler);
    // The answer, or nothing when it comes later through fLate.
    std::optional<Message> AnswerRequest(uint32 requestID, const Message& request,
                                         RequestHandler& handler);
    template <typename T>
    ipc::Answer<T> Later(uint32 requestID);
    bool Queue(uint32 requestID, const Message& message);
    bool QueueBytes(std::span<const uint8> bytes);

    ClientID fID;
    FileDescriptor fSocket;
    std::vector<uint8> fInput;
    size_t fInputUsed = 0;  // bytes at the front of fInput already handled
    std::vector<uint8> fOutput;
    size_t fOutputSent = 0;  // bytes at the front of fOutput already written
    std::set<media_node_id> fWatched;
    std::shared_ptr<LateReplies> fLate;
    int32 fInFlight = 0;
};

}  // namespace platform::ipc
