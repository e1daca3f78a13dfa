// BControllable: the value messages, the web it owns, and the broadcasts to
// watcher ports. A fake controllable records what its hooks are given.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kit/Controllable.h"
#include "kit/MediaEventLooper.h"
#include "kit/ParameterWeb.h"
#include "linux/Clock.h"
#include "linux/ControllableProtocol.h"
#include "linux/NodeRegistry.h"
#include "linux/Port.h"

namespace {

using namespace platform;

// Serves as both the controllable under test and its event looper. The two bases share one virtual
// BMediaNode, so this most derived class has to construct it by name. Tests set the public fields
// to steer the hooks and read back what the hooks recorded.
class FakeControllable : public BControllable, public BMediaEventLooper {
public:
    FakeControllable() : BMediaNode("FakeControllable") {}
    // Quit runs here, while the records and the hook overrides still exist; once this destructor
    // ends, a call to a hook would no longer reach this class.
    ~FakeControllable() override { Quit(); }

    // Holds its own copy of the value, so a test can compare it after the message that carried it
    // is gone.
    struct SetCall {
        int32 id;
        bigtime_t when;
        std::vector<uint8> bytes;
    };

    BMediaAddOn* AddOn(int32*) const override { return nullptr; }

    using BControllable::BroadcastNewParameterValue;
    using BControllable::SetParameterWeb;
    using BMediaEventLooper::EventQueue;

    // Events that SetParameterValue queues for each change, as a node does.
    int32 eventsPerChange = 0;

    std::vector<SetCall> sets;
    // What GetParameterValue answers: its status, the bytes it writes (and
    // the size it reports), and the change time.
    status_t getStatus = B_OK;
    std::vector<uint8> getBytes{1, 2, 3, 4};
    // Kept apart from getBytes.size() so that a test can make the hook claim more than it wrote,
    // such as 17 bytes for a buffer of 16.
    size_t reportedSize = 4;
    bigtime_t lastChange = 1234;
    size_t seenCapacity = 0;
    // Stays -1 until GetParameterValue runs, which lets a test prove that the hook was not called.
    int32 seenID = -1;

protected:
    status_t GetParameterValue(int32 id, bigtime_t* outLastChange, void* value,
                               size_t* ioSize) override
    {
        // Both arguments are recorded before the status is looked at, so a refusal leaves its
        // trace too, and the capacity is saved before *ioSize is overwritten below.
        seenID = id;
        seenCapacity = *ioSize;
        if (getStatus != B_OK)
            return getStatus;
        // Copies the smaller of the two sizes, so a false reportedSize changes the claim but never
        // writes past the caller's buffer.
        std::memcpy(value, getBytes.data(), std::min(getBytes.size(), *ioSize));
        *ioSize = reportedSize;
        *outLastChange = lastChange;
        return B_OK;
    }
    void SetParameterValue(int32 id, bigtime_t when, const void* value, size_t size) override
    {
        auto* bytes = static_cast<const uint8*>(value);
        sets.push_back({id, when, std::vector<uint8>(bytes, bytes + size)});
        // The hook returns void, so a refusal by AddEvent cannot be passed on from here; a test
        // below overfills the queue and expects the refusal in the reply all the same.
        for (int32 i = 0; i < eventsPerChange; i++)
            EventQueue()->AddEvent(media_timed_event(when, BTimedEventQueue::B_PARAMETER));
    }
    void HandleEvent(const media_timed_event*, bigtime_t, bool) override {}
};

// Runs a stepped node on the test's own thread under a manual clock. A Send or Watch call leaves a
// message at the node's port, Pump dispatches it, and the answer is then read with a timeout of 0.
// Without the Pump in between there is nothing to read.
class ControllableTest : public testing::Test {
protected:
    void SetUp() override
    {
        clock::Install(&manual);
        ASSERT_EQ(NodeRegistry::Register(&node, {.stepped = true}), B_OK);
    }
    // Runs before the fixture's members are destroyed, so the installed clock does not outlive the
    // object it points to.
    void TearDown() override { clock::Install(nullptr); }

    // Returns the number of messages dispatched: 1 after a single send.
    int32 Pump() { return node.DispatchPending(); }

    // A watcher port registered with the node.
    std::shared_ptr<Port> Watcher(int32 capacity = 8)
    {
        auto port = Port::Create("watcher", capacity);
        EXPECT_EQ(WatchParameters(node.Node(), port->ID()), B_OK);
        // Watching is itself a message, so the node does not know the port until this dispatch.
        Pump();
        return port;
    }

    // The records waiting at `port`, oldest first.
    static std::vector<ValueChangedMessage> Drain(Port& port)
    {
        std::vector<ValueChangedMessage> records;
        ValueChangedMessage m;
        // The timeout of 0 ends the loop at the first read that finds nothing. Reading removes the
        // records, so a second Drain returns what came since the first.
        while (ReadValueChanged(port.ID(), 0, &m) == B_OK)
            records.push_back(m);
        return records;
    }

    // The expected times in the tests count from this 5000, for instance 5000 + 250 = 5250 for a
    // relative change.
    ManualClock manual{5000};
    FakeControllable node;
};

TEST_F(ControllableTest, SetValueMessageBecomesSetParameterValue)
{
    const uint8 value[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_EQ(SendSetParameter(node.Node(), 3, 777, value, sizeof(value)), B_OK);
    EXPECT_EQ(Pump(), 1);
    ASSERT_EQ(node.sets.size(), 1u);
    EXPECT_EQ(node.sets[0].id, 3);
    // 777 lies before the clock's 5000 and still reaches the hook unchanged.
    EXPECT_EQ(node.sets[0].when, 777);
    EXPECT_EQ(node.sets[0].bytes, std::vector<uint8>(value, value + 8));

    std::vector<uint8> tooBig(kMaxParameterValueSize + 1);
    // One byte over the limit is refused by the send itself; no Pump is needed to learn of it.
    EXPECT_EQ(SendSetParameter(node.Node(), 3, 0, tooBig.data(), tooBig.size()), B_BAD_VALUE);
}

TEST_F(ControllableTest, ASetThatNamesAReplyPortIsToldWhenTheChangeIsDue)
{
    const float value = 0.5f;
    struct Case {
        const char* what;
        bigtime_t when;
        uint32 flags;
        // The time the reply must report and, for an accepted change, the time the hook must get.
        // A relative INT64_MAX plus 5000 stops at INT64_MAX instead of wrapping, and is refused;
        // INT64_MIN plus 5000 fits and is accepted.
        bigtime_t due;
        status_t status = B_OK;
    } cases[] = {
        {"a time of performance", 9000, 0, 9000},
        {"a time long past", INT64_MIN, 0, INT64_MIN},
        {"an offset from the node's now", 250, SET_VALUE_RELATIVE, 5250},
        // Never due: refused, not kept for ever.
        {"an offset past the end of time", INT64_MAX, SET_VALUE_RELATIVE, INT64_MAX, B_BAD_VALUE},
        {"an offset before the start of time", INT64_MIN, SET_VALUE_RELATIVE, INT64_MIN + 5000},
    };
    auto replies = Port::Create("replies", 4);
    // Goes up with each case, so a reply left over from an earlier case would not match.
    int32 cookie = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node.sets.clear();
        ASSERT_EQ(
            SendSetParameter(node.Node(), 1, c.when, &value, 4, replies->ID(), ++cookie, c.flags),
            B_OK);
        Pump();
        SetValueReply reply;
        ASSERT_EQ(ReadSetParameterReply(replies->ID(), 0, &reply), B_OK);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.id, 1);
        EXPECT_EQ(reply.cookie, cookie);
        EXPECT_EQ(reply.now, 5000);
        EXPECT_EQ(reply.when, c.due);
        // A refused change is still answered, but the hook must not hear of it.
        ASSERT_EQ(node.sets.size(), c.status == B_OK ? 1u : 0u);
        if (c.status == B_OK) {
            EXPECT_EQ(node.sets[0].when, c.due);
        }
    }
}

TEST_F(ControllableTest, AChangeTheQueueHasNoRoomForIsRefusedAndSaysSo)
{
    const float value = 0.5f;
    auto replies = Port::Create("replies", 4);
    auto change = [&](int32 cookie) {
        EXPECT_EQ(SendSetParameter(node.Node(), 1, 0, &value, 4, replies->ID(), cookie), B_OK);
        Pump();
        SetValueReply reply{};
        EXPECT_EQ(ReadSetParameterReply(replies->ID(), 0, &reply), B_OK);
        EXPECT_EQ(reply.cookie, cookie);
        return reply.status;
    };
    // Far-future events of the node's own, up to where changes stop: the
    // rest of the queue is kept for the node.
    node.eventsPerChange = 1;
    BTimedEventQueue* queue = node.EventQueue();
    // Leaves 65 places free. Events at INT64_MAX are not due at a clock of 5000, so they stay and
    // hold the count steady.
    while (queue->EventCount() < BTimedEventQueue::kCapacity - 65)
        queue->AddEvent(media_timed_event(INT64_MAX, BTimedEventQueue::B_TIMER));
    EXPECT_EQ(change(1), B_OK);
    EXPECT_EQ(node.sets.size(), 1u);
    // The change of time 0 was due and handed out; put one back that is not.
    queue->AddEvent(media_timed_event(INT64_MAX, BTimedEventQueue::B_TIMER));
    // The event put back leaves 64 places free, one fewer than when the first change was taken,
    // and that is where changes stop.
    EXPECT_EQ(change(2), B_NO_MEMORY);
    EXPECT_EQ(node.sets.size(), 1u) << "the node heard of a change it had no room for";
    // A hook that queues more than the room left: the queue's refusal is
    // reported.
    queue->RemoveFirstEvent();
    // Back at 65 free places the change passes the check and the hook runs, which is why sets
    // grows to 2, but 100 events do not fit.
    node.eventsPerChange = 100;
    EXPECT_EQ(change(3), B_NO_MEMORY);
    EXPECT_EQ(node.sets.size(), 2u);
}

// Changes for later are bounded in number and in how far ahead they lie;
// a change due now is taken whatever waits, and the bound frees up as the
// waiting ones fall due.
TEST_F(ControllableTest, ChangesForLaterAreBoundedAndOneDueNowIsAlwaysTaken)
{
    const float value = 0.5f;
    auto replies = Port::Create("replies", 4);
    auto change = [&](bigtime_t when) {
        EXPECT_EQ(SendSetParameter(node.Node(), 1, when, &value, 4, replies->ID(), 7), B_OK);
        Pump();
        SetValueReply reply{};
        EXPECT_EQ(ReadSetParameterReply(replies->ID(), 0, &reply), B_OK);
        return reply.status;
    };
    node.eventsPerChange = 1;
    // The changes are due at 6000, 6001 and so on, later than the clock's 5000, so they all stay
    // waiting and use up the bound.
    for (int32 i = 0; i < kMaxPendingChanges; i++)
        ASSERT_EQ(change(6000 + i), B_OK) << i;
    EXPECT_EQ(change(6000), B_BUSY);
    EXPECT_EQ(change(5000), B_OK) << "a change due now was refused";
    // Exactly at the horizon the time is acceptable and just the count refuses it, with B_BUSY.
    // One microsecond further gives B_BAD_VALUE although the bound is still used up, so the two
    // refusals can be told apart.
    EXPECT_EQ(change(5000 + kChangeHorizon), B_BUSY);
    EXPECT_EQ(change(5001 + kChangeHorizon), B_BAD_VALUE);
    // Once the first ones are due, there is room for as many again.
    manual.Set(6009);
    EXPECT_EQ(change(7000), B_OK);
    // With the clock at 6009 the horizon has moved along: 6000 + kChangeHorizon is now 9
    // microseconds inside it, where at 5000 it was 1000 beyond.
    EXPECT_EQ(change(5000 + 1000 + kChangeHorizon), B_OK);
}

TEST_F(ControllableTest, GetValueMessageIsAnsweredOnTheReplyPort)
{
    auto replies = Port::Create("replies", 4);
    ASSERT_EQ(SendGetParameter(node.Node(), 2, replies->ID(), 16, 99), B_OK);
    Pump();
    EXPECT_EQ(node.seenID, 2);
    EXPECT_EQ(node.seenCapacity, 16u);

    GetValueReply reply;
    ASSERT_EQ(ReadParameterReply(replies->ID(), 0, &reply), B_OK);
    EXPECT_EQ(reply.status, B_OK);
    EXPECT_EQ(reply.id, 2);
    EXPECT_EQ(reply.cookie, 99);
    EXPECT_EQ(reply.lastChange, 1234);
    ASSERT_EQ(reply.size, 4u);
    // The first reply.size bytes of the value are the ones compared.
    EXPECT_EQ(std::vector<uint8>(reply.value, reply.value + 4), node.getBytes);
    // A second read finds nothing: one request gets one reply.
    EXPECT_EQ(ReadParameterReply(replies->ID(), 0, &reply), B_TIMED_OUT);
}

TEST_F(ControllableTest, GetValueReplyCarriesTheHooksRefusal)
{
    struct Case {
        const char* what;
        status_t hookStatus;
        size_t reportedSize;
        status_t expected;
    };
    const Case cases[] = {
        {"the hook refuses", B_ERROR, 4, B_ERROR},
        {"the hook claims more than the buffer holds", B_OK, 17, B_BAD_VALUE},
    };
    auto replies = Port::Create("replies", 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node.getStatus = c.hookStatus;
        // The request offers 16 bytes, so a claim of 17 turns the hook's own B_OK into
        // B_BAD_VALUE, and no value is sent along.
        node.reportedSize = c.reportedSize;
        ASSERT_EQ(SendGetParameter(node.Node(), 1, replies->ID(), 16), B_OK);
        Pump();
        GetValueReply reply;
        ASSERT_EQ(ReadParameterReply(replies->ID(), 0, &reply), B_OK);
        EXPECT_EQ(reply.status, c.expected);
        EXPECT_EQ(reply.size, 0u);
    }
}

TEST_F(ControllableTest, MalformedPayloadsAreRefusedWithoutCallingTheHooks)
{
    SetValueMessage oversized{};
    oversized.size = kMaxParameterValueSize + 1;
    GetValueRequest request{};
    WatchMessage watch{};
    struct Case {
        const char* what;
        int32 code;
        const void* data;
        size_t size;
        status_t expected;
    };
    const Case cases[] = {
        {"a short set", CONTROLLABLE_SET_VALUE, &oversized, sizeof(oversized) - 1, B_BAD_DATA},
        {"a set of more value than it carries", CONTROLLABLE_SET_VALUE, &oversized,
         sizeof(oversized), B_BAD_DATA},
        {"a get without payload", CONTROLLABLE_GET_VALUE, nullptr, 0, B_BAD_DATA},
        {"a long get", CONTROLLABLE_GET_VALUE, &oversized, sizeof(request) + 4, B_BAD_DATA},
        {"a short watch", CONTROLLABLE_WATCH, &watch, 2, B_BAD_DATA},
        {"another code", NODE_START, &watch, sizeof(watch), B_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Calls the handler directly instead of going through the port, so code, pointer and size
        // can be combined at will. A bad payload gives B_BAD_DATA, a code that is not the
        // controllable's gives B_ERROR.
        EXPECT_EQ(node.HandleMessage(c.code, c.data, c.size), c.expected);
    }
    EXPECT_TRUE(node.sets.empty());
    EXPECT_EQ(node.seenID, -1);
}

TEST_F(ControllableTest, SetParameterWebTakesTheWebAndMarksItAsTheNodes)
{
    // The node owns the web once it is installed, so the test deletes neither of the two.
    auto* first = new BParameterWeb;
    EXPECT_EQ(node.SetParameterWeb(first), B_OK);
    EXPECT_EQ(node.Web(), first);
    EXPECT_EQ(first->Node(), node.Node());
    // Installing the same web again keeps it; another one replaces it, and
    // the first is deleted (the leak checker of the sanitizer build sees it).
    EXPECT_EQ(node.SetParameterWeb(first), B_OK);
    EXPECT_EQ(node.Web(), first);
    auto* second = new BParameterWeb;
    // From here on first points to a deleted web and must not be used.
    node.SetParameterWeb(second);
    EXPECT_EQ(node.Web(), second);
}

TEST_F(ControllableTest, BroadcastReachesEveryWatcherOnce)
{
    auto a = Watcher();
    auto b = Watcher();
    // Watching twice is watching once.
    WatchParameters(node.Node(), a->ID());
    Pump();

    float value = 0.25f;
    // The broadcast writes to the watcher ports from this call, so no Pump is needed before
    // draining them.
    EXPECT_EQ(node.BroadcastNewParameterValue(4321, 1, &value, sizeof(value)), B_OK);
    for (auto* port : {a.get(), b.get()}) {
        auto records = Drain(*port);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].node, node.ID());
        EXPECT_EQ(records[0].id, 1);
        EXPECT_EQ(records[0].when, 4321);
        ASSERT_EQ(records[0].size, 4u);
        float got;
        std::memcpy(&got, records[0].value, 4);
        EXPECT_EQ(got, 0.25f);
    }

    UnwatchParameters(node.Node(), a->ID());
    // Like watching, unwatching takes effect when the node dispatches the message.
    Pump();
    node.BroadcastNewParameterValue(5000, 2, &value, sizeof(value));
    EXPECT_TRUE(Drain(*a).empty());
    EXPECT_EQ(Drain(*b).size(), 1u);
}

TEST_F(ControllableTest, BroadcastNeverWaitsForAWatcher)
{
    auto full = Watcher(2);
    auto other = Watcher();
    int32 value = 1;
    // The full port misses the third record and keeps the first two; the
    // other watcher gets all three.
    for (int32 id = 1; id <= 3; id++)
        EXPECT_EQ(node.BroadcastNewParameterValue(id, 3, &value, 4), B_OK);
    // The loop passed its counter as the change time, so `when` tells which records were kept: 1
    // and 2. A record lost to a full port did not change the broadcast's B_OK.
    std::vector<ValueChangedMessage> kept = Drain(*full);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].when, 1);
    EXPECT_EQ(kept[1].when, 2);
    EXPECT_EQ(Drain(*other).size(), 3u);

    std::vector<uint8> tooBig(kMaxParameterValueSize + 1);
    EXPECT_EQ(node.BroadcastNewParameterValue(3, 3, tooBig.data(), tooBig.size()), B_BAD_VALUE);
    // Both ports were drained above, so an empty result shows that the refused value was not sent.
    EXPECT_TRUE(Drain(*other).empty());
}

TEST_F(ControllableTest, AClosedWatchersSlotIsTakenByTheNextWatcher)
{
    std::vector<std::shared_ptr<Port>> watchers;
    for (int32 i = 0; i < kMaxParameterWatchers; i++)
        watchers.push_back(Watcher());
    // Every slot is taken: one more is not heard.
    auto late = Watcher();
    int32 value = 5;
    node.BroadcastNewParameterValue(1, 3, &value, 4);
    EXPECT_TRUE(Drain(*late).empty());

    // Closed without unwatching, and with no broadcast before the next watch, so the slot must be
    // found free at the time of watching.
    watchers[3]->Close();
    auto next = Watcher();
    node.BroadcastNewParameterValue(2, 3, &value, 4);
    EXPECT_EQ(Drain(*next).size(), 1u);
    EXPECT_EQ(Drain(*watchers[0]).size(), 2u);
}

TEST_F(ControllableTest, RequestParameterValueTimesOutWhenTheNodeDoesNotAnswer)
{
    // The node is stepped and nobody steps it.
    bigtime_t lastChange = -1;
    uint8 value[4] = {};
    size_t size = sizeof(value);
    // A timeout of 0 with no Pump leaves the request unanswered. The size is both input and
    // output, and on a timeout it and lastChange must keep what the caller put there.
    EXPECT_EQ(RequestParameterValue(node.Node(), 1, &lastChange, value, &size, 0), B_TIMED_OUT);
    EXPECT_EQ(size, sizeof(value));
    EXPECT_EQ(lastChange, -1);
}

}  // namespace
