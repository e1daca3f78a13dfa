/*
 * Collects replies from any thread in one locked vector, which TakeAll swaps out whole.
 */
#include "ipc/LateReplies.h"

#include <unistd.h>

namespace platform::ipc {

void LateReplies::Push(ClientID client, uint32 requestID, Message message)
{
    std::lock_guard guard(fLock);
    if (fClosed)
        return;
    fReplies.push_back(Reply{client, requestID, std::move(message)});
    // Written under the lock, so Close cannot return while a push is still using the descriptor.
    uint64 one = 1;
    [[maybe_unused]] ssize_t written = write(fWakeFD, &one, sizeof(one));
}

std::vector<LateReplies::Reply> LateReplies::TakeAll()
{
    std::lock_guard guard(fLock);
    std::vector<Reply> taken;
    taken.swap(fReplies);
    return taken;
}

void LateReplies::Close()
{
    std::lock_guard guard(fLock);
    fClosed = true;
    fReplies.clear();
}

}  // namespace platform::ipc
