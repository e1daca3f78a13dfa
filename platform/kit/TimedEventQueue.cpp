#include "kit/TimedEventQueue.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

media_timed_event::media_timed_event() : media_timed_event(0, BTimedEventQueue::B_NO_EVENT) {}

media_timed_event::media_timed_event(bigtime_t inTime, int32 inType, void* inPointer,
                                     uint32 inCleanup, int32 inData, int64 inBigdata,
                                     const char* inUserData, size_t dataSize)
    : media_timed_event(inTime, inType, inPointer, inCleanup)
{
    data = inData;
    bigdata = inBigdata;
    if (inUserData != nullptr)
        std::memcpy(user_data, inUserData, std::min(dataSize, sizeof(user_data)));
}

// CopyEvent and SameEvent name every member: these are all the bytes an
// event holds but the gap after `type`.
static_assert(sizeof(media_timed_event) ==
                      offsetof(media_timed_event, _reserved_media_timed_event_) + 32 &&
                  offsetof(media_timed_event, pointer) == 16,
              "an event holds the members that CopyEvent copies");
static_assert(std::is_trivially_copyable_v<media_timed_event>,
              "events are copied as bytes in and out of the queue");

// The slots are raw storage, written only as events come in: their pages
// stay out of the process's resident memory until a queue that long needs
// them, which spares about half a megabyte for the four queues of a stream.
BTimedEventQueue::BTimedEventQueue()
    : fEvents(
          static_cast<media_timed_event*>(::operator new[](kCapacity * sizeof(media_timed_event))))
{
}

BTimedEventQueue::~BTimedEventQueue()
{
    FlushEvents(0, B_ALWAYS);
    ::operator delete[](fEvents);
}

status_t BTimedEventQueue::InsertEvent(const media_timed_event& event)
{
    if (event.type == B_NO_EVENT || event.type == B_ANY_EVENT)
        return B_BAD_VALUE;
    if (fCount == kCapacity) {
        fRefused++;
        return B_NO_MEMORY;
    }
    // After every event of an earlier or the same time: events that fall
    // together come out in the order they went in.
    media_timed_event* end = fEvents + fCount;
    // The common case, an event later than all the others, needs no search.
    if (fCount == 0 || fEvents[fCount - 1].event_time <= event.event_time) {
        *end = event;
        fCount++;
        return B_OK;
    }
    media_timed_event* at = std::upper_bound(
        fEvents, end, event.event_time,
        [](bigtime_t time, const media_timed_event& e) { return time < e.event_time; });
    std::move_backward(at, end, end + 1);
    *at = event;
    fCount++;
    return B_OK;
}

namespace {

bool SameEvent(const media_timed_event& a, const media_timed_event& b)
{
    return a.event_time == b.event_time && a.type == b.type && a.pointer == b.pointer &&
        a.cleanup == b.cleanup && a.data == b.data && a.bigdata == b.bigdata &&
        std::memcmp(a.user_data, b.user_data, sizeof(a.user_data)) == 0 &&
        std::memcmp(a._reserved_media_timed_event_, b._reserved_media_timed_event_,
                    sizeof(a._reserved_media_timed_event_)) == 0;
}

}  // namespace

status_t BTimedEventQueue::RemoveEvent(const media_timed_event* event)
{
    if (event == nullptr)
        return B_BAD_VALUE;
    for (int32 i = 0; i < fCount; i++) {
        if (SameEvent(fEvents[i], *event)) {
            RemoveAt(i);
            return B_OK;
        }
    }
    return B_ERROR;
}

status_t BTimedEventQueue::RemoveFirstEvent(media_timed_event* outEvent)
{
    if (fCount == 0)
        return B_ERROR;
    // A copy of the bytes: the caller may hand storage in which no event was
    // made, sparing the buffer path a constructor that only zeroes it.
    if (outEvent != nullptr)
        std::memcpy(static_cast<void*>(outEvent), &fEvents[0], sizeof(media_timed_event));
    RemoveAt(0);
    return B_OK;
}

const media_timed_event* BTimedEventQueue::LastEvent() const
{
    return fCount > 0 ? &fEvents[fCount - 1] : nullptr;
}

bigtime_t BTimedEventQueue::LastEventTime() const
{
    return fCount > 0 ? fEvents[fCount - 1].event_time : B_INFINITE_TIMEOUT;
}

bool BTimedEventQueue::Matches(const media_timed_event& event, bigtime_t eventTime,
                               time_direction direction, bool inclusive, int32 eventType) const
{
    if (eventType != B_ANY_EVENT && event.type != eventType)
        return false;
    switch (direction) {
    case B_ALWAYS:
        return true;
    case B_BEFORE_TIME:
        return event.event_time < eventTime || (inclusive && event.event_time == eventTime);
    case B_AT_TIME:
        return event.event_time == eventTime;
    case B_AFTER_TIME:
        return event.event_time > eventTime || (inclusive && event.event_time == eventTime);
    }
    return false;
}

const media_timed_event* BTimedEventQueue::FindFirstMatch(bigtime_t eventTime,
                                                          time_direction direction, bool inclusive,
                                                          int32 eventType)
{
    for (int32 i = 0; i < fCount; i++) {
        if (Matches(fEvents[i], eventTime, direction, inclusive, eventType))
            return &fEvents[i];
    }
    return nullptr;
}

status_t BTimedEventQueue::DoForEach(for_each_hook hook, void* context, bigtime_t eventTime,
                                     time_direction direction, bool inclusive, int32 eventType)
{
    if (hook == nullptr)
        return B_BAD_VALUE;
    for (int32 i = 0; i < fCount; i++) {
        if (Matches(fEvents[i], eventTime, direction, inclusive, eventType) &&
            !hook(&fEvents[i], context))
            break;
    }
    return B_OK;
}

status_t BTimedEventQueue::FlushEvents(bigtime_t eventTime, time_direction direction,
                                       bool inclusive, int32 eventType)
{
    int32 kept = 0;
    for (int32 i = 0; i < fCount; i++) {
        if (Matches(fEvents[i], eventTime, direction, inclusive, eventType)) {
            if (fCleanupHook != nullptr)
                fCleanupHook(&fEvents[i], fCleanupContext);
        } else {
            if (kept != i)
                fEvents[kept] = fEvents[i];
            kept++;
        }
    }
    fCount = kept;
    return B_OK;
}

void BTimedEventQueue::SetCleanupHook(cleanup_hook hook, void* context)
{
    fCleanupHook = hook;
    fCleanupContext = context;
}

void BTimedEventQueue::RemoveAt(int32 index)
{
    std::move(fEvents + index + 1, fEvents + fCount, fEvents + index);
    fCount--;
}
