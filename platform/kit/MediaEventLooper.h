#pragma once
// A node base with a control thread of its own that hands out the node's
// messages and timed events.

#include <atomic>
#include <memory>
#include <thread>

#include "kit/MediaNode.h"
#include "kit/TimedEventQueue.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

namespace platform {
class WakeEvent;
}

class BMediaEventLooper : public virtual BMediaNode {
public:
    enum run_state {
        B_IN_DISTRESS = -1,
        B_UNREGISTERED,
        B_STOPPED,
        B_STARTED,
        B_QUITTING,
        B_TERMINATED,
        B_USER_RUN_STATES = 0x4000,
    };

    ~BMediaEventLooper() override;

    // Microseconds of events that the control thread hands out at one wake
    // when its consumer takes each buffer as it is sent.
    static constexpr bigtime_t kDirectBatch = 100000;

    // For the platform's own stepping (tests, offline rendering) of a node
    // registered without a control thread: handles, on the calling thread,
    // every message waiting at the port, then every event that is due, and
    // answers how many of both it handled.
    int32 DispatchPending(int32 maxEvents = INT32_MAX);
    // For the platform: true from the handling of a B_START event to that of
    // the next B_STOP. Any thread.
    bool IsStarted() const { return RunState() == B_STARTED; }
    // For the platform: waits until the node is no longer started, woken by
    // the change itself, or `timeout` microseconds of the monotonic clock
    // pass. True when it is not started. One waiting thread at a time.
    bool WaitWhileStarted(bigtime_t timeout);

    // For the controllable base, on the control thread: the room left in
    // the event queue, in events, and the adds it has refused so far.
    int32 EventQueueRoom() const { return BTimedEventQueue::kCapacity - fEventQueue.EventCount(); }
    uint32 EventQueueRefusals() const { return fEventQueue.RefusedCount(); }
    // The events of `eventType` queued for after `time`.
    int32 EventsQueuedAfter(bigtime_t time, int32 eventType);

protected:
    explicit BMediaEventLooper(uint32 apiVersion = B_BEOS_VERSION);

    // Starts the control thread, unless the node was registered for stepping.
    void NodeRegistered() override;
    // Each queues a B_START, B_STOP, B_SEEK or B_WARP event for its time.
    void Start(bigtime_t performanceTime) override;
    void Stop(bigtime_t performanceTime, bool immediate) override;
    void Seek(bigtime_t mediaTime, bigtime_t performanceTime) override;
    void TimeWarp(bigtime_t atRealTime, bigtime_t toPerformanceTime) override;
    void SetRunMode(run_mode mode) override;
    status_t AddTimer(bigtime_t atPerformanceTime, int32 cookie) override;
    status_t DeleteHook(BMediaNode* node) override;

    // Runs on the control thread for each event that falls due, ahead of its
    // time by the event latency. `lateness` is how far past that moment it
    // is handed out, in microseconds; 0 offline, where nothing is late.
    virtual void HandleEvent(const media_timed_event* event, bigtime_t lateness,
                             bool realTimeEvent = false) = 0;
    // Runs for each event removed from the queue unhandled.
    virtual void CleanUpEvent(const media_timed_event* event);
    // Performance time of an offline node: the time of its next event.
    virtual bigtime_t OfflineTime();
    // Waits on the control port and the event queue at once until Quit.
    virtual void ControlLoop();

    // Stops the control thread and waits for it; no hook or event of the node
    // runs after it returns. Call it from the destructor of the most derived
    // class, before any member goes.
    void Quit();

    BTimedEventQueue* EventQueue() { return &fEventQueue; }
    BTimedEventQueue* RealTimeQueue() { return &fRealTimeQueue; }

    int32 RunState() const { return fRunState.load(std::memory_order_acquire); }
    // Wakes a WaitWhileStarted.
    void SetRunState(run_state state);

    // Microseconds ahead of its time that an event is handed out.
    void SetEventLatency(bigtime_t latency);
    bigtime_t EventLatency() const { return fEventLatency; }
    // Microseconds of one buffer, for the buffer path's wait.
    void SetBufferDuration(bigtime_t duration);
    bigtime_t BufferDuration() const { return fBufferDuration; }
    bigtime_t SchedulingLatency() const { return fSchedulingLatency; }
    // Lets the writers of messages of `code` that run a control loop wake
    // this node's control thread once for a run of such messages, as they go
    // to sleep, instead of once for each, while the node is started and runs
    // on the system's clock: a producer working ahead by several buffers then
    // costs this thread one wake-up. 0 (the default) wakes it for each
    // message. Control thread, or before the node starts.
    void SetBatchedMessageCode(int32 code);
    void SetOfflineTime(bigtime_t offTime) { fOfflineTime = offTime; }
    // Real time at which the first event of either queue falls due, or
    // B_INFINITE_TIMEOUT when there is none: the control thread sleeps
    // until then.
    bigtime_t NextWakeTime();

private:
    // Handles the messages waiting at the port; false once told to quit.
    bool HandlePortMessages(int32* outHandled);
    // Hands out up to `maxEvents` of the events that are due now, or within
    // `lookAhead` microseconds.
    int32 DispatchDueEvents(int32 maxEvents, bigtime_t lookAhead);
    void DispatchEvent(const media_timed_event& event, bigtime_t lateness, bool realTime);
    static void CleanUpHook(const media_timed_event* event, void* context);

    BTimedEventQueue fEventQueue;
    BTimedEventQueue fRealTimeQueue;
    std::atomic<int32> fRunState{B_UNREGISTERED};
    // Given at each change of fRunState: an eventfd write, which neither
    // blocks nor allocates on the control thread.
    std::unique_ptr<platform::WakeEvent> fRunStateWake;
    bigtime_t fEventLatency = 0;
    bigtime_t fBufferDuration = 0;
    bigtime_t fSchedulingLatency = 0;
    bigtime_t fOfflineTime = 0;
    bool fBatching = false;
    std::thread fControlThread;
    std::atomic<bool> fQuitting{false};
};

#pragma GCC visibility pop
