/*
 * Files each request in a map under a cookie, sends it to the node, and lets one thread match
 * replies to cookies and expire requests past their deadline. GetValue and SetValue file before
 * they send, since the answer may arrive before the send returns. fLock guards the map and the
 * cookie counter. Whoever removes an entry under it owns the callback, and calls it with the lock
 * released, so a callback may itself file a request. That one removal keeps the failed send, the
 * reply and the timeout from answering the same request twice.
 */
#include "ipc/NodeRequests.h"

#include <algorithm>
#include <vector>

#include "linux/Clock.h"
#include "linux/NodeProtocol.h"

namespace platform::ipc {

namespace {

// Written to the reply port by a caller that filed a request, so that the
// thread wakes and takes the request's deadline into account.
constexpr int32 kRecheck = 0x52454348;  // "RECH"

}  // namespace

NodeRequests::NodeRequests(int32 capacity)
    : fCapacity(std::max<int32>(capacity, 1)),
      // Room for every answer that may be awaited, and for the wake-up.
      fPort(Port::Create("node replies", fCapacity + 4))
{
    // Without a port no thread starts, and GetValue and SetValue answer B_NO_MEMORY at once.
    if (fPort)
        fThread = std::thread([this] { Run(); });
}

NodeRequests::~NodeRequests()
{
    // Set before the port closes, so that a thread leaving its wait because of the closing sees
    // the flag and ends.
    fStopping.store(true, std::memory_order_release);
    if (fPort)
        fPort->Close();
    if (fThread.joinable())
        fThread.join();
}

int32 NodeRequests::Add(Pending pending)
{
    std::lock_guard guard(fLock);
    if (static_cast<int32>(fPending.size()) >= fCapacity)
        return 0;
    int32 cookie = fNextCookie;
    // Wraps from INT32_MAX to 1, which keeps 0 free to mean that the table is full.
    fNextCookie = fNextCookie == INT32_MAX ? 1 : fNextCookie + 1;
    fPending.emplace(cookie, std::move(pending));
    return cookie;
}

bool NodeRequests::Take(int32 cookie, Pending* out)
{
    std::lock_guard guard(fLock);
    auto it = fPending.find(cookie);
    if (it == fPending.end())
        return false;
    *out = std::move(it->second);
    fPending.erase(it);
    return true;
}

void NodeRequests::GetValue(const media_node& node, int32 id, bigtime_t timeout,
                            const ValueAnswer& answer)
{
    // A negative timeout counts as 0, and the upper bound, about 36 minutes, keeps the sum from
    // overflowing.
    bigtime_t deadline = clock::Monotonic() + std::clamp<bigtime_t>(timeout, 0, INT32_MAX);
    int32 cookie = fPort ? Add(Pending{deadline, answer, nullptr}) : 0;
    if (cookie == 0) {
        answer(fPort ? B_BUSY : B_NO_MEMORY, GetValueReply{});
        return;
    }
    status_t status = SendGetParameter(node, id, fPort->ID(), kMaxParameterValueSize, cookie);
    Pending taken;
    // If Take finds nothing, the thread has already answered the request, and answering here would
    // be a second call.
    if (status != B_OK && Take(cookie, &taken)) {
        taken.value(status, GetValueReply{});
        return;
    }
    Recheck();
}

void NodeRequests::SetValue(const media_node& node, int32 id, bigtime_t when, uint32 flags,
                            const void* value, size_t size, bigtime_t timeout,
                            const SetAnswer& answer)
{
    bigtime_t deadline = clock::Monotonic() + std::clamp<bigtime_t>(timeout, 0, INT32_MAX);
    int32 cookie = fPort ? Add(Pending{deadline, nullptr, answer}) : 0;
    if (cookie == 0) {
        answer(fPort ? B_BUSY : B_NO_MEMORY, SetValueReply{});
        return;
    }
    status_t status = SendSetParameter(node, id, when, value, size, fPort->ID(), cookie, flags);
    Pending taken;
    if (status != B_OK && Take(cookie, &taken)) {
        taken.set(status, SetValueReply{});
        return;
    }
    Recheck();
}

void NodeRequests::Recheck()
{
    // One wake-up waiting is enough: the thread reads every deadline anew.
    if (!fRecheckPending.exchange(true, std::memory_order_acq_rel))
        fPort->Write(kRecheck, nullptr, 0);
}

void NodeRequests::Run()
{
    while (!fStopping.load(std::memory_order_acquire)) {
        bigtime_t first = FirstDeadline();
        if (first == B_INFINITE_TIMEOUT)
            fPort->Wait(B_INFINITE_TIMEOUT);
        else
            fPort->WaitFor(std::max<bigtime_t>(first - clock::Monotonic(), 0));
        // Cleared before the deadlines are read again: a request filed later writes a new wake-up,
        // and one filed earlier is seen by the next FirstDeadline.
        fRecheckPending.store(false, std::memory_order_release);
        AnswerReplies();
        AnswerOverdue();
    }
}

void NodeRequests::AnswerReplies()
{
    alignas(8) unsigned char buffer[Port::kMaxMessageSize];
    int32 code;
    ssize_t size;
    while ((size = fPort->TryRead(&code, buffer, sizeof(buffer))) >= 0) {
        Pending pending;
        if (code == REPLY) {
            GetValueReply reply;
            // The length and size are checked before Take, so a malformed reply leaves its request
            // filed, to end at its deadline at the latest.
            if (ReadPayload(buffer, static_cast<size_t>(size), &reply) &&
                reply.size <= kMaxParameterValueSize && Take(reply.cookie, &pending) &&
                pending.value)
                pending.value(B_OK, reply);
        } else if (code == CONTROLLABLE_SET_VALUE_REPLY) {
            SetValueReply reply;
            if (ReadPayload(buffer, static_cast<size_t>(size), &reply) &&
                Take(reply.cookie, &pending) && pending.set)
                pending.set(B_OK, reply);
        }
        // Else a wake-up, or the late answer of a request that timed out.
    }
}

void NodeRequests::AnswerOverdue()
{
    std::vector<Pending> overdue;
    {
        bigtime_t now = clock::Monotonic();
        std::lock_guard guard(fLock);
        for (auto it = fPending.begin(); it != fPending.end();) {
            // A deadline equal to now is overdue too: Run waits 0 for it, and would spin if it
            // were left in the map.
            if (it->second.deadline <= now) {
                overdue.push_back(std::move(it->second));
                it = fPending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Pending& pending : overdue) {
        if (pending.value)
            pending.value(B_TIMED_OUT, GetValueReply{});
        else
            pending.set(B_TIMED_OUT, SetValueReply{});
    }
}

bigtime_t NodeRequests::FirstDeadline()
{
    std::lock_guard guard(fLock);
    // Stays infinite when nothing is filed, so Run then waits for a message alone.
    bigtime_t first = B_INFINITE_TIMEOUT;
    for (const auto& [cookie, pending] : fPending)
        first = std::min(first, pending.deadline);
    return first;
}

}  // namespace platform::ipc
