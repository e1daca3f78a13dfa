#pragma once
// Timed events and the queue that holds them in time order.

#include <cstring>

#include "kit/SupportDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

struct media_timed_event {
    media_timed_event();
    // Inline, as is the common case of AddEvent: a buffer event is made,
    // queued and handled on every buffer, and an event made out of line in
    // stores of one width and copied in loads of another stalled the copy
    // on every load.
    media_timed_event(bigtime_t inTime, int32 inType)
        : media_timed_event(inTime, inType, nullptr, 0 /* B_NO_CLEANUP */)
    {
    }
    media_timed_event(bigtime_t inTime, int32 inType, void* inPointer, uint32 inCleanup)
        : event_time(inTime), type(inType), pointer(inPointer), cleanup(inCleanup), data(0),
          bigdata(0), user_data{}, _reserved_media_timed_event_{}
    {
    }
    media_timed_event(bigtime_t inTime, int32 inType, void* inPointer, uint32 inCleanup,
                      int32 inData, int64 inBigdata, const char* inUserData, size_t dataSize = 0);

    bigtime_t event_time;  // performance time at which the event falls
    int32 type;
    void* pointer;
    uint32 cleanup;
    int32 data;
    int64 bigdata;
    char user_data[64];
    uint32 _reserved_media_timed_event_[8];
};

class BTimedEventQueue {
public:
    enum event_type : int32 {
        B_NO_EVENT = -1,
        B_ANY_EVENT = 0,
        B_START,
        B_STOP,
        B_SEEK,
        B_WARP,
        B_TIMER,
        B_HANDLE_BUFFER,
        B_DATA_STATUS,
        B_HARDWARE,
        B_PARAMETER,
        B_USER_EVENT = 0x4000,
    };

    enum cleanup_flag : uint32 {
        B_NO_CLEANUP = 0,
        B_RECYCLE_BUFFER,
        B_EXPIRE_TIMER,
        B_USER_CLEANUP = 0x4000,
    };

    enum time_direction : int32 {
        B_ALWAYS = -1,
        B_BEFORE_TIME = 0,
        B_AT_TIME,
        B_AFTER_TIME,
    };

    using cleanup_hook = void (*)(const media_timed_event* event, void* context);
    using for_each_hook = bool (*)(media_timed_event* event, void* context);

    // The queue holds at most this many events. Its storage is reserved when
    // the queue is made, so adding and removing never allocate.
    static constexpr int32 kCapacity = 1024;

    BTimedEventQueue();
    ~BTimedEventQueue();
    BTimedEventQueue(const BTimedEventQueue&) = delete;
    BTimedEventQueue& operator=(const BTimedEventQueue&) = delete;

    // The queue takes no lock: it belongs to the thread that handles the
    // node's events, and only that thread may touch it.

    // Stores a copy of the event after every event of an earlier or the same
    // time. B_BAD_VALUE for an event of type B_NO_EVENT or B_ANY_EVENT,
    // B_NO_MEMORY when the queue is full.
    status_t AddEvent(const media_timed_event& event)
    {
        // The common case, an event later than all the others, needs no
        // search.
        if (event.type > B_ANY_EVENT && fCount < kCapacity &&
            (fCount == 0 || fEvents[fCount - 1].event_time <= event.event_time)) {
            CopyEvent(&fEvents[fCount++], event);
            return B_OK;
        }
        return InsertEvent(event);
    }
    // Removes the first event equal to this one, member for member.
    status_t RemoveEvent(const media_timed_event* event);
    // Removes the first event, copying it out when `outEvent` is given.
    status_t RemoveFirstEvent(media_timed_event* outEvent = nullptr);

    bool HasEvents() const { return fCount > 0; }
    int32 EventCount() const { return fCount; }
    // Adds refused for want of room since the queue was made: how a base
    // learns that the event a hook meant to queue was lost.
    uint32 RefusedCount() const { return fRefused; }
    const media_timed_event* FirstEvent() const { return fCount > 0 ? &fEvents[0] : nullptr; }
    bigtime_t FirstEventTime() const
    {
        return fCount > 0 ? fEvents[0].event_time : B_INFINITE_TIMEOUT;
    }
    const media_timed_event* LastEvent() const;
    bigtime_t LastEventTime() const;

    // The first event of `eventType` (B_ANY_EVENT for all) that lies in the
    // given direction of `eventTime`.
    const media_timed_event* FindFirstMatch(bigtime_t eventTime, time_direction direction,
                                            bool inclusive = true, int32 eventType = B_ANY_EVENT);

    // Calls `hook` on each matching event in time order until it answers false.
    status_t DoForEach(for_each_hook hook, void* context, bigtime_t eventTime = 0,
                       time_direction direction = B_ALWAYS, bool inclusive = true,
                       int32 eventType = B_ANY_EVENT);

    // Removes every event of `eventType` (B_ANY_EVENT for all) that lies in
    // the given direction of `eventTime`; with `inclusive` an event exactly
    // at `eventTime` counts as lying in that direction. Each removed event is
    // passed to the cleanup hook first.
    status_t FlushEvents(bigtime_t eventTime, time_direction direction, bool inclusive = true,
                         int32 eventType = B_ANY_EVENT);

    void SetCleanupHook(cleanup_hook hook, void* context);

private:
    // A copy made member by member: a byte copy of an event just made reads
    // it in loads that span the stores that made it, and each such load
    // waits for the stores to land instead of taking their values on the
    // way. The gap after `type` is left as it was, and no event is compared
    // by its bytes.
    static void CopyEvent(media_timed_event* to, const media_timed_event& from)
    {
        to->event_time = from.event_time;
        to->type = from.type;
        to->pointer = from.pointer;
        to->cleanup = from.cleanup;
        to->data = from.data;
        to->bigdata = from.bigdata;
        std::memcpy(to->user_data, from.user_data, sizeof(to->user_data));
        std::memcpy(to->_reserved_media_timed_event_, from._reserved_media_timed_event_,
                    sizeof(to->_reserved_media_timed_event_));
    }
    // AddEvent for every case but the common one.
    status_t InsertEvent(const media_timed_event& event);
    bool Matches(const media_timed_event& event, bigtime_t eventTime, time_direction direction,
                 bool inclusive, int32 eventType) const;
    void RemoveAt(int32 index);

    media_timed_event* fEvents;  // kCapacity slots, sorted by event_time
    int32 fCount = 0;
    uint32 fRefused = 0;
    cleanup_hook fCleanupHook = nullptr;
    void* fCleanupContext = nullptr;
};

#pragma GCC visibility pop
