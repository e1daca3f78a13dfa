#include "kit/MediaEventLooper.h"

#include <algorithm>

#include "kit/Buffer.h"
#include "kit/FrameTime.h"
#include "linux/Clock.h"
#include "linux/NodeProtocol.h"
#include "linux/Port.h"
#include "linux/Realtime.h"
#include "linux/WakeEvent.h"

using platform::SaturatingAdd;
using platform::SaturatingSubtract;

BMediaEventLooper::BMediaEventLooper(uint32 apiVersion)
    : BMediaNode("called by BMediaEventLooper"),
      fRunStateWake(std::make_unique<platform::WakeEvent>())
{
    fEventQueue.SetCleanupHook(CleanUpHook, this);
    fRealTimeQueue.SetCleanupHook(CleanUpHook, this);
}

BMediaEventLooper::~BMediaEventLooper()
{
    Quit();
    // What is still queued is cleaned up by this class, the derived parts
    // being gone already.
    fEventQueue.FlushEvents(0, BTimedEventQueue::B_ALWAYS);
    fRealTimeQueue.FlushEvents(0, BTimedEventQueue::B_ALWAYS);
    fEventQueue.SetCleanupHook(nullptr, nullptr);
    fRealTimeQueue.SetCleanupHook(nullptr, nullptr);
}

void BMediaEventLooper::SetRunState(run_state state)
{
    fRunState.store(state, std::memory_order_release);
    fRunStateWake->Signal();
}

bool BMediaEventLooper::WaitWhileStarted(bigtime_t timeout)
{
    bigtime_t deadline = platform::SaturatingAdd(platform::clock::Monotonic(), timeout);
    while (IsStarted()) {
        bigtime_t left = deadline - platform::clock::Monotonic();
        if (left <= 0)
            return false;
        fRunStateWake->Wait(left, false);
    }
    return true;
}

void BMediaEventLooper::NodeRegistered()
{
    SetRunState(B_STOPPED);
    if (!IsStepped() && ControlPortObject() != nullptr)
        fControlThread = std::thread([this] { ControlLoop(); });
}

void BMediaEventLooper::Quit()
{
    if (RunState() == B_TERMINATED)
        return;
    SetRunState(B_QUITTING);
    fQuitting.store(true, std::memory_order_release);
    // A message, not only a wake: a thread between its look at fQuitting and
    // its wait clears a bare wake as it starts to wait, and would then sleep
    // for ever; a message at the port ends any wait.
    if (platform::Port* port = ControlPortObject()) {
        if (port->Write(platform::LOOPER_QUIT, nullptr, 0) != B_OK)
            port->Wake();
    }
    if (fControlThread.joinable()) {
        if (fControlThread.get_id() == std::this_thread::get_id())
            fControlThread.detach();
        else
            fControlThread.join();
    }
    SetRunState(B_TERMINATED);
}

void BMediaEventLooper::ControlLoop()
{
    platform::realtime::EnterControlThread();
    // The messages this thread sends in a run wake their readers once, as
    // it goes to sleep.
    platform::Port::DeferWakesOnThisThread();
    platform::Port* port = ControlPortObject();
    // Once woken for an event, the thread also hands out what falls due
    // within the next buffer's time before it sleeps again: each wake-up
    // then serves two buffers instead of one, at half the cost, and events
    // still come out in time order and no later than they are due. No
    // further while a consumer holds buffers: a producer's group holds two
    // beyond its latency, and a consumer that takes them at the device's
    // pace would leave it none. A consumer that takes each buffer as it is
    // sent (a file, or nothing) gives it back at once, and the thread then
    // hands out what falls due within its event latency or the next
    // kDirectBatch, whichever is longer: it wakes some ten times a second
    // whatever the buffer size, since a wake after a sleep that long costs
    // some 70 us of CPU however little it does (on the virtual machines
    // measured; 15 us after 1.5 ms of sleep). A control changed "now" then
    // reaches the stream up to that much later, in a file or nowhere, where
    // nobody listens as it is made; one changed for a time further ahead
    // still lands on time.
    bigtime_t lookAhead = 0;
    while (!fQuitting.load(std::memory_order_acquire)) {
        int32 handled = 0;
        if (!HandlePortMessages(&handled))
            break;
        // One event at a time, so that messages are never kept waiting
        // behind a run of due events (an offline node is always due).
        if (DispatchDueEvents(1, lookAhead) > 0) {
            lookAhead = BuffersTakenAtOnce()
                ? std::max({fBufferDuration, fEventLatency, kDirectBatch})
                : fBufferDuration;
            continue;
        }
        lookAhead = 0;
        bool unhurried =
            fBatching && IsStarted() && RunMode() != B_OFFLINE && !platform::clock::IsManual();
        // Wait flushes the wakes this thread deferred.
        port->Wait(NextWakeTime(), unhurried);
    }
    platform::Port::FlushDeferredWakes();
}

void BMediaEventLooper::SetBatchedMessageCode(int32 code)
{
    fBatching = code != 0;
    if (platform::Port* port = ControlPortObject())
        port->SetUnhurriedCode(code);
}

int32 BMediaEventLooper::DispatchPending(int32 maxEvents)
{
    platform::Port* port = ControlPortObject();
    int32 messages = 0;
    int32 events = 0;
    for (;;) {
        int32 handled = 0;
        // Most rounds of a stepped stream find no message, and the look at
        // the port then costs two loads.
        bool look = (port != nullptr && port->MayHaveMessage()) ||
            fQuitting.load(std::memory_order_acquire);
        if (look && !HandlePortMessages(&handled))
            return messages + handled + events;
        int32 dispatched = events < maxEvents ? DispatchDueEvents(1, 0) : 0;
        messages += handled;
        events += dispatched;
        // The messages of this round were handled before the look at the
        // queue, so what they queued was seen: only an event handled may
        // have left more to do. Once the events asked for are handled, what
        // they sent here waits for the next call.
        if (dispatched == 0 || events == maxEvents)
            return messages + events;
    }
}

bool BMediaEventLooper::HandlePortMessages(int32* outHandled)
{
    platform::Port* port = ControlPortObject();
    *outHandled = 0;
    if (port == nullptr)
        return true;
    alignas(16) unsigned char buffer[platform::Port::kMaxMessageSize];
    for (;;) {
        if (fQuitting.load(std::memory_order_acquire))
            return false;
        if (!port->MayHaveMessage())
            return true;
        int32 code;
        ssize_t size = port->TryRead(&code, buffer, sizeof(buffer));
        if (size < 0)
            return true;
        if (code == platform::LOOPER_QUIT)
            return false;
        if (code == platform::LOOPER_WAKE)
            continue;
        HandleMessage(code, buffer, static_cast<size_t>(size));
        (*outHandled)++;
    }
}

int32 BMediaEventLooper::DispatchDueEvents(int32 maxEvents, bigtime_t lookAhead)
{
    // Offline, every event is due at once and nothing is late, so the clock
    // is not read: a reading costs as much as a quarter of a buffer's fill.
    const bool offline = RunMode() == B_OFFLINE;
    int32 count = 0;
    while (count < maxEvents && !fQuitting.load(std::memory_order_acquire)) {
        // The real-time queue goes first when both hold an event of one time.
        bool realTime = fRealTimeQueue.HasEvents() &&
            fRealTimeQueue.FirstEventTime() <= fEventQueue.FirstEventTime();
        BTimedEventQueue& queue = realTime ? fRealTimeQueue : fEventQueue;
        if (!queue.HasEvents())
            break;
        bigtime_t lateness = 0;
        if (!offline) {
            bigtime_t now = TimeSource()->Now();
            // An event's time may come from a client and lie at either end
            // of the range: a time long past is due at once, one at the far
            // end never, and neither wraps into the other.
            bigtime_t dueAt = SaturatingSubtract(queue.FirstEventTime(),
                                                 SaturatingAdd(fEventLatency, fSchedulingLatency));
            if (SaturatingSubtract(dueAt, lookAhead) > now)
                break;
            lateness = SaturatingSubtract(now, dueAt);
        }
        // Storage for the event, filled by the queue, without the zeroing
        // of a constructed one: the handler gets a copy, since it may queue
        // events that move the queue's own.
        alignas(media_timed_event) unsigned char storage[sizeof(media_timed_event)];
        auto* event = reinterpret_cast<media_timed_event*>(storage);
        queue.RemoveFirstEvent(event);
        if (offline)
            fOfflineTime = event->event_time;
        DispatchEvent(*event, lateness, realTime);
        count++;
    }
    return count;
}

void BMediaEventLooper::DispatchEvent(const media_timed_event& event, bigtime_t lateness,
                                      bool realTime)
{
    HandleEvent(&event, lateness, realTime);
    // The run state changes only once the node has seen the event, so that
    // its handler still sees the state the event changes.
    if (event.type == BTimedEventQueue::B_START)
        SetRunState(B_STARTED);
    else if (event.type == BTimedEventQueue::B_STOP)
        SetRunState(B_STOPPED);
}

bigtime_t BMediaEventLooper::NextWakeTime()
{
    bigtime_t first = std::min(fEventQueue.FirstEventTime(), fRealTimeQueue.FirstEventTime());
    if (first == B_INFINITE_TIMEOUT)
        return B_INFINITE_TIMEOUT;
    if (RunMode() == B_OFFLINE)
        return 0;
    // The event falls due at its time less the latencies in performance
    // time, as DispatchDueEvents reckons it. Taken off in real time instead,
    // they wake the thread early on a clock that runs slow and late on one
    // that runs fast, by the latencies times the clock's error: the thread
    // then spun until the event was due (4 ms a wake at 200 ms of latency
    // on a clock 2% slow).
    return TimeSource()->RealTimeFor(
        SaturatingSubtract(first, SaturatingAdd(fEventLatency, fSchedulingLatency)), 0);
}

void BMediaEventLooper::Start(bigtime_t performanceTime)
{
    fEventQueue.AddEvent(media_timed_event(performanceTime, BTimedEventQueue::B_START));
}

void BMediaEventLooper::Stop(bigtime_t performanceTime, bool immediate)
{
    bigtime_t when = immediate ? TimeSource()->Now() : performanceTime;
    fEventQueue.AddEvent(media_timed_event(when, BTimedEventQueue::B_STOP));
}

void BMediaEventLooper::Seek(bigtime_t mediaTime, bigtime_t performanceTime)
{
    media_timed_event event(performanceTime, BTimedEventQueue::B_SEEK);
    event.bigdata = mediaTime;
    fEventQueue.AddEvent(event);
}

void BMediaEventLooper::TimeWarp(bigtime_t atRealTime, bigtime_t toPerformanceTime)
{
    media_timed_event event(atRealTime, BTimedEventQueue::B_WARP);
    event.bigdata = toPerformanceTime;
    fRealTimeQueue.AddEvent(event);
}

void BMediaEventLooper::SetRunMode(run_mode mode)
{
    BMediaNode::SetRunMode(mode);
}

status_t BMediaEventLooper::AddTimer(bigtime_t atPerformanceTime, int32 cookie)
{
    media_timed_event event(atPerformanceTime, BTimedEventQueue::B_TIMER);
    event.data = cookie;
    return fEventQueue.AddEvent(event);
}

status_t BMediaEventLooper::DeleteHook(BMediaNode* node)
{
    Quit();
    return BMediaNode::DeleteHook(node);
}

void BMediaEventLooper::CleanUpEvent(const media_timed_event* event)
{
    if (event->cleanup == BTimedEventQueue::B_RECYCLE_BUFFER && event->pointer != nullptr)
        static_cast<BBuffer*>(event->pointer)->Recycle();
}

bigtime_t BMediaEventLooper::OfflineTime()
{
    return fOfflineTime;
}

void BMediaEventLooper::SetEventLatency(bigtime_t latency)
{
    fEventLatency = latency < 0 ? 0 : latency;
}

void BMediaEventLooper::SetBufferDuration(bigtime_t duration)
{
    fBufferDuration = duration < 0 ? 0 : duration;
}

void BMediaEventLooper::CleanUpHook(const media_timed_event* event, void* context)
{
    static_cast<BMediaEventLooper*>(context)->CleanUpEvent(event);
}

int32 BMediaEventLooper::EventsQueuedAfter(bigtime_t time, int32 eventType)
{
    int32 count = 0;
    fEventQueue.DoForEach(
        [](media_timed_event*, void* context) {
            ++*static_cast<int32*>(context);
            return true;
        },
        &count, time, BTimedEventQueue::B_AFTER_TIME, false, eventType);
    return count;
}
