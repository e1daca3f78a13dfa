#pragma once
// Requests to nodes' control threads whose answers come later: one reply
// port for all of them, and one thread that waits on it and hands each
// answer to its request's callback, or B_TIMED_OUT once the request's time
// is up. Whoever sends a request never waits for a node, so a node whose
// control thread is stuck holds up only the requests made of it.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "linux/ControllableProtocol.h"

namespace platform::ipc {

class NodeRequests {
public:
    // Each is called exactly once: on this object's thread with the node's
    // answer or B_TIMED_OUT, or on the caller's thread, before the request
    // call returns, with the status of a request that could not be sent
    // (B_BUSY when `capacity` requests wait already). The reply is zeros
    // unless the status is B_OK.
    using ValueAnswer = std::function<void(status_t status, const GetValueReply& reply)>;
    using SetAnswer = std::function<void(status_t status, const SetValueReply& reply)>;

    // At most `capacity` requests wait for their answers at a time.
    explicit NodeRequests(int32 capacity);
    // Stops the thread; the answers still awaited are never called.
    ~NodeRequests();
    NodeRequests(const NodeRequests&) = delete;
    NodeRequests& operator=(const NodeRequests&) = delete;

    // `timeout` is in microseconds of the monotonic clock, whatever clock
    // the nodes run on. Any thread.
    void GetValue(const media_node& node, int32 id, bigtime_t timeout, const ValueAnswer& answer);
    // `flags` as SetValueMessage takes them.
    void SetValue(const media_node& node, int32 id, bigtime_t when, uint32 flags, const void* value,
                  size_t size, bigtime_t timeout, const SetAnswer& answer);

private:
    struct Pending {
        bigtime_t deadline;  // monotonic microseconds
        ValueAnswer value;  // exactly one of the two is set
        SetAnswer set;
    };

    // Files the request under a fresh cookie; 0 when too many wait.
    int32 Add(Pending pending);
    // Takes the request of `cookie` back, if it still waits.
    bool Take(int32 cookie, Pending* out);
    // Wakes the thread, for the deadline of a request just filed.
    void Recheck();
    void Run();
    void AnswerReplies();
    void AnswerOverdue();
    // The monotonic time of the first deadline, or B_INFINITE_TIMEOUT.
    bigtime_t FirstDeadline();

    int32 fCapacity;
    std::shared_ptr<Port> fPort;
    std::mutex fLock;
    std::map<int32, Pending> fPending;
    int32 fNextCookie = 1;
    std::atomic<bool> fRecheckPending{false};
    std::atomic<bool> fStopping{false};
    std::thread fThread;
};

}  // namespace platform::ipc
