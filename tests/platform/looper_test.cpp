// The event looper, stepped on a manual clock: events handed out ahead of
// their time by the event latency, start and stop as events, the run state.

#include <gtest/gtest.h>

#include <vector>

#include "kit/MediaEventLooper.h"
#include "linux/Clock.h"
#include "linux/FollowingTimeSource.h"
#include "linux/NodeProtocol.h"
#include "linux/NodeRegistry.h"
#include "linux/Port.h"

namespace {

class RecordingLooper : public BMediaEventLooper {
public:
    RecordingLooper() : BMediaNode("RecordingLooper") {}
    ~RecordingLooper() override { Quit(); }

    BMediaAddOn* AddOn(int32*) const override { return nullptr; }

    struct Seen {
        int32 type;
        bigtime_t eventTime;
        bigtime_t handledAt;
        int32 runStateThen;
    };
    std::vector<Seen> seen;

    using BMediaEventLooper::EventQueue;
    using BMediaEventLooper::NextWakeTime;
    using BMediaEventLooper::RunState;
    using BMediaEventLooper::SetEventLatency;
    using BMediaNode::SetTimeSource;

protected:
    void HandleEvent(const media_timed_event* event, bigtime_t, bool) override
    {
        seen.push_back({event->type, event->event_time, TimeSource()->Now(), RunState()});
    }
};

class Looper : public testing::Test {
protected:
    void SetUp() override
    {
        platform::clock::Install(&clock);
        ASSERT_EQ(platform::NodeRegistry::Register(&node, {.stepped = true}), B_OK);
    }
    void TearDown() override { platform::clock::Install(nullptr); }

    platform::ManualClock clock{10000};
    RecordingLooper node;
};

TEST_F(Looper, HandsOutEachEventAheadOfItsTimeByTheEventLatency)
{
    node.SetEventLatency(300);
    node.EventQueue()->AddEvent(media_timed_event(11000, BTimedEventQueue::B_TIMER));
    node.EventQueue()->AddEvent(media_timed_event(12000, BTimedEventQueue::B_TIMER));

    clock.Set(10699);
    EXPECT_EQ(node.DispatchPending(), 0);
    clock.Set(10700);
    EXPECT_EQ(node.DispatchPending(), 1);
    clock.Set(11699);
    EXPECT_EQ(node.DispatchPending(), 0);
    clock.Set(20000);
    EXPECT_EQ(node.DispatchPending(), 1);

    ASSERT_EQ(node.seen.size(), 2u);
    EXPECT_EQ(node.seen[0].eventTime, 11000);
    EXPECT_EQ(node.seen[0].handledAt, 10700);
    EXPECT_EQ(node.seen[1].eventTime, 12000);
}

// On a clock that follows a device, slower or faster than the system's,
// the thread wakes when the first event falls due, not before it (where it
// would spin until then) nor after it (late by the latency times the
// clock's error).
TEST_F(Looper, WakesWhenTheFirstEventFallsDueWhateverTheClocksPace)
{
    platform::FollowingTimeSource followed(0x7ffe0002);
    node.SetTimeSource(&followed);
    node.SetEventLatency(200000);
    node.EventQueue()->AddEvent(media_timed_event(1000000, BTimedEventQueue::B_TIMER));
    for (double rate : {0.8, 0.98, 1.0, 1.02, 1.25}) {
        SCOPED_TRACE(rate);
        followed.Anchor(10000, 10000, rate);
        bigtime_t wake = node.NextWakeTime();
        EXPECT_NEAR(static_cast<double>(followed.PerformanceTimeFor(wake)), 1000000 - 200000, 2);
        clock.Set(wake - 2);
        EXPECT_EQ(node.DispatchPending(), 0);
        clock.Set(wake + 2);
        EXPECT_EQ(node.DispatchPending(), 1);
        node.EventQueue()->AddEvent(media_timed_event(1000000, BTimedEventQueue::B_TIMER));
        clock.Set(10000);
    }
    node.SetTimeSource(nullptr);
}

TEST_F(Looper, StartAndStopArriveAsEventsAndTheRunStateFollowsOnlyOnceHandled)
{
    EXPECT_EQ(node.RunState(), BMediaEventLooper::B_STOPPED);
    ASSERT_EQ(platform::StartNode(node.Node(), 15000), B_OK);
    ASSERT_EQ(platform::StopNode(node.Node(), 16000), B_OK);

    // The messages are handled; the events wait for their times.
    EXPECT_EQ(node.DispatchPending(), 2);
    EXPECT_TRUE(node.seen.empty());
    clock.Set(15000);
    node.DispatchPending();
    EXPECT_EQ(node.RunState(), BMediaEventLooper::B_STARTED);
    clock.Set(16000);
    node.DispatchPending();
    EXPECT_EQ(node.RunState(), BMediaEventLooper::B_STOPPED);

    ASSERT_EQ(node.seen.size(), 2u);
    EXPECT_EQ(node.seen[0].type, BTimedEventQueue::B_START);
    EXPECT_EQ(node.seen[0].runStateThen, BMediaEventLooper::B_STOPPED);
    EXPECT_EQ(node.seen[1].type, BTimedEventQueue::B_STOP);
    EXPECT_EQ(node.seen[1].runStateThen, BMediaEventLooper::B_STARTED);
}

TEST_F(Looper, AnOfflineNodeIsHandedEventsWithoutWaitingForTheClock)
{
    ASSERT_EQ(platform::SetRunModeOf(node.Node(), BMediaNode::B_OFFLINE), B_OK);
    node.DispatchPending();
    for (bigtime_t t : {50000, 90000, 70000})
        node.EventQueue()->AddEvent(media_timed_event(t, BTimedEventQueue::B_TIMER));
    EXPECT_EQ(node.DispatchPending(2), 2);
    EXPECT_EQ(node.DispatchPending(), 1);
    ASSERT_EQ(node.seen.size(), 3u);
    EXPECT_EQ(node.seen[2].eventTime, 90000);
}

TEST_F(Looper, TimesAtTheEndsOfTheRangeNeitherWrapNorBlockTheQueue)
{
    // A client may name any time for a change. One long past is due at once
    // like any past time, one at the far end is never due, and the events
    // between still come out at their times.
    node.SetEventLatency(300);
    node.EventQueue()->AddEvent(media_timed_event(INT64_MIN, BTimedEventQueue::B_TIMER));
    node.EventQueue()->AddEvent(media_timed_event(INT64_MAX, BTimedEventQueue::B_TIMER));
    node.EventQueue()->AddEvent(media_timed_event(20000, BTimedEventQueue::B_TIMER));

    EXPECT_EQ(node.DispatchPending(), 1);
    clock.Set(19700);
    EXPECT_EQ(node.DispatchPending(), 1);
    clock.Set(INT64_MAX / 2);
    EXPECT_EQ(node.DispatchPending(), 0);

    ASSERT_EQ(node.seen.size(), 2u);
    EXPECT_EQ(node.seen[0].eventTime, INT64_MIN);
    EXPECT_EQ(node.seen[0].handledAt, 10000);
    EXPECT_EQ(node.seen[1].eventTime, 20000);
    EXPECT_EQ(node.seen[1].handledAt, 19700);
    EXPECT_EQ(node.EventQueue()->FirstEventTime(), INT64_MAX);
}

TEST_F(Looper, AMalformedNodeMessageChangesNothing)
{
    int64 garbage = 1;
    // A start message of the wrong size is refused, and no event is queued.
    ASSERT_EQ(write_port(node.ControlPort(), platform::NODE_START, &garbage, 3), B_OK);
    EXPECT_EQ(node.HandleMessage(platform::NODE_START, &garbage, 3), B_BAD_DATA);
    node.DispatchPending();
    EXPECT_FALSE(node.EventQueue()->HasEvents());
}

}  // namespace
