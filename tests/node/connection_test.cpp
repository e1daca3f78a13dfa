// Connection: the timing pass, latency, buffer duration and group, late
// notices, SetBufferGroup, Disconnect, and a first buffer streamed through
// the platform's connection sequence to a fake sink.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AllocationCounter.h"
#include "ByteOrder.h"
#include "FakeConsumer.h"
#include "Formats.h"
#include "NodeFixture.h"
#include "Trace.h"
#include "kit/BufferGroup.h"
#include "linux/Connection.h"

namespace {

int32 CountOf(BBufferGroup* group)
{
    int32 count = -1;
    if (group != nullptr)
        group->CountBuffers(&count);
    return count;
}

class ConnectionTest : public NodeFixture {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        sink = FakeConsumer::Make();
    }
    void TearDown() override
    {
        {
            TraceCapture quiet;
            sink.reset();
        }
        NodeFixture::TearDown();
    }

    media_source Source() { return access->output().source; }

    // PrepareToConnect then Connect straight on the hooks, the consumer
    // answering `downstream` and the timing pass measuring `measured`
    // microseconds. Answers the trace of Connect alone.
    // With `failing` at 0 or more, Connect's nothrow allocation that many
    // places ahead fails, and `failed` says whether there was one.
    std::string Connect(bigtime_t downstream, bigtime_t measured,
                        media_format format = RawFloatFormat(44100.0f, 2, 2048),
                        status_t verdict = B_OK, int64_t failing = -1, bool* failed = nullptr)
    {
        sink->latency = downstream;
        media_source source;
        char name[B_MEDIA_NAME_LENGTH];
        {
            TraceCapture quiet;
            EXPECT_EQ(
                access->PrepareToConnect(Source(), sink->Destination(), &format, &source, name),
                B_OK);
        }
        std::memset(ioName, 'x', sizeof(ioName));
        TraceCapture trace;
        clock.SetStepPerReading(measured);
        if (failing >= 0) {
            FailingAllocation fail(failing);
            access->Connect(verdict, source, sink->Destination(), format, ioName);
            if (failed != nullptr)
                *failed = fail.Happened();
        } else {
            access->Connect(verdict, source, sink->Destination(), format, ioName);
        }
        clock.SetStepPerReading(0);
        return trace.Take();
    }

    std::string Quietly(auto&& call)
    {
        TraceCapture trace;
        call();
        return trace.Take();
    }

    std::unique_ptr<FakeConsumer> sink;
    char ioName[B_MEDIA_NAME_LENGTH];
};

TEST_F(ConnectionTest, WorkedExampleTracesAndSetsLatencyDurationAndGroup)
{
    EXPECT_EQ(Connect(10000, 300),
              "OrvalinNode::Connect()\n"
              "\tdownstream latency = 10000usec\n"
              "\tbuffer-filling took 300 usec on this machine\n"
              "\tbufferlength: 2048\n"
              "\tframesPerBuffer: 256\n"
              "OrvalinNode::AllocateBuffers\n"
              "\tlatency = 10000usec, buffer duration = 5804usec\n"
              "\tcreating group of 3 buffers, size = 2048\n");
    EXPECT_EQ(access->output().destination, sink->Destination());
    EXPECT_EQ(access->downstreamLatency(), 10000);
    EXPECT_EQ(access->internalLatency(), 300);
    EXPECT_EQ(access->EventLatency(), 10300);
    EXPECT_EQ(access->BufferDuration(), 5804);
    EXPECT_EQ(CountOf(access->bufferGroup()), 3);
    BBuffer* buffer = access->bufferGroup()->RequestBuffer(2048, 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->SizeAvailable(), 2048u);
    buffer->Recycle();
    // The timing pass was real synthesis: worked example 1's end phase.
    EXPECT_NEAR(access->phase(), 611.0 / 11.0, 1e-9);
    EXPECT_STREQ(ioName, "OrvalinNode");
    for (size_t i = std::strlen("OrvalinNode"); i < sizeof(ioName); i++)
        ASSERT_EQ(ioName[i], '\0') << "byte " << i;
}

TEST_F(ConnectionTest, BufferDurationTruncatesTheRateBeforeDividing)
{
    struct Case {
        float rate;
        uint32 channels, size;
        const char* framesLine;
        bigtime_t duration;
    } cases[] = {
        {44100.0f, 2, 2048, "\tframesPerBuffer: 256\n", 5804},
        {48000.0f, 2, 4096, "\tframesPerBuffer: 512\n", 10666},
        {22050.9f, 2, 2048, "\tframesPerBuffer: 256\n", 11609},
        {44100.0f, 2, 2050, "\tframesPerBuffer: 256\n", 5804},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        std::string trace = Connect(0, 0, RawFloatFormat(c.rate, c.channels, c.size));
        EXPECT_NE(trace.find(c.framesLine), std::string::npos) << trace;
        EXPECT_EQ(access->BufferDuration(), c.duration);
        Quietly([&] { access->Disconnect(Source(), sink->Destination()); });
    }
}

TEST_F(ConnectionTest, GroupCoversTheTotalLatencyInWholeBuffersPlusTwo)
{
    struct Case {
        bigtime_t downstream, measured;
        int32 count;
    } cases[] = {{10000, 300, 3}, {0, 0, 2}, {30000, 1000, 7}, {5803, 0, 2}, {5804, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.downstream << " + " << c.measured);
        Connect(c.downstream, c.measured);
        EXPECT_EQ(CountOf(access->bufferGroup()), c.count);
        Quietly([&] { access->Disconnect(Source(), sink->Destination()); });
    }
}

TEST_F(ConnectionTest, RefusedConnectReleasesTheReservationAndTouchesNothingElse)
{
    Connect(10000, 300);
    Quietly([&] { access->Disconnect(Source(), sink->Destination()); });
    BBufferGroup* handed = new BBufferGroup(2048, 4);
    Quietly([&] { access->SetBufferGroup(Source(), handed); });
    const double phase = access->phase();

    EXPECT_EQ(Connect(50000, 900, RawFloatFormat(48000.0f, 1, 4096), B_ERROR),
              "OrvalinNode::Connect()\n");
    EXPECT_EQ(access->output().destination, media_destination::null);
    EXPECT_TRUE(access->output().format == access->preferredFormat());
    EXPECT_EQ(ioName[0], 'x');
    EXPECT_EQ(access->downstreamLatency(), 10000);
    EXPECT_EQ(access->internalLatency(), 300);
    EXPECT_EQ(access->EventLatency(), 10300);
    EXPECT_EQ(access->BufferDuration(), 5804);
    EXPECT_EQ(access->bufferGroup(), handed);
    EXPECT_EQ(access->phase(), phase);

    // The output is free again.
    media_format format = RawFloatFormat(44100.0f, 2, 0);
    media_source source;
    char name[B_MEDIA_NAME_LENGTH];
    TraceCapture quiet;
    EXPECT_EQ(access->PrepareToConnect(Source(), sink->Destination(), &format, &source, name),
              B_OK);
}

TEST_F(ConnectionTest, HandedOverGroupIsKeptWhateverItsSize)
{
    BBufferGroup* handed = new BBufferGroup(512, 1);
    EXPECT_EQ(Quietly([&] { EXPECT_EQ(access->SetBufferGroup(Source(), handed), B_OK); }),
              "OrvalinNode::SetBufferGroup()\n");
    std::string trace = Connect(10000, 300);
    EXPECT_EQ(trace.find("AllocateBuffers"), std::string::npos) << trace;
    EXPECT_EQ(access->bufferGroup(), handed);
    EXPECT_EQ(CountOf(handed), 1);
}

TEST_F(ConnectionTest, LateNoticesActByRunMode)
{
    using M = BMediaNode;
    struct Case {
        M::run_mode mode;
        const char* line;
        bigtime_t latencyAfterTwo;  // total, after two notices of 2000
        uint64 framesAfterTwo;
    } cases[] = {
        {M::B_INCREASE_LATENCY, "\tincreasing latency to %lld\n", 14300, 0},
        {M::B_RECORDING, "\tdo nothing as in recording mode\n", 10300, 0},
        {M::B_DROP_DATA, "\tskipping a buffer to try to catch up\n", 10300, 512},
        {M::B_OFFLINE, "\tskipping a buffer to try to catch up\n", 10300, 512},
        {M::B_DECREASE_PRECISION, "\tskipping a buffer to try to catch up\n", 10300, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Connect(10000, 300);
        access->StoreRunMode(c.mode);
        access->framesSent() = 0;
        const double phase = access->phase();
        for (bigtime_t expectedTotal : {12300, 14300}) {
            char line[64];
            std::snprintf(line, sizeof(line), c.line, static_cast<long long>(expectedTotal));
            EXPECT_EQ(Quietly([&] { access->LateNoticeReceived(media_source(), 2000, 0); }),
                      std::string("OrvalinNode::LateNoticeReceived()\n") + line);
        }
        EXPECT_EQ(access->EventLatency(), c.latencyAfterTwo);
        EXPECT_EQ(access->internalLatency(), c.latencyAfterTwo - 10000);
        EXPECT_EQ(access->framesSent(), c.framesAfterTwo);
        EXPECT_EQ(access->phase(), phase);
        EXPECT_EQ(access->BufferDuration(), 5804);
        EXPECT_EQ(CountOf(access->bufferGroup()), 3);
        Quietly([&] { access->Disconnect(Source(), sink->Destination()); });
    }
}

TEST_F(ConnectionTest, LateNoticeFromTheConsumerReachesTheNodeThroughItsPort)
{
    Connect(10000, 300);
    sink->SendLateNotice(Source(), 2000, 123);
    EXPECT_EQ(access->internalLatency(), 300);  // not before the node handles it
    std::string trace = Quietly([&] { Pump(); });
    EXPECT_NE(trace.find("OrvalinNode::LateNoticeReceived()\n\tincreasing latency to 12300\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(access->EventLatency(), 12300);
}

TEST_F(ConnectionTest, SetBufferGroupInEachCase)
{
    const std::string entry = "OrvalinNode::SetBufferGroup()\n";
    const media_source foreign(Source().port + 1, Source().id);

    // Null while there is none: B_OK and still none.
    EXPECT_EQ(Quietly([&] { EXPECT_EQ(access->SetBufferGroup(Source(), nullptr), B_OK); }), entry);
    EXPECT_EQ(access->bufferGroup(), nullptr);
    // Another source, even with a null group.
    EXPECT_EQ(
        Quietly([&] { EXPECT_EQ(access->SetBufferGroup(foreign, nullptr), B_MEDIA_BAD_SOURCE); }),
        entry);

    Connect(10000, 300);
    BBufferGroup* own = access->bufferGroup();
    // The group already held: nothing deleted (it is used again below).
    EXPECT_EQ(Quietly([&] { EXPECT_EQ(access->SetBufferGroup(Source(), own), B_OK); }), entry);
    EXPECT_EQ(access->bufferGroup(), own);
    BBufferGroup* handed = new BBufferGroup(2048, 5);
    EXPECT_EQ(access->SetBufferGroup(foreign, handed), B_MEDIA_BAD_SOURCE);
    EXPECT_EQ(access->bufferGroup(), own);
    BBuffer* lent = own->RequestBuffer(2048, 0);
    ASSERT_NE(lent, nullptr);
    lent->Recycle();

    // A consumer's group replaces the node's own, which is deleted.
    EXPECT_EQ(access->SetBufferGroup(Source(), handed), B_OK);
    EXPECT_EQ(access->bufferGroup(), handed);

    // Null with a group present: a fresh group from the current latencies,
    // late-notice increases included: 40300 / 5804 = 6, plus 2.
    Quietly([&] { access->LateNoticeReceived(Source(), 30000, 0); });
    EXPECT_EQ(Quietly([&] { EXPECT_EQ(access->SetBufferGroup(Source(), nullptr), B_OK); }),
              entry +
                  "OrvalinNode::AllocateBuffers\n"
                  "\tlatency = 10000usec, buffer duration = 5804usec\n"
                  "\tcreating group of 8 buffers, size = 2048\n");
    EXPECT_EQ(CountOf(access->bufferGroup()), 8);
}

TEST_F(ConnectionTest, FreshGroupBeforeAnyConnectHasOnlyTheTwoSpareBuffers)
{
    // Reserved, handed a group, then asked for one of the node's own while
    // no Connect has set a buffer duration.
    media_format format = RawFloatFormat(44100.0f, 2, 0);
    media_source source;
    char name[B_MEDIA_NAME_LENGTH];
    Quietly([&] {
        access->PrepareToConnect(Source(), sink->Destination(), &format, &source, name);
        access->SetBufferGroup(Source(), new BBufferGroup(2048, 4));
    });
    ASSERT_EQ(access->BufferDuration(), 0);
    std::string trace =
        Quietly([&] { EXPECT_EQ(access->SetBufferGroup(Source(), nullptr), B_OK); });
    EXPECT_NE(trace.find("\tcreating group of 2 buffers, size = 2048\n"), std::string::npos)
        << trace;
    EXPECT_EQ(CountOf(access->bufferGroup()), 2);
}

TEST_F(ConnectionTest, DisconnectActsOnlyOnTheOutputsOwnPair)
{
    Connect(10000, 300);
    BBufferGroup* group = access->bufferGroup();
    const media_source foreign(Source().port + 1, Source().id);
    struct Case {
        media_source source;
        media_destination destination;
    } strangers[] = {
        {foreign, sink->Destination()},
        {Source(), media_destination(sink->Destination().port, 9)},
        {Source(), media_destination::null},
    };
    for (const Case& c : strangers) {
        EXPECT_EQ(Quietly([&] { access->Disconnect(c.source, c.destination); }),
                  "OrvalinNode::Disconnect()\n");
        EXPECT_EQ(access->output().destination, sink->Destination());
        EXPECT_EQ(access->bufferGroup(), group);
    }
    BBuffer* lent = group->RequestBuffer(2048, 0);
    ASSERT_NE(lent, nullptr);
    lent->Recycle();

    access->framesSent() = 77;
    EXPECT_EQ(Quietly([&] { access->Disconnect(Source(), sink->Destination()); }),
              "OrvalinNode::Disconnect()\n");
    EXPECT_EQ(access->output().destination, media_destination::null);
    EXPECT_TRUE(access->output().format == access->preferredFormat());
    EXPECT_EQ(access->bufferGroup(), nullptr);
    // Everything else keeps its value.
    EXPECT_EQ(access->downstreamLatency(), 10000);
    EXPECT_EQ(access->internalLatency(), 300);
    EXPECT_EQ(access->EventLatency(), 10300);
    EXPECT_EQ(access->BufferDuration(), 5804);
    EXPECT_EQ(access->framesSent(), 77u);
}

TEST_F(ConnectionTest, ReconnectionMeasuresAgainWhileThePhaseContinues)
{
    Connect(10000, 300);
    Quietly([&] { access->LateNoticeReceived(Source(), 2000, 0); });
    ASSERT_EQ(access->internalLatency(), 2300);
    Quietly([&] { access->Disconnect(Source(), sink->Destination()); });

    Connect(20000, 500);
    EXPECT_EQ(access->internalLatency(), 500);
    EXPECT_EQ(access->EventLatency(), 20500);
    // Two timing passes from phase 0: worked example 2's end phase.
    EXPECT_NEAR(access->phase(), 239.0 / 22.0, 1e-9);
}

TEST_F(ConnectionTest, EnableOutputStoresTheFlag)
{
    for (bool enabled : {false, true}) {
        EXPECT_EQ(Quietly([&] { access->EnableOutput(media_source(), enabled); }),
                  "OrvalinNode::EnableOutput()\n");
        EXPECT_EQ(access->outputEnabled(), enabled);
    }
}

// Mend: a connection without memory is refused like a refused one, and
// the node has no group to trip over afterwards. Each of Connect's nothrow
// allocations fails in turn: first the timing pass's block, then the group
// and what the group allocates for its buffers, until one past the last,
// where the connection goes through.
TEST_F(ConnectionTest, ConnectWithoutMemoryReleasesTheReservation)
{
    const std::string head = "OrvalinNode::Connect()\n\tdownstream latency = 10000usec\n";
    const std::string outOfMemory = "\tconnection failed: out of memory\n";
    const std::string groupTail = "\tbuffer-filling took 300 usec on this machine\n"
                                  "\tbufferlength: 2048\n"
                                  "\tframesPerBuffer: 256\n"
                                  "OrvalinNode::AllocateBuffers\n"
                                  "\tlatency = 10000usec, buffer duration = 5804usec\n"
                                  "\tcreating group of 3 buffers, size = 2048\n";
    int64_t failing = 0;
    for (;; failing++) {
        ASSERT_LT(failing, 64) << "Connect never went through";
        SCOPED_TRACE(failing == 0 ? "the timing block" : "allocation " + std::to_string(failing));
        bool failed = false;
        std::string trace =
            Connect(10000, 300, RawFloatFormat(44100.0f, 2, 2048), B_OK, failing, &failed);
        if (!failed) {
            EXPECT_EQ(trace, head + groupTail);
            break;
        }
        EXPECT_EQ(trace, head + (failing == 0 ? "" : groupTail) + outOfMemory);
        EXPECT_EQ(access->output().destination, media_destination::null);
        EXPECT_TRUE(access->output().format == access->preferredFormat());
        EXPECT_EQ(access->bufferGroup(), nullptr);

        // Started anyway, the node sends nothing and stops its schedule.
        Quietly([&] {
            access->Start(clock.Now());
            Pump();
            clock.Advance(100000);
            Pump();
        });
        sink->Pump();
        EXPECT_TRUE(sink->received.empty());
        Quietly([&] {
            access->Stop(clock.Now());
            Pump();
        });
    }
    // The block, the group object, and at least one allocation inside it.
    EXPECT_GE(failing, 3);
    EXPECT_EQ(CountOf(access->bufferGroup()), 3);

    // SetBufferGroup asked for a fresh group says when it could not make one,
    // whichever of the group's allocations fails.
    for (int64_t skip = 0; skip < failing - 1; skip++) {
        SCOPED_TRACE("allocation " + std::to_string(skip) + " of the fresh group");
        Quietly([&] {
            ASSERT_EQ(access->SetBufferGroup(Source(), new BBufferGroup(2048, 2)), B_OK);
            FailingAllocation fail(skip);
            EXPECT_EQ(access->SetBufferGroup(Source(), nullptr), B_NO_MEMORY);
            EXPECT_TRUE(fail.Happened());
        });
        EXPECT_EQ(access->bufferGroup(), nullptr);
    }
}

// Mend: a format handed to Connect without going through PrepareToConnect
// cannot make it divide by zero or synthesise without end.
TEST_F(ConnectionTest, ConnectRefusesAFormatItCannotWorkWith)
{
    for (media_format bad : {RawFloatFormat(44100.0f, 0, 2048), RawFloatFormat(0.0f, 2, 2048),
                             RawFloatFormat(44100.0f, 2, 4)}) {
        access->output().destination = sink->Destination();
        TraceCapture trace;
        access->Connect(B_OK, Source(), sink->Destination(), bad, ioName);
        EXPECT_EQ(trace.Take(), "OrvalinNode::Connect()\n\tbad raw-audio format\n");
        EXPECT_EQ(access->output().destination, media_destination::null);
        EXPECT_EQ(access->bufferGroup(), nullptr);
    }
}

TEST(ByteOrder, SwapFloatBytesReversesEachFloatAndTwiceIsIdentity)
{
    float data[3] = {0.1f, -0.1f, 1.0f};
    SwapFloatBytes(data, 2);
    uint32 words[3];
    std::memcpy(words, data, sizeof(words));
    EXPECT_EQ(words[0], 0xcdcccc3du);  // 0.1f is 0x3dcccccd
    EXPECT_EQ(words[1], 0xcdccccbdu);
    EXPECT_EQ(data[2], 1.0f);  // beyond the count: untouched
    SwapFloatBytes(data, 2);
    EXPECT_EQ(data[0], 0.1f);
    EXPECT_EQ(data[1], -0.1f);
}

// Through the platform's connection sequence, started, one buffer: the
// timing pass of Connect filled worked example 1, so the first buffer sent
// is worked example 2 of the synthesis.
class StreamTest : public ConnectionTest {
protected:
    // The runs of equal frames in `samples`: +n for high, -n for low.
    static std::vector<int> Runs(const std::vector<float>& samples, float gain)
    {
        std::vector<int> runs;
        for (size_t i = 0; i + 1 < samples.size(); i += 2) {
            int sign = samples[i] == gain ? 1 : samples[i] == -gain ? -1 : 0;
            if (sign == 0 || samples[i] != samples[i + 1]) {
                ADD_FAILURE() << "frame " << i / 2 << " is " << samples[i] << ", "
                              << samples[i + 1];
                return runs;
            }
            if (!runs.empty() && (runs.back() > 0) == (sign > 0))
                runs.back() += sign;
            else
                runs.push_back(sign);
        }
        return runs;
    }

    // Connects through platform::Connect, starts at the current time and
    // hands over the first buffer.
    void StreamOne(uint32 byteOrder)
    {
        sink->latency = 10000;
        sink->acceptByteOrder = byteOrder;
        const media_format requested = RawFloatFormat(44100.0f, 2, 0);
        media_output out;
        media_input in;
        std::string error;
        {
            TraceCapture quiet;
            ASSERT_EQ(platform::Connect(node->Node(), sink->Node(), requested, &out, &in,
                                        {.error = &error}),
                      B_OK)
                << error;
        }
        EXPECT_EQ(out.destination, sink->Destination());
        EXPECT_EQ(in.source, Source());
        EXPECT_EQ(out.format.u.raw_audio.buffer_size, 2048u);
        EXPECT_EQ(out.format.u.raw_audio.byte_order, byteOrder);
        EXPECT_STREQ(out.name, "OrvalinNode");
        TraceCapture quiet;
        start = clock.Now();
        ASSERT_EQ(platform::StartNode(node->Node(), start), B_OK);
        Pump();
        Pump();
        sink->Pump();
    }

    bigtime_t start = 0;
};

TEST_F(StreamTest, FirstBufferIsWorkedExampleTwoStampedWithTheStartTime)
{
    StreamOne(B_MEDIA_LITTLE_ENDIAN);
    ASSERT_FALSE(sink->received.empty());
    const FakeConsumer::Received& first = sink->received.front();
    EXPECT_EQ(first.header.start_time, start);
    EXPECT_EQ(first.header.size_used, 2048u);
    ASSERT_EQ(first.samples.size(), 512u);
    EXPECT_EQ(Runs(first.samples, 0.1f), (std::vector<int>{-45, 50, -50, 51, -50, 10}));
}

// Mend: a connection agreed in the other byte order gets its samples in
// that order.
TEST_F(StreamTest, ConnectionInTheOtherByteOrderGetsSwappedSamples)
{
    const uint32 other =
        B_MEDIA_HOST_ENDIAN == B_MEDIA_LITTLE_ENDIAN ? B_MEDIA_BIG_ENDIAN : B_MEDIA_LITTLE_ENDIAN;
    StreamOne(other);
    ASSERT_FALSE(sink->received.empty());
    std::vector<float> samples = sink->received.front().samples;
    SwapFloatBytes(samples.data(), samples.size());
    EXPECT_EQ(Runs(samples, 0.1f), (std::vector<int>{-45, 50, -50, 51, -50, 10}));
}

}  // namespace
