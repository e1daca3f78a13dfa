// The node's parameters: its web, reading values, timed changes and their
// broadcasts, on the manual clock with the control loop stepped by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "NodeFixture.h"
#include "Trace.h"
#include "kit/ParameterWeb.h"
#include "linux/ControllableProtocol.h"
#include "linux/Port.h"

namespace {

using namespace platform;

// Changes to the node's parameters are followed from the call or message that asks for one to the
// audio buffer that shows it. A change starts as a queued event, is applied when the clock has
// passed its time and the loop is pumped, and is then stamped and broadcast to a watching port.
// The tests move the clock and pump by themselves, so the order of setting, moving the clock,
// pumping and reading the port is part of what each one checks. Trace text is compared whole,
// which shows the path a call took even when no value changes.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Copies the events out, so a test can look at them without taking them off the queue. The lambda
// captures nothing and gets the vector through the untyped context pointer, so its cast must name
// the exact type of the vector passed below.
std::vector<media_timed_event> QueuedEvents(BTimedEventQueue* queue)
{
    std::vector<media_timed_event> events;
    queue->DoForEach(
        [](media_timed_event* event, void* context) {
            static_cast<std::vector<media_timed_event>*>(context)->push_back(*event);
            return true;
        },
        &events);
    return events;
}

// Four value bytes, in host order, from a float or an int32.
template <typename T>
std::vector<uint8> Bytes(T value)
{
    // The argument's type picks the bytes: Bytes(1.0f) and Bytes(int32{1}) differ. A double such
    // as 0.1 without its f stops here instead of losing half of its bytes in the copy.
    static_assert(sizeof(T) == 4);
    std::vector<uint8> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

class ParametersTest : public NodeFixture {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        watcher = Port::Create("watcher", 16);
        // Lives until the end of SetUp, so that what the watch request and its pumping print stays
        // out of the test's output. The pump comes before any test body, so the request is dealt
        // with before a value changes.
        TraceCapture quiet;
        WatchParameters(node->Node(), watcher->ID());
        Pump();
    }

    std::vector<ValueChangedMessage> Broadcasts()
    {
        std::vector<ValueChangedMessage> records;
        ValueChangedMessage m;
        // Reading drains the port, so a second call returns just what has arrived since the first.
        // The loop ends at the first read that is not B_OK, whatever the reason.
        while (ReadValueChanged(watcher->ID(), 0, &m) == B_OK)
            records.push_back(m);
        return records;
    }

    // Sets through the hook, keeping its trace.
    std::string Set(int32 id, bigtime_t when, const void* value, size_t size)
    {
        // Nothing is pumped here: an accepted change stays in the queue until a test pumps.
        TraceCapture trace;
        access->SetParameterValue(id, when, value, size);
        return trace.Take();
    }

    std::string PumpTraced()
    {
        // Tests that don't care about the text call this too, to keep the output quiet.
        TraceCapture trace;
        Pump();
        return trace.Take();
    }

    std::string HandleTraced(const media_timed_event& event)
    {
        // Goes past the queue, the clock and the checks of SetParameterValue. This is how a test
        // delivers events that the hook would refuse, such as a NaN gain or an unknown ID.
        TraceCapture trace;
        access->HandleEvent(event);
        return trace.Take();
    }

    // Builds the layout that SetParameterValue queues: size in data, ID in bigdata, value in
    // user_data. The size is independent of the value's length, so an event can claim 2 bytes
    // while carrying 4. The value must fit in user_data, as the copy has no check.
    static media_timed_event ParameterEvent(int64 id, int32 size, std::vector<uint8> value)
    {
        media_timed_event event(0, BTimedEventQueue::B_PARAMETER);
        event.data = size;
        event.bigdata = id;
        std::memcpy(event.user_data, value.data(), value.size());
        return event;
    }

    // Each test gets a new fixture object and so a new port, and no broadcast carries over from
    // one test to the next.
    std::shared_ptr<Port> watcher;
};

// Expected web, in the order of creation.
struct ExpectedParameter {
    const char* group;
    BParameter::media_parameter_type type;
    int32 id;
    const char* name;
    const char* kind;
    const char* unit;
    // Compared for continuous parameters alone; the zeros in the other rows are fillers.
    float minimum, maximum, step;
};

// A row's index is the parameter's index in the web, so the order matters: ExpectNodeWeb also
// takes index 3 to be the channel.
const ExpectedParameter kWeb[] = {
    {"Gain group", BParameter::B_NULL_PARAMETER, OUTPUT_PARAM, "Output", B_WEB_BUFFER_OUTPUT, "", 0,
     0, 0},
    {"Gain group", BParameter::B_CONTINUOUS_PARAMETER, GAIN_PARAM, "Gain", B_GAIN, "", 0.0f, 1.0f,
     0.01f},
    {"Synth group", BParameter::B_CONTINUOUS_PARAMETER, PULSE_WIDTH_PARAM, "Pulse Width", B_LEVEL,
     "%", 5.0f, 95.0f, 0.2f},
    {"Midi group", BParameter::B_DISCRETE_PARAMETER, MIDI_CHANNEL_PARAM, "MIDI Channel", B_TRACK,
     "", 0, 0, 0},
};

// A failed ASSERT leaves this function but not the test that called it. The counts are asserted
// before the indexing that relies on them.
void ExpectNodeWeb(const BParameterWeb& web)
{
    ASSERT_EQ(web.CountGroups(), 1);
    const BParameterGroup* top = web.GroupAt(0);
    EXPECT_STREQ(top->Name(), "Orvalin Parameter Group");
    EXPECT_EQ(top->CountParameters(), 0);
    ASSERT_EQ(top->CountGroups(), 3);
    const char* groups[] = {"Gain group", "Synth group", "Midi group"};
    const int32 perGroup[] = {2, 1, 1};
    for (int32 i = 0; i < 3; i++) {
        EXPECT_STREQ(top->GroupAt(i)->Name(), groups[i]);
        EXPECT_EQ(top->GroupAt(i)->CountParameters(), perGroup[i]);
        EXPECT_EQ(top->GroupAt(i)->CountGroups(), 0);
    }

    ASSERT_EQ(web.CountParameters(), 4);
    for (int32 i = 0; i < 4; i++) {
        const ExpectedParameter& e = kWeb[i];
        const BParameter* p = web.ParameterAt(i);
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(p->Group()->Name(), e.group);
        EXPECT_EQ(p->Type(), e.type);
        EXPECT_EQ(p->ID(), e.id);
        EXPECT_STREQ(p->Name(), e.name);
        // Two char pointers are compared by address here, so equal text at another address would
        // fail, in the rebuilt web as well.
        EXPECT_EQ(p->Kind(), e.kind);  // the platform's constant itself
        EXPECT_STREQ(p->Unit(), e.unit);
        EXPECT_EQ(p->MediaType(), B_MEDIA_NO_TYPE);
        EXPECT_EQ(p->CountInputs(), 0);
        EXPECT_EQ(p->CountOutputs(), 0);
        if (e.type == BParameter::B_CONTINUOUS_PARAMETER) {
            auto* c = static_cast<const BContinuousParameter*>(p);
            // Exact comparison: steps such as 0.01f and 0.2f must come through flattening with no
            // rounding.
            EXPECT_EQ(c->MinValue(), e.minimum);
            EXPECT_EQ(c->MaxValue(), e.maximum);
            EXPECT_EQ(c->ValueStep(), e.step);
        }
    }

    auto* channel = static_cast<const BDiscreteParameter*>(web.ParameterAt(3));
    ASSERT_EQ(channel->CountItems(), 16);
    for (int32 i = 0; i < 16; i++) {
        // Values count from 1 while items count from 0: item 0 is channel 1, named "1", and item
        // 15 is channel 16.
        EXPECT_EQ(channel->ItemValueAt(i), i + 1);
        EXPECT_EQ(channel->ItemNameAt(i), std::to_string(i + 1));
    }
}

TEST_F(ParametersTest, WebHasTheShapeOfTheTableBeforeAndAfterFlattening)
{
    BParameterWeb* web = access->Web();
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->Node(), node->Node());
    {
        // The inner block ends this label before the rebuilt web is checked, so a failure names
        // one web and not both.
        SCOPED_TRACE("installed web");
        ExpectNodeWeb(*web);
    }
    std::vector<uint8> bytes(static_cast<size_t>(web->FlattenedSize()));
    ASSERT_EQ(web->Flatten(bytes.data(), static_cast<ssize_t>(bytes.size())), B_OK);
    BParameterWeb copy;
    ASSERT_EQ(copy.Unflatten(B_MEDIA_PARAMETER_WEB_TYPE, bytes.data(),
                             static_cast<ssize_t>(bytes.size())),
              B_OK);
    SCOPED_TRACE("rebuilt web");
    EXPECT_EQ(copy.Node(), node->Node());
    ExpectNodeWeb(copy);
}

TEST_F(ParametersTest, GetParameterValueReportsTheDefaults)
{
    struct Case {
        int32 id;
        std::vector<uint8> value;
    };
    const Case cases[] = {
        {GAIN_PARAM, Bytes(0.1f)},
        {PULSE_WIDTH_PARAM, Bytes(50.0f)},
        {MIDI_CHANNEL_PARAM, Bytes(int32{1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Starts at -1 so that the expected 0, meaning no change so far, must have been written by
        // the call.
        bigtime_t lastChange = -1;
        uint8 value[16] = {};
        // Goes in as the buffer's capacity, 16, and must come back as the value's size, 4.
        size_t size = sizeof(value);
        TraceCapture trace;
        EXPECT_EQ(access->GetParameterValue(c.id, &lastChange, value, &size), B_OK);
        EXPECT_EQ(trace.Take(), "OrvalinNode::GetParameterValue()\n");
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(lastChange, 0);
        EXPECT_EQ(std::vector<uint8>(value, value + 4), c.value);
    }
}

TEST_F(ParametersTest, GetParameterValueRefusalsLeaveTheCallersValuesAlone)
{
    struct Case {
        const char* what;
        int32 id;
        bool nullChange, nullValue, nullSize;
        size_t size;
        const char* line;
    };
    // The last row fixes an order: with both a null value and an unknown ID, the null pointer is
    // what gets reported.
    const Case cases[] = {
        {"a buffer of 2 bytes", GAIN_PARAM, false, false, false, 2,
         "\tValue buffer insufficient.\n"},
        {"a buffer of 3 bytes", MIDI_CHANNEL_PARAM, false, false, false, 3,
         "\tValue buffer insufficient.\n"},
        {"the output", OUTPUT_PARAM, false, false, false, 4, "\tGot an unknown parameter ID.\n"},
        {"an ID of none", 7, false, false, false, 4, "\tGot an unknown parameter ID.\n"},
        {"no change time", GAIN_PARAM, true, false, false, 4, "\tNull pointer.()\n"},
        {"no value", GAIN_PARAM, false, true, false, 4, "\tNull pointer.()\n"},
        {"no size", GAIN_PARAM, false, false, true, 4, "\tNull pointer.()\n"},
        {"no value for an ID of none", 7, false, true, false, 4, "\tNull pointer.()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bigtime_t lastChange = -1;
        uint8 value[4] = {0xee, 0xee, 0xee, 0xee};
        size_t size = c.size;
        TraceCapture trace;
        EXPECT_EQ(access->GetParameterValue(c.id, c.nullChange ? nullptr : &lastChange,
                                            c.nullValue ? nullptr : value,
                                            c.nullSize ? nullptr : &size),
                  B_ERROR);
        EXPECT_EQ(trace.Take(), std::string("OrvalinNode::GetParameterValue()\n") + c.line);
        // In the row without a size pointer the call never sees this variable, so the check says
        // something only for the other rows.
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(lastChange, -1);
        EXPECT_EQ(value[0], 0xee);
    }
}

TEST_F(ParametersTest, SetParameterValueChecksBeforeQueueing)
{
    const float nan = kNaN;
    const float infinity = kInfinity;
    const float minusInfinity = -kInfinity;
    const float outOfRange = 1.5f;
    // The same four bytes read as an integer. They are refused as a gain but accepted as a
    // channel, since the finiteness check is for the float parameters.
    int32 nanBits;
    std::memcpy(&nanBits, &nan, 4);
    struct Case {
        const char* what;
        int32 id;
        const void* value;
        size_t size;
        const char* line;
        bool queued;
    };
    // Rows with two faults fix the order of the checks: null comes before the unknown ID, and the
    // size before finiteness. An unknown ID is refused without a line of its own. A gain of 1.5 is
    // above the web's maximum of 1.0 and is queued all the same.
    const Case cases[] = {
        {"no value", GAIN_PARAM, nullptr, 4, "\tNull pointer\n", false},
        {"no value for an ID of none", 7, nullptr, 4, "\tNull pointer\n", false},
        {"the output", OUTPUT_PARAM, &outOfRange, 4, "", false},
        {"an ID of none", 7, &outOfRange, 4, "", false},
        {"3 bytes", GAIN_PARAM, &outOfRange, 3, "\tValue buffer insufficient.\n", false},
        {"3 bytes of NaN", GAIN_PARAM, &nan, 3, "\tValue buffer insufficient.\n", false},
        {"a NaN gain", GAIN_PARAM, &nan, 4, "\tValue not finite.\n", false},
        {"an infinite gain", GAIN_PARAM, &infinity, 4, "\tValue not finite.\n", false},
        {"an infinite pulse width", PULSE_WIDTH_PARAM, &minusInfinity, 4, "\tValue not finite.\n",
         false},
        {"a gain out of range", GAIN_PARAM, &outOfRange, 4, "", true},
        {"a channel with a NaN's bits", MIDI_CHANNEL_PARAM, &nanBits, 4, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Set(c.id, 2000000, c.value, c.size),
                  std::string("OrvalinNode::SetParameterValue()\n") + c.line);
        EXPECT_EQ(access->EventQueue()->EventCount(), c.queued ? 1 : 0);
        // Empties the queue for the next row. Without it the channel row would count 2 events, its
        // own and the gain's.
        access->EventQueue()->FlushEvents(0, BTimedEventQueue::B_ALWAYS);
    }
}

TEST_F(ParametersTest, SetParameterValueQueuesFourBytesForTheRequestedTime)
{
    // The last four bytes are nonzero so that copying all eight would show in the event.
    const uint8 value[8] = {0, 0, 0, 0x3f, 0xaa, 0xbb, 0xcc, 0xdd};  // 0.5f first, little-endian
    Set(GAIN_PARAM, 2500000, value, sizeof(value));
    auto events = QueuedEvents(access->EventQueue());
    ASSERT_EQ(events.size(), 1u);
    const media_timed_event& e = events[0];
    EXPECT_EQ(e.event_time, 2500000);
    EXPECT_EQ(e.type, BTimedEventQueue::B_PARAMETER);
    // The size stored is 4, although the call passed 8.
    EXPECT_EQ(e.data, 4);
    EXPECT_EQ(e.bigdata, GAIN_PARAM);
    EXPECT_EQ(std::memcmp(e.user_data, value, 4), 0);
    // Bytes past the fourth are dropped, not copied.
    EXPECT_EQ(std::vector<uint8>(e.user_data + 4, e.user_data + 8), std::vector<uint8>(4, 0));
    EXPECT_EQ(e.pointer, nullptr);
}

TEST_F(ParametersTest, AChangeIsAppliedWhenDueStampedWithTheTimeOfHandlingAndBroadcastOnce)
{
    struct Case {
        int32 id;
        std::vector<uint8> value;  // out of the web's range for the width and the channel
        const char* line;
        // Pointer to the accessor of the parameter's stamp, so that one loop can check three
        // different fields.
        bigtime_t& (OrvalinNodeTestAccess::*changedAt)();
    };
    const Case cases[] = {
        {GAIN_PARAM, Bytes(0.5f), "\tHandling GAIN_PARAM\n", &OrvalinNodeTestAccess::gainChangedAt},
        {PULSE_WIDTH_PARAM, Bytes(120.0f), "\tHandling PULSE_WIDTH_PARAM\n",
         &OrvalinNodeTestAccess::pulseWidthChangedAt},
        {MIDI_CHANNEL_PARAM, Bytes(int32{0}), "\tHandling MIDI_CHANNEL_PARAM\n",
         &OrvalinNodeTestAccess::midiChannelChangedAt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Taken from the clock each time round, because the previous case has moved it on; a fixed
        // time would already be past.
        bigtime_t t = clock.Now() + 10000;
        Set(c.id, t, c.value.data(), 4);

        // One microsecond early: the event must stay queued, with no trace and no broadcast.
        clock.Set(t - 1);
        EXPECT_EQ(PumpTraced(), "");
        EXPECT_TRUE(Broadcasts().empty());

        // Handled late, so that the time of handling differs from t.
        clock.Set(t + 1234);
        EXPECT_EQ(PumpTraced(), std::string("Handling B_PARAMETER event\n") + c.line);
        // The outer parentheses are needed because a call binds tighter than the .* operator.
        EXPECT_EQ(((*access).*c.changedAt)(), t + 1234);
        auto records = Broadcasts();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].node, node->ID());
        EXPECT_EQ(records[0].id, c.id);
        EXPECT_EQ(records[0].when, t + 1234);
        ASSERT_EQ(records[0].size, 4u);
        EXPECT_EQ(std::vector<uint8>(records[0].value, records[0].value + 4), c.value);

        // Reported as stored, unclamped.
        bigtime_t lastChange;
        uint8 value[4];
        size_t size = 4;
        TraceCapture quiet;
        ASSERT_EQ(access->GetParameterValue(c.id, &lastChange, value, &size), B_OK);
        EXPECT_EQ(std::vector<uint8>(value, value + 4), c.value);
        EXPECT_EQ(lastChange, t + 1234);
    }
}

TEST_F(ParametersTest, PendingChangesAreAppliedInTimeOrderEachStampedAndBroadcast)
{
    const float first = 0.3f, second = 0.7f;
    bigtime_t t = clock.Now();
    // Queued in reverse, the later change first, so that applying them in order of arrival would
    // fail. At t + 150 only the one due at t + 100 may run; the other follows at t + 300. The
    // stamps are those handling times, not the times asked for.
    Set(GAIN_PARAM, t + 200, &second, 4);
    Set(GAIN_PARAM, t + 100, &first, 4);
    clock.Set(t + 150);
    PumpTraced();
    EXPECT_EQ(access->gain(), first);
    clock.Set(t + 300);
    PumpTraced();
    EXPECT_EQ(access->gain(), second);
    EXPECT_EQ(access->gainChangedAt(), t + 300);
    auto records = Broadcasts();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].when, t + 150);
    EXPECT_EQ(records[1].when, t + 300);
}

TEST_F(ParametersTest, AnUnchangedValueIsNeitherStampedNorBroadcast)
{
    struct Case {
        int32 id;
        std::vector<uint8> value;
        const char* line;
    };
    const Case cases[] = {
        {GAIN_PARAM, Bytes(0.1f), "\tHandling GAIN_PARAM\n"},
        {PULSE_WIDTH_PARAM, Bytes(50.0f), "\tHandling PULSE_WIDTH_PARAM\n"},
        {MIDI_CHANNEL_PARAM, Bytes(int32{1}), "\tHandling MIDI_CHANNEL_PARAM\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each value equals the parameter's default and is due at once. The event is still queued
        // and handled, which its trace shows; only the stamp and the broadcast are left out.
        Set(c.id, clock.Now(), c.value.data(), 4);
        EXPECT_EQ(access->EventQueue()->EventCount(), 1);
        EXPECT_EQ(PumpTraced(), std::string("Handling B_PARAMETER event\n") + c.line);
        EXPECT_TRUE(Broadcasts().empty());
    }
    EXPECT_EQ(access->gainChangedAt(), 0);
    EXPECT_EQ(access->pulseWidthChangedAt(), 0);
    EXPECT_EQ(access->midiChannelChangedAt(), 0);

    // -0.0 equals 0.0 under floating-point comparison.
    access->gain() = 0.0f;
    const float minusZero = -0.0f;
    Set(GAIN_PARAM, clock.Now(), &minusZero, 4);
    PumpTraced();
    EXPECT_TRUE(Broadcasts().empty());
    // The stored zero keeps its plus sign, so the new value was not written. Only the sign bit can
    // show this, as the two zeros compare equal.
    EXPECT_FALSE(std::signbit(access->gain()));
}

TEST_F(ParametersTest, ParameterEventsThatChangeNothing)
{
    struct Case {
        const char* what;
        int64 id;
        int32 size;
        const char* trace;
    };
    const Case cases[] = {
        {"an ID of none", 4, 4,
         "Handling B_PARAMETER event\n"
         "Got a B_PARAMETER event for a parameter we don't have.(4)\n"},
        {"the output", OUTPUT_PARAM, 4,
         "Handling B_PARAMETER event\n"
         "Got a B_PARAMETER event for a parameter we don't have.(0)\n"},
        {"a negative ID", -3, 4,
         "Handling B_PARAMETER event\n"
         "Got a B_PARAMETER event for a parameter we don't have.(-3)\n"},
        {"2 bytes of gain", GAIN_PARAM, 2,
         "Handling B_PARAMETER event\n\tHandling GAIN_PARAM\n\tShort of dataSize\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The value 9 would be a visible change if any of these events were applied. The last row
        // names a real parameter but claims 2 bytes, so it gets as far as the gain's branch and
        // stops there.
        EXPECT_EQ(HandleTraced(ParameterEvent(c.id, c.size, Bytes(int32{9}))), c.trace);
        EXPECT_TRUE(Broadcasts().empty());
    }
    EXPECT_EQ(access->gain(), 0.1f);
    EXPECT_EQ(access->gainChangedAt(), 0);
}

TEST_F(ParametersTest, AParameterEventReadsOnlyTheLowHalfOfBigdata)
{
    // The upper half holds 1 and the lower half the gain's ID, so the whole number matches no
    // parameter. The shift needs int64, since shifting a 32-bit int by 32 is undefined.
    HandleTraced(ParameterEvent((int64{1} << 32) | GAIN_PARAM, 4, Bytes(0.25f)));
    EXPECT_EQ(access->gain(), 0.25f);
    EXPECT_EQ(Broadcasts().size(), 1u);
}

TEST_F(ParametersTest, ANaNGainEventIsAChangeEveryTimeItIsHandled)
{
    // NaN is unequal even to itself, so the second event, with the same bits, counts as a change
    // again. Two different times show that the stamp is renewed.
    for (bigtime_t now : {2000000, 3000000}) {
        clock.Set(now);
        HandleTraced(ParameterEvent(GAIN_PARAM, 4, Bytes(kNaN)));
        EXPECT_TRUE(std::isnan(access->gain()));
        EXPECT_EQ(access->gainChangedAt(), now);
        auto records = Broadcasts();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].when, now);
    }
}

TEST_F(ParametersTest, ValuesTravelThroughTheControlPort)
{
    const float width = 25.0f;
    bigtime_t t = clock.Now() + 500;
    ASSERT_EQ(SendSetParameter(node->Node(), PULSE_WIDTH_PARAM, t, &width, 4), B_OK);
    // This pump handles the message and queues the change, which is due 500 microseconds later, so
    // no line about handling the event appears yet.
    EXPECT_EQ(PumpTraced(), "OrvalinNode::HandleMessage()\nOrvalinNode::SetParameterValue()\n");
    clock.Set(t);
    PumpTraced();
    EXPECT_EQ(access->pulseWidth(), 25.0f);

    struct Case {
        int32 id;
        size_t capacity;
        status_t status;
        std::vector<uint8> value;
    };
    // The last two rows fail for different reasons, an unknown ID and a capacity of 2 bytes for a
    // value of 4. Both must still be answered, with an error status and no value bytes.
    const Case cases[] = {
        {PULSE_WIDTH_PARAM, 16, B_OK, Bytes(25.0f)},
        {GAIN_PARAM, 4, B_OK, Bytes(0.1f)},
        {OUTPUT_PARAM, 16, B_ERROR, {}},
        {MIDI_CHANNEL_PARAM, 2, B_ERROR, {}},
    };
    auto replies = Port::Create("replies", 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(SendGetParameter(node->Node(), c.id, replies->ID(), c.capacity, 77), B_OK);
        std::string trace = PumpTraced();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The failing rows print a further line after it.
        EXPECT_EQ(
            trace.rfind("OrvalinNode::HandleMessage()\nOrvalinNode::GetParameterValue()\n", 0), 0u);
        GetValueReply reply;
        ASSERT_EQ(ReadParameterReply(replies->ID(), 0, &reply), B_OK);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.id, c.id);
        EXPECT_EQ(reply.cookie, 77);
        EXPECT_EQ(std::vector<uint8>(reply.value, reply.value + reply.size), c.value);
        if (c.id == PULSE_WIDTH_PARAM) {
            // Equal to the requested time because the clock stood at exactly t when the change was
            // handled.
            EXPECT_EQ(reply.lastChange, t);
        }
    }
}

// Signed run lengths of a block of frames: +n for n high frames, -n for n
// low ones. Both floats of every frame must agree, and every sample must be
// +level or -level.
std::vector<int> Runs(const std::vector<float>& block, float level)
{
    std::vector<int> runs;
    for (size_t i = 0; i + 1 < block.size(); i += 2) {
        EXPECT_EQ(block[i], block[i + 1]) << "frame " << i / 2;
        EXPECT_EQ(std::fabs(block[i]), level) << "frame " << i / 2;
        // A zero sample would count as low, so the level must be above zero for the signs to mean
        // anything.
        int sign = block[i] > 0 ? 1 : -1;
        // A run grows away from zero, because only samples of its own sign are added: 25 becomes
        // 26, and -75 becomes -76. A change of sign starts a new run.
        if (!runs.empty() && (runs.back() > 0) == (sign > 0))
            runs.back() += sign;
        else
            runs.push_back(sign);
    }
    return runs;
}

TEST_F(ParametersTest, TheWaveFollowsGainAndPulseWidthFromTheNextBuffer)
{
    media_format& format = access->output().format;
    format.u.raw_audio.frame_rate = 44100.0f;
    format.u.raw_audio.channel_count = 2;
    // 2048 bytes are 512 floats, which the block below must have room for, and at two channels 256
    // frames.
    format.u.raw_audio.buffer_size = 2048;  // 256 frames
    std::vector<float> block(512);

    const float gain = 0.5f, width = 25.0f;
    bigtime_t t = clock.Now() + 1000;
    Set(GAIN_PARAM, t, &gain, 4);
    Set(PULSE_WIDTH_PARAM, t, &width, 4);
    PumpTraced();  // not due yet

    access->FillBuffer(block.data());
    // The period is 44100 / 440, about 100.23 frames, and its high half about 50.11. Frames 0 to
    // 50 are below that, which makes 51 high frames; later periods open a fraction of a frame in
    // and have 50. The queued changes must not show yet, so the level is still 0.1.
    EXPECT_EQ(Runs(block, 0.1f), (std::vector<int>{51, -50, 50, -50, 50, -5}));

    clock.Set(t);
    PumpTraced();
    access->FillBuffer(block.data());
    // The phase carries on from 55.54 frames: the buffer opens in the low
    // part of the period, and the high runs are a quarter of it.
    EXPECT_EQ(Runs(block, 0.5f), (std::vector<int>{-45, 25, -75, 25, -76, 10}));
}

}  // namespace
