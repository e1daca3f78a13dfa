// The event queue: time order, copies, and the filters of FlushEvents.

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "kit/TimedEventQueue.h"

namespace {

using Q = BTimedEventQueue;

// Lists the queue as (time, type) pairs in the order DoForEach visits them and removes nothing, so
// a test can compare what is left after a flush with an expected list.
std::vector<std::pair<bigtime_t, int32>> Contents(const Q& queue)
{
    std::vector<std::pair<bigtime_t, int32>> out;
    // DoForEach is called through a non-const reference. The callback only reads the events, so
    // the caller's queue stays as it was.
    Q& q = const_cast<Q&>(queue);
    q.DoForEach(
        [](media_timed_event* e, void* ctx) {
            static_cast<std::vector<std::pair<bigtime_t, int32>>*>(ctx)->push_back(
                {e->event_time, e->type});
            // True lets the walk go on to the next event. A flush case that keeps several events
            // would see only the first if this ended the walk.
            return true;
        },
        &out);
    return out;
}

TEST(EventQueue, KeepsTimeOrderAndInsertionOrderForEqualTimes)
{
    Q queue;
    queue.AddEvent(media_timed_event(300, Q::B_HANDLE_BUFFER));
    queue.AddEvent(media_timed_event(100, Q::B_START));
    // These two share both time and type, so only their data, 1 and 2, shows which was added
    // first.
    media_timed_event a(200, Q::B_PARAMETER);
    a.data = 1;
    media_timed_event b(200, Q::B_PARAMETER);
    b.data = 2;
    queue.AddEvent(a);
    queue.AddEvent(b);

    media_timed_event out;
    std::vector<std::pair<bigtime_t, int32>> seen;
    // Draining stops at the first result other than B_OK. Parameter events are recorded by their
    // data and the others by their negated type, so the two events at 200 show up as {200, 1} and
    // {200, 2} and a swap would be noticed.
    while (queue.RemoveFirstEvent(&out) == B_OK)
        seen.push_back({out.event_time, out.type == Q::B_PARAMETER ? out.data : -out.type});
    EXPECT_EQ(seen,
              (std::vector<std::pair<bigtime_t, int32>>{
                  {100, -Q::B_START}, {200, 1}, {200, 2}, {300, -Q::B_HANDLE_BUFFER}}));
}

TEST(EventQueue, AddEventKeepsItsOwnCopy)
{
    Q queue;
    media_timed_event event(50, Q::B_PARAMETER);
    event.user_data[0] = 7;
    queue.AddEvent(event);
    // The original is changed after the add. The queue must still answer 7 and 50; 9 or 999 would
    // mean that it refers to the caller's object.
    event.user_data[0] = 9;
    event.event_time = 999;
    // An empty queue ends the test here, because the next line dereferences the pointer.
    ASSERT_NE(queue.FirstEvent(), nullptr);
    EXPECT_EQ(queue.FirstEvent()->user_data[0], 7);
    EXPECT_EQ(queue.FirstEventTime(), 50);
}

TEST(EventQueue, RefusesPlaceholderTypesAndAFullQueue)
{
    Q queue;
    // A refused add must not take up room: the loop below still needs all kCapacity adds to
    // succeed.
    EXPECT_EQ(queue.AddEvent(media_timed_event(0, Q::B_NO_EVENT)), B_BAD_VALUE);
    EXPECT_EQ(queue.AddEvent(media_timed_event(0, Q::B_ANY_EVENT)), B_BAD_VALUE);
    for (int32 i = 0; i < Q::kCapacity; i++)
        ASSERT_EQ(queue.AddEvent(media_timed_event(i, Q::B_TIMER)), B_OK);
    // Time 0 would sort near the front, yet a full queue refuses it like any other event and drops
    // none to make room, so the count stays at kCapacity.
    EXPECT_EQ(queue.AddEvent(media_timed_event(0, Q::B_TIMER)), B_NO_MEMORY);
    EXPECT_EQ(queue.EventCount(), Q::kCapacity);
}

struct FlushCase {
    const char* name;
    bigtime_t time;
    Q::time_direction direction;
    // Decides whether events exactly at the given time match too. Before 200, inclusive removes
    // the events at 200 and exclusive keeps them.
    bool inclusive;
    int32 type;
    // What must remain, in queue order. The comparison is exact, so the order of equal times
    // matters here as well.
    std::vector<std::pair<bigtime_t, int32>> kept;
};

// Says what a case flushes and keeps, where gtest would print its bytes.
void PrintTo(const FlushCase& c, std::ostream* out)
{
    auto typeName = [](int32 type) {
        switch (type) {
        case Q::B_ANY_EVENT:
            return "all";
        case Q::B_HANDLE_BUFFER:
            return "buffer";
        case Q::B_PARAMETER:
            return "parameter";
        case Q::B_STOP:
            return "stop";
        default:
            return "other";
        }
    };
    auto directionName = [](Q::time_direction direction) {
        switch (direction) {
        case Q::B_ALWAYS:
            return "always";
        case Q::B_BEFORE_TIME:
            return "before";
        case Q::B_AT_TIME:
            return "at";
        default:
            return "after";
        }
    };
    *out << "flush " << typeName(c.type) << " events " << directionName(c.direction);
    // With B_ALWAYS the time plays no part in the choice, so it is left out of the text. Another
    // case reads, for example, "flush all events before 200 inclusive, keep {buffer at 300}".
    if (c.direction != Q::B_ALWAYS)
        *out << " " << c.time << (c.inclusive ? " inclusive" : " exclusive");
    *out << ", keep {";
    for (size_t i = 0; i < c.kept.size(); i++)
        *out << (i == 0 ? "" : ", ") << typeName(c.kept[i].second) << " at " << c.kept[i].first;
    *out << "}";
}

class FlushEvents : public testing::TestWithParam<FlushCase> {};

TEST_P(FlushEvents, RemovesExactlyTheMatchingEvents)
{
    // Buffers at 100, 200, 300 and a parameter change at 200.
    Q queue;
    for (bigtime_t t : {100, 200, 300})
        queue.AddEvent(media_timed_event(t, Q::B_HANDLE_BUFFER));
    // Added after the buffer at 200, so it comes second among the equal times. The expected lists
    // name {200, HB} before {200, PA} for that reason.
    queue.AddEvent(media_timed_event(200, Q::B_PARAMETER));
    int32 cleaned = 0;
    // The hook has no captures and reaches the counter through the context pointer given beside
    // it.
    queue.SetCleanupHook([](const media_timed_event*, void* c) { (*static_cast<int32*>(c))++; },
                         &cleaned);

    const FlushCase& c = GetParam();
    queue.FlushEvents(c.time, c.direction, c.inclusive, c.type);
    EXPECT_EQ(Contents(queue), c.kept);
    // Four events went in, and each one flushed must pass through the hook exactly once.
    // "before_inclusive" keeps one event, so the count must be 3.
    EXPECT_EQ(cleaned, 4 - static_cast<int32>(c.kept.size()));
}

constexpr int32 HB = Q::B_HANDLE_BUFFER;
constexpr int32 PA = Q::B_PARAMETER;

// The last argument turns each case's name into the test's name, so names must be unique and hold
// only letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Filters, FlushEvents,
    testing::Values(
        FlushCase{"always_buffers", 0, Q::B_ALWAYS, true, HB, {{200, PA}}},
        FlushCase{"always_any", 0, Q::B_ALWAYS, true, Q::B_ANY_EVENT, {}},
        FlushCase{"before_inclusive", 200, Q::B_BEFORE_TIME, true, Q::B_ANY_EVENT, {{300, HB}}},
        FlushCase{"before_exclusive",
                  200,
                  Q::B_BEFORE_TIME,
                  false,
                  Q::B_ANY_EVENT,
                  {{200, HB}, {200, PA}, {300, HB}}},
        FlushCase{
            "at_time_buffers", 200, Q::B_AT_TIME, true, HB, {{100, HB}, {200, PA}, {300, HB}}},
        FlushCase{"after_inclusive", 200, Q::B_AFTER_TIME, true, HB, {{100, HB}, {200, PA}}},
        FlushCase{"after_exclusive",
                  200,
                  Q::B_AFTER_TIME,
                  false,
                  Q::B_ANY_EVENT,
                  {{100, HB}, {200, HB}, {200, PA}}},
        FlushCase{"no_match",
                  0,
                  Q::B_ALWAYS,
                  true,
                  Q::B_STOP,
                  {{100, HB}, {200, HB}, {200, PA}, {300, HB}}}),
    [](const testing::TestParamInfo<FlushCase>& p) { return std::string(p.param.name); });

}  // namespace
