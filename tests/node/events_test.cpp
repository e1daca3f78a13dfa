// Events and buffers: start, stop and the schedule of timed buffers, driven
// step by step on the manual clock into a fake consumer.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeConsumer.h"
#include "NodeFixture.h"
#include "ReferenceSynth.h"
#include "Trace.h"
#include "kit/BufferGroup.h"

namespace {

constexpr bigtime_t kStart = 2000000;  // performance time of the start, microseconds

// The exact time of frame n at `rate` after the start, truncated: what T(n)
// must give, or 1 microsecond less where the exact time is a whole number.
// Frame counts here stay below 10^12, so n x 10^6 fits 64 bits.
bigtime_t ExactFloor(uint64 n, uint64 rate)
{
    return kStart + static_cast<bigtime_t>(n * 1000000 / rate);
}

bool IsWhole(uint64 n, uint64 rate)
{
    return n * 1000000 % rate == 0;
}

// True when `t` lies within 1 microsecond of the exact time of frame n.
bool WithinOneMicrosecond(bigtime_t t, uint64 n, uint64 rate)
{
    const int64 r = static_cast<int64>(rate);
    const int64 error = (t - kStart) * r - static_cast<int64>(n * 1000000);  // microseconds x rate
    return error > -r && error < r;
}

class EventsTest : public NodeFixture {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        TraceCapture quiet;
        consumer = FakeConsumer::Make();
    }

    void TearDown() override
    {
        {
            TraceCapture quiet;
            consumer.reset();
        }
        NodeFixture::TearDown();
    }

    // Puts the output into the connected state the way Connect leaves it.
    void ConnectDirectly(uint32 bufferSize = 2048, int32 buffers = 3, float rate = 44100.0f,
                         uint32 channels = 2)
    {
        media_format format = access->preferredFormat();
        format.u.raw_audio.frame_rate = rate;
        format.u.raw_audio.channel_count = channels;
        format.u.raw_audio.buffer_size = bufferSize;
        access->output().destination = consumer->Destination();
        access->output().format = format;
        access->bufferGroup() = new BBufferGroup(bufferSize, buffers);
        const uint32 frames = (bufferSize / 4) / channels;
        access->SetBufferDuration(frames * 1000000LL / static_cast<int64>(rate));
    }

    // What Disconnect leaves: no destination, the preferred format, no group.
    void DisconnectDirectly()
    {
        access->output().destination = media_destination::null;
        access->output().format = access->preferredFormat();
        delete access->bufferGroup();
        access->bufferGroup() = nullptr;
    }

    bool HasEvents() { return access->EventQueue()->HasEvents(); }
    bigtime_t NextEventTime() { return access->EventQueue()->FirstEventTime(); }

    // Moves the clock to the next event, has the node handle it and the
    // consumer take what was sent. Answers the event's time.
    bigtime_t Step()
    {
        const bigtime_t when = NextEventTime();
        if (when > clock.Now())
            clock.Set(when);
        Pump(1);
        consumer->Pump();
        return when;
    }

    // Starts the node at kStart and handles the start event alone.
    void StartAt(bigtime_t when = kStart)
    {
        access->Start(when);
        Pump(0);  // the Start message becomes a queued B_START event
        clock.Set(when);
        TraceCapture trace;
        Pump(1);
        EXPECT_EQ(trace.Take(), "Handling B_START event\n");
    }

    void Handle(bigtime_t when, int32 type) { access->HandleEvent(media_timed_event(when, type)); }

    std::unique_ptr<FakeConsumer> consumer;
};

TEST_F(EventsTest, WorkedExampleSchedule)
{
    ConnectDirectly();
    StartAt();
    EXPECT_EQ(access->framesSent(), 0u);
    EXPECT_EQ(access->startTime(), kStart);
    ASSERT_TRUE(HasEvents());
    EXPECT_EQ(NextEventTime(), kStart);

    const bigtime_t offsets[] = {0, 5804, 11609, 17414, 23219, 29024, 34829, 40634};
    TraceCapture trace;
    for (bigtime_t offset : offsets)
        EXPECT_EQ(Step(), kStart + offset);
    EXPECT_EQ(trace.Take(), "");  // the buffer path writes nothing

    ASSERT_EQ(consumer->received.size(), std::size(offsets));
    double phase = 0.0;
    for (size_t k = 0; k < std::size(offsets); k++) {
        SCOPED_TRACE(k);
        const media_header& h = consumer->received[k].header;
        EXPECT_EQ(h.start_time, kStart + offsets[k]);
        EXPECT_EQ(h.type, B_MEDIA_RAW_AUDIO);
        EXPECT_EQ(h.size_used, 2048u);
        EXPECT_EQ(h.time_source, node->TimeSource()->ID());
        std::vector<float> expected(512);
        ReferenceFill({}, expected.data(), &phase);
        EXPECT_EQ(consumer->received[k].samples, expected);
    }
    EXPECT_EQ(access->phase(), phase);
    EXPECT_EQ(access->framesSent(), 256u * std::size(offsets));
}

// Every buffer time is the exact frame time truncated, with no error carried
// over: 5805 microseconds apart but for one gap of 5804 about every 88.
TEST_F(EventsTest, ScheduleHoldsToTheFrameClock)
{
    ConnectDirectly();
    StartAt();
    std::vector<bigtime_t> times{Step()};
    int shortGaps = 0;
    for (uint64 k = 1; k <= 1000; k++) {
        const bigtime_t t = Step();
        const bigtime_t exact = ExactFloor(256 * k, 44100);
        ASSERT_TRUE(t == exact || (t == exact - 1 && IsWhole(256 * k, 44100))) << k;
        ASSERT_TRUE(t - times.back() == 5805 || t - times.back() == 5804) << k;
        shortGaps += t - times.back() == 5804;
        times.push_back(t);
    }
    EXPECT_GE(shortGaps, 1000 / 89);
    EXPECT_LE(shortGaps, 1000 / 87 + 1);
    ASSERT_EQ(consumer->received.size(), times.size());
    for (size_t k = 0; k < times.size(); k++)
        ASSERT_EQ(consumer->received[k].header.start_time, times[k]) << k;
}

// Far into a run, past the 2^32 frames at which a 32-bit count would wrap
// (27 hours at 44,100), each time still lands on its frame.
TEST_F(EventsTest, ScheduleDoesNotWrapOrDriftOverDays)
{
    struct Case {
        float rate;
        uint64 frames;  // framesSent before the buffer event
    };
    const uint64 wrap = uint64(1) << 32;
    const Case cases[] = {
        {44100, wrap - 256},
        {44100, wrap},
        {44100, wrap + 256 * 1001},
        {44100, 44100ull * 3600 * 31},
        {44100, 44100ull * 3600 * 24 * 40},
        {48000, 48000ull * 3600 * 30 + 512},
        {8000, wrap * 3},
        {192000, 192000ull * 3600 * 24 * 7},
    };
    ConnectDirectly();
    StartAt();
    access->EventQueue()->FlushEvents(0, BTimedEventQueue::B_ALWAYS);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " fps, " << c.frames << " frames");
        access->output().format.u.raw_audio.frame_rate = c.rate;
        const uint64 rate = static_cast<uint64>(c.rate);
        access->framesSent() = c.frames;
        Handle(ExactFloor(c.frames, rate), BTimedEventQueue::B_HANDLE_BUFFER);
        consumer->Pump();
        ASSERT_EQ(access->framesSent(), c.frames + 256);
        EXPECT_TRUE(WithinOneMicrosecond(NextEventTime(), c.frames + 256, rate))
            << NextEventTime() << " for " << ExactFloor(c.frames + 256, rate);
        const bigtime_t stamped = consumer->received.back().header.start_time;
        EXPECT_TRUE(WithinOneMicrosecond(stamped, c.frames, rate))
            << stamped << " for " << ExactFloor(c.frames, rate);
        access->EventQueue()->FlushEvents(0, BTimedEventQueue::B_ALWAYS);
    }
}

TEST_F(EventsTest, StartWhileStartedChangesNothing)
{
    ConnectDirectly();
    StartAt();
    Step();
    Step();
    const bigtime_t pending = NextEventTime();
    const int32 count = access->EventQueue()->EventCount();
    TraceCapture trace;
    Handle(clock.Now() + 100, BTimedEventQueue::B_START);
    EXPECT_EQ(trace.Take(), "Handling B_START event\n");
    EXPECT_EQ(access->startTime(), kStart);
    EXPECT_EQ(access->framesSent(), 512u);
    EXPECT_EQ(access->EventQueue()->EventCount(), count);
    EXPECT_EQ(NextEventTime(), pending);
}

TEST_F(EventsTest, StopRemovesBufferEventsOnly)
{
    ConnectDirectly();
    StartAt();
    Step();
    // A parameter change waiting for its time stays queued.
    access->EventQueue()->AddEvent(
        media_timed_event(kStart + 1000000, BTimedEventQueue::B_PARAMETER));
    const double phase = access->phase();
    ASSERT_EQ(access->EventQueue()->EventCount(), 2);
    for (int round = 0; round < 2; round++) {  // the second finds nothing to remove
        TraceCapture trace;
        Handle(clock.Now(), BTimedEventQueue::B_STOP);
        EXPECT_EQ(trace.Take(), "Handling B_STOP event\n");
        ASSERT_EQ(access->EventQueue()->EventCount(), 1);
        EXPECT_EQ(access->EventQueue()->FirstEvent()->type, BTimedEventQueue::B_PARAMETER);
    }
    EXPECT_EQ(access->framesSent(), 256u);
    EXPECT_EQ(access->startTime(), kStart);
    EXPECT_EQ(access->phase(), phase);
}

TEST_F(EventsTest, OtherEventTypesAreIgnored)
{
    ConnectDirectly();
    StartAt();
    for (int32 type : {int32(BTimedEventQueue::B_SEEK), int32(BTimedEventQueue::B_TIMER),
                       int32(BTimedEventQueue::B_WARP), int32(BTimedEventQueue::B_USER_EVENT)}) {
        TraceCapture trace;
        Handle(kStart, type);
        EXPECT_EQ(trace.Take(), "");
    }
    EXPECT_EQ(access->EventQueue()->EventCount(), 1);
    EXPECT_EQ(access->framesSent(), 0u);
}

// A B_HANDLE_BUFFER that finds no connection ends production; only a stop
// and a new start begin it again, not a later connection.
TEST_F(EventsTest, StartedWhileUnconnected)
{
    StartAt();
    ASSERT_TRUE(HasEvents());
    TraceCapture trace;
    Step();
    EXPECT_EQ(trace.Take(), "");
    EXPECT_FALSE(HasEvents());
    EXPECT_EQ(access->framesSent(), 0u);

    ConnectDirectly();
    clock.Advance(100000);
    Pump();
    EXPECT_FALSE(HasEvents());
    EXPECT_TRUE(consumer->received.empty());

    access->Stop(clock.Now());
    access->Start(clock.Now());
    {
        TraceCapture quiet;
        Pump();
    }
    consumer->Pump();
    EXPECT_EQ(consumer->received.size(), 1u);
    EXPECT_EQ(consumer->received[0].header.start_time, clock.Now());
    EXPECT_TRUE(HasEvents());
}

TEST_F(EventsTest, DisconnectedWhileProducing)
{
    ConnectDirectly();
    StartAt();
    Step();
    Step();
    DisconnectDirectly();
    Step();
    EXPECT_FALSE(HasEvents());
    EXPECT_EQ(access->framesSent(), 512u);

    ConnectDirectly();
    clock.Advance(100000);
    Pump();
    EXPECT_FALSE(HasEvents());
    EXPECT_EQ(consumer->received.size(), 2u);
}

// A disabled output fills and stamps as ever and gives the buffers back, so
// the wave and the schedule stay in step with an enabled one.
TEST_F(EventsTest, DisabledOutputKeepsTheWaveAndScheduleGoing)
{
    ConnectDirectly();
    StartAt();
    Step();
    access->outputEnabled() = false;
    for (int k = 0; k < 5; k++)
        Step();
    EXPECT_EQ(consumer->received.size(), 1u);
    EXPECT_TRUE(access->bufferGroup()->AllReclaimed());
    double phase = 0.0;
    std::vector<float> scratch(512);
    for (int k = 0; k < 6; k++)
        ReferenceFill({}, scratch.data(), &phase);
    EXPECT_EQ(access->phase(), phase);
    EXPECT_EQ(access->framesSent(), 6 * 256u);

    access->outputEnabled() = true;
    Step();
    ASSERT_EQ(consumer->received.size(), 2u);
    EXPECT_EQ(consumer->received[1].header.start_time, ExactFloor(6 * 256, 44100));
    ReferenceFill({}, scratch.data(), &phase);
    EXPECT_EQ(consumer->received[1].samples, scratch);
}

// The consumer holds the one buffer: the next event finds none, says so with
// its own time, and the schedule moves on without the wave.
TEST_F(EventsTest, NoFreeBuffer)
{
    ConnectDirectly(2048, 1);
    // Nothing else can recycle the buffer, so the wait would only pass time.
    access->SetBufferDuration(0);
    StartAt();
    Pump(1);  // sent, and not taken by the consumer
    const double phase = access->phase();
    clock.Set(NextEventTime());
    TraceCapture trace;
    const bigtime_t when = NextEventTime();
    Pump(1);
    EXPECT_EQ(trace.Take(), "Failed to get buffer. at " + std::to_string(when) + "\n");
    EXPECT_EQ(access->phase(), phase);
    EXPECT_EQ(access->framesSent(), 512u);
    EXPECT_EQ(NextEventTime(), ExactFloor(512, 44100));

    consumer->Pump();  // the held buffer comes back; production resumes
    Step();
    ASSERT_EQ(consumer->received.size(), 2u);
    EXPECT_EQ(consumer->received[1].header.start_time, ExactFloor(512, 44100));
}

// When a late notice has skipped a buffer (framesSent one buffer ahead of the
// event), recording stamps the event's time and every other mode the time of
// the frames sent.
TEST_F(EventsTest, StampingByRunMode)
{
    const struct {
        BMediaNode::run_mode mode;
        bool stampsEventTime;
    } cases[] = {
        {BMediaNode::B_RECORDING, true},           {BMediaNode::B_OFFLINE, false},
        {BMediaNode::B_DECREASE_PRECISION, false}, {BMediaNode::B_INCREASE_LATENCY, false},
        {BMediaNode::B_DROP_DATA, false},
    };
    ConnectDirectly();
    StartAt();
    access->EventQueue()->FlushEvents(0, BTimedEventQueue::B_ALWAYS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        access->StoreRunMode(c.mode);
        access->framesSent() = 512;  // the event below is the one of frame 256
        const bigtime_t eventTime = ExactFloor(256, 44100);
        Handle(eventTime, BTimedEventQueue::B_HANDLE_BUFFER);
        consumer->Pump();
        EXPECT_EQ(consumer->received.back().header.start_time,
                  c.stampsEventTime ? eventTime : ExactFloor(512, 44100));
        EXPECT_EQ(NextEventTime(), ExactFloor(768, 44100));
        access->EventQueue()->FlushEvents(0, BTimedEventQueue::B_ALWAYS);
    }
}

// 2050 bytes with two channels hold 256 whole frames: the schedule is that of
// 2048 bytes, the header tells all 2050 bytes, and the wave fills 512 floats.
TEST_F(EventsTest, BufferSizeOfNoWholeFrameCount)
{
    ConnectDirectly(2050);
    StartAt();
    Step();
    EXPECT_EQ(NextEventTime(), kStart + 5804);
    EXPECT_EQ(access->framesSent(), 256u);
    ASSERT_EQ(consumer->received.size(), 1u);
    EXPECT_EQ(consumer->received[0].header.size_used, 2050u);
    std::vector<float> expected(512);
    double phase = 0.0;
    ReferenceFill({.bufferSize = 2050}, expected.data(), &phase);
    const std::vector<float>& got = consumer->received[0].samples;
    ASSERT_EQ(got.size(), 512u);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(access->phase(), phase);
}

}  // namespace
