#pragma once
// Answers that a request handler gives after its call has returned, on
// their way from whichever thread gave them (a node's answer, typically) to
// the IPC server's thread, which sends each to its client.

#include <mutex>
#include <vector>

#include "ipc/RequestHandler.h"

namespace platform::ipc {

class LateReplies {
public:
    struct Reply {
        ClientID client;
        uint32 requestID;
        Message message;
    };

    // Each reply pushed writes to `wakeFD`, an eventfd that the server
    // polls; it must stay open until Close.
    explicit LateReplies(int wakeFD) : fWakeFD(wakeFD) {}
    LateReplies(const LateReplies&) = delete;
    LateReplies& operator=(const LateReplies&) = delete;

    // Any thread. Dropped once closed: the server is gone.
    void Push(ClientID client, uint32 requestID, Message message);
    // The server's thread: the replies pushed so far, oldest first.
    std::vector<Reply> TakeAll();
    // Once this returns, nothing is kept and the eventfd is not written.
    void Close();

private:
    std::mutex fLock;
    std::vector<Reply> fReplies;
    int fWakeFD;
    bool fClosed = false;
};

}  // namespace platform::ipc
