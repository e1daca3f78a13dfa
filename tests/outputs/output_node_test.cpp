// The output node, stepped on a manual clock: formats, the sink's life,
// samples written as they came, lateness, byte order and the frame limit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Formats.h"
#include "kit/Buffer.h"
#include "kit/BufferGroup.h"
#include "linux/Clock.h"
#include "linux/FollowingTimeSource.h"
#include "linux/NodeProtocol.h"
#include "linux/NodeRegistry.h"
#include "linux/Port.h"
#include "outputs/OutputNode.h"
#include "server/ServerReport.h"
#include "server/StatusLine.h"

namespace {

using platform::Error;
using platform::ErrorOr;
using platform::OutputNode;

// A sink that keeps everything, and fails when told to.
class RecordingSink final : public platform::AudioSink {
public:
    ErrorOr<void> Open(const media_raw_audio_format& format) override
    {
        if (openError.IsError())
            return openError;
        opened = format;
        opens++;
        return {};
    }
    ErrorOr<void> Write(const float* interleaved, size_t frames) override
    {
        if (writeError.IsError())
            return writeError;
        playedBefore = samples.size();
        samples.insert(samples.end(), interleaved, interleaved + frames * opened.channel_count);
        writes++;
        return {};
    }
    bigtime_t Latency() const override { return latency; }
    bool WritesAtOnce() const override { return atOnce; }
    bool Full(size_t frames) override { return full; }
    // With `playsAtOnce`, a device that starts to play each write as it
    // comes: it has played every frame before the last write.
    bool Position(bigtime_t* outRealTime, uint64* outFramesPlayed) override
    {
        if (!playsAtOnce)
            return false;
        *outRealTime = system_time();
        *outFramesPlayed = playedBefore / std::max<uint32>(opened.channel_count, 1);
        return true;
    }
    void EndOfStream() override { ends++; }
    ErrorOr<void> Flush() override
    {
        flushes++;
        return {};
    }
    ErrorOr<void> Close() override
    {
        closes++;
        return closeError;
    }
    std::string Describe() const override { return "recording"; }

    media_raw_audio_format opened;
    std::vector<float> samples;
    int opens = 0, writes = 0, ends = 0, flushes = 0, closes = 0;
    bigtime_t latency = 0;
    bool atOnce = false;
    bool full = false;  // a server that has stopped taking audio
    bool playsAtOnce = false;
    size_t playedBefore = 0;  // samples
    ErrorOr<void> openError, writeError, closeError;
};

// Chosen against the host's own order, so the conversion is exercised on little-endian and
// big-endian machines alike.
constexpr uint32 kOtherEndian =
    B_MEDIA_HOST_ENDIAN == B_MEDIA_LITTLE_ENDIAN ? B_MEDIA_BIG_ENDIAN : B_MEDIA_LITTLE_ENDIAN;

// Steps a node by hand: a test connects, sends buffers through the control port and reads the
// results from the sink, the counters and the producer's port. No test here sets the clock, so a
// buffer's start time alone decides whether it is early or late.
class OutputNodeTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::clock::Install(&clock);
        MakeNode({});
        producerPort = platform::Port::Create("producer", 16);
        producer = media_source(producerPort->ID(), 0);
    }
    // The node goes first, while the clock and the sink it was built on still exist. The clock is
    // then uninstalled, because the installed pointer would otherwise outlive the fixture that
    // owns it.
    void TearDown() override
    {
        node.reset();
        platform::clock::Install(nullptr);
    }

    // The new node is built before the assignment destroys the previous one, so for a moment both
    // refer to the same sink. Tests that want the old node gone beforehand reset it themselves.
    // Being registered as stepped, the node handles its messages when a test calls
    // DispatchPending.
    void MakeNode(const OutputNode::Request& request)
    {
        node = std::make_unique<OutputNode>(sink, request);
        ASSERT_EQ(platform::NodeRegistry::Register(node.get(), {.stepped = true}), B_OK);
    }

    // Drops the input that Connected fills in and passes on the status, for tests that need no
    // more than whether the connection was made.
    status_t Connect(const media_format& format)
    {
        media_input input;
        return node->Connected(producer, node->Destination(), format, &input);
    }

    // Sends one buffer holding `samples` through the node's port, stamped
    // for `startTime`, and has the node handle it.
    void Deliver(const std::vector<float>& samples, bigtime_t startTime)
    {
        Send(samples, startTime);
        node->DispatchPending();
    }
    // The same without the handling.
    void Send(const std::vector<float>& samples, bigtime_t startTime)
    {
        // The group has four buffers of 4096 bytes, so one send can carry at most 1024 floats, and
        // a fifth send needs an earlier buffer to have been recycled.
        BBuffer* buffer = group.RequestBuffer(samples.size() * sizeof(float), 0);
        ASSERT_NE(buffer, nullptr);
        std::memcpy(buffer->Data(), samples.data(), samples.size() * sizeof(float));
        buffer->Header()->start_time = startTime;
        // The length used, not the buffer's capacity or the connection's buffer size, tells the
        // node how many frames arrived. Four floats in stereo are two frames, however large the
        // buffer is.
        buffer->Header()->size_used = static_cast<uint32>(samples.size() * sizeof(float));
        // The message carries a pointer, not the samples. From here on it is the node that must
        // recycle the buffer, which the tests check with AllReclaimed.
        platform::BufferReceivedMessage message{buffer, node->Destination()};
        ASSERT_EQ(write_port(node->ControlPort(), platform::CONSUMER_BUFFER_RECEIVED, &message,
                             sizeof(message)),
                  B_OK);
    }

    // The late notices that reached the producer.
    std::vector<platform::LateNoticeMessage> Notices()
    {
        // Reading empties the port, so a second call returns just the notices sent since the
        // first. Messages with another code are read and dropped.
        std::vector<platform::LateNoticeMessage> notices;
        int32 code;
        platform::LateNoticeMessage notice;
        while (producerPort->TryRead(&code, &notice, sizeof(notice)) >= 0) {
            if (code == platform::PRODUCER_LATE_NOTICE)
                notices.push_back(notice);
        }
        return notices;
    }

    platform::ManualClock clock{1000000};
    // Declared before the node, so it is also destroyed after it.
    RecordingSink sink;
    BBufferGroup group{4096, 4};
    std::unique_ptr<OutputNode> node;
    std::shared_ptr<platform::Port> producerPort;
    media_source producer;
};

TEST_F(OutputNodeTest, AcceptFormatSettlesWhatTheOutputAsksForAndRefusesTheRest)
{
    // In a request, 0 leaves that field open. The expected format is compared only for accepted
    // proposals, so the refused cases leave it empty.
    struct Case {
        const char* what;
        OutputNode::Request request;
        media_format proposed;
        status_t status;
        media_raw_audio_format expected;  // when accepted
    };
    media_format wildcard;  // no type, every raw field open
    // Differs from an acceptable format in its sample type alone, so a refusal can have no other
    // cause.
    media_format shorts = RawFloatFormat(44100, 2, 2048);
    shorts.u.raw_audio.format = media_raw_audio_format::B_AUDIO_SHORT;
    media_format video;
    video.type = B_MEDIA_RAW_VIDEO;
    const Case cases[] = {
        {"open request leaves open fields open",
         {},
         wildcard,
         B_OK,
         {0, 0, media_raw_audio_format::B_AUDIO_FLOAT, B_MEDIA_HOST_ENDIAN, 0}},
        {"request fills wildcards",
         {48000, 1, 1024},
         wildcard,
         B_OK,
         {48000, 1, media_raw_audio_format::B_AUDIO_FLOAT, B_MEDIA_HOST_ENDIAN, 1024}},
        {"producer's values stand when nothing is asked",
         {},
         RawFloatFormat(22050, 2, 512, kOtherEndian),
         B_OK,
         {22050, 2, media_raw_audio_format::B_AUDIO_FLOAT, kOtherEndian, 512}},
        {"matching values",
         {44100, 2, 2048},
         RawFloatFormat(44100, 2, 2048),
         B_OK,
         {44100, 2, media_raw_audio_format::B_AUDIO_FLOAT, B_MEDIA_HOST_ENDIAN, 2048}},
        {"other rate", {48000, 0, 0}, RawFloatFormat(44100, 2, 2048), B_MEDIA_BAD_FORMAT, {}},
        {"other channels", {0, 1, 0}, RawFloatFormat(44100, 2, 2048), B_MEDIA_BAD_FORMAT, {}},
        {"other buffer size", {0, 0, 4096}, RawFloatFormat(44100, 2, 2048), B_MEDIA_BAD_FORMAT, {}},
        {"integer samples", {}, shorts, B_MEDIA_BAD_FORMAT, {}},
        {"not audio", {}, video, B_MEDIA_BAD_FORMAT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is given at construction, so each case needs its own node.
        MakeNode(c.request);
        // AcceptFormat writes the settled values into the format it is given, so it works on a
        // copy and the table stays constant.
        media_format format = c.proposed;
        EXPECT_EQ(node->AcceptFormat(node->Destination(), &format), c.status);
        if (c.status == B_OK) {
            EXPECT_EQ(format.type, B_MEDIA_RAW_AUDIO);
            EXPECT_TRUE(format.u.raw_audio == c.expected);
        }
    }
    // The port is the node's own, but the id 7 is not its destination's. The format would be
    // accepted, so the status shows that the destination is judged too.
    media_format format = RawFloatFormat(44100, 2, 2048);
    EXPECT_EQ(node->AcceptFormat(media_destination(node->ControlPort(), 7), &format),
              B_MEDIA_BAD_DESTINATION);
}

// Follows one connection from start to end: the sink opens with the connected format, a second
// connection is refused while the first stands, and after the disconnection the same node can be
// connected again.
TEST_F(OutputNodeTest, ConnectionOpensTheSinkAndDisconnectionClosesIt)
{
    sink.latency = 12345;
    media_input input;
    ASSERT_EQ(
        node->Connected(producer, node->Destination(), RawFloatFormat(48000, 2, 2048), &input),
        B_OK);
    EXPECT_EQ(sink.opens, 1);
    EXPECT_TRUE(sink.opened == RawFloatFormat(48000, 2, 2048).u.raw_audio);
    EXPECT_EQ(input.source, producer);
    EXPECT_EQ(input.destination, node->Destination());
    EXPECT_EQ(node->FrameRate(), 48000.0f);

    // Both results start at values the call must replace, so an untouched output parameter would
    // fail the checks below.
    bigtime_t latency = 0;
    media_node_id timeSource = -1;
    EXPECT_EQ(node->GetLatencyFor(node->Destination(), &latency, &timeSource), B_OK);
    // The sink's latency and the node's own time to hand a buffer on.
    EXPECT_EQ(latency, 12345 + OutputNode::kProcessingLatency);
    EXPECT_EQ(timeSource, B_SYSTEM_TIME_SOURCE_ID);
    EXPECT_EQ(Connect(RawFloatFormat(48000, 2, 2048)), B_MEDIA_ALREADY_CONNECTED);

    // Only the connected pair disconnects.
    node->Disconnected(media_source(producerPort->ID(), 9), node->Destination());
    // The source had the producer's port but id 9 instead of 0, so it is not the connected one and
    // the sink stays open.
    EXPECT_EQ(sink.closes, 0);
    node->Disconnected(producer, node->Destination());
    EXPECT_EQ(sink.flushes, 1);
    EXPECT_EQ(sink.closes, 1);
    EXPECT_FALSE(node->Failed());
    EXPECT_EQ(Connect(RawFloatFormat(48000, 2, 2048)), B_OK);
}

TEST_F(OutputNodeTest, RefusedConnectionsLeaveTheOutputFree)
{
    EXPECT_EQ(Connect(RawFloatFormat(0, 2, 2048)), B_MEDIA_BAD_FORMAT);
    EXPECT_EQ(Connect(RawFloatFormat(44100, 0, 2048)), B_MEDIA_BAD_FORMAT);
    EXPECT_EQ(sink.opens, 0);
    EXPECT_FALSE(node->Failed());

    sink.openError = Error{B_MEDIA_BAD_FORMAT, "PulseAudio cannot play that"};
    EXPECT_EQ(Connect(RawFloatFormat(44100, 2, 2048)), B_MEDIA_BAD_FORMAT);
    ASSERT_TRUE(node->Failure());
    EXPECT_EQ(node->Failure()->message, "PulseAudio cannot play that");
    sink.openError = {};
    int32 cookie = 0;
    media_input input;
    ASSERT_EQ(node->GetNextInput(&cookie, &input), B_OK);
    EXPECT_EQ(input.source, media_source::null);
}

TEST_F(OutputNodeTest, BuffersAreWrittenCountedAndRecycled)
{
    ASSERT_EQ(Connect(RawFloatFormat(44100, 2, 4096)), B_OK);
    std::vector<float> first = {0.5f, -0.5f, 0.25f, -0.25f};
    std::vector<float> second = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    // Both start times lie ahead of the clock, so neither buffer is late. In stereo, four floats
    // and six floats make 2 + 3 = 5 frames.
    Deliver(first, clock.Now() + 1000);
    Deliver(second, clock.Now() + 2000);

    std::vector<float> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(sink.samples, expected);
    OutputNode::Counters counts = node->Counts();
    EXPECT_EQ(counts.frames, 5u);
    EXPECT_EQ(counts.buffers, 2u);
    EXPECT_EQ(counts.lateBuffers, 0u);
    EXPECT_TRUE(group.AllReclaimed());
}

// A sink that writes at once has each buffer written and recycled by the
// send itself, on the sender's thread, while connected; any other waits for
// the node's own handling. Once disconnected, a buffer is only recycled.
TEST_F(OutputNodeTest, ASinkThatWritesAtOnceTakesEachBufferAsItIsSent)
{
    for (bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "writes at once" : "writes on the node's thread");
        // Replacing the sink clears its counts and samples. The node of the previous round still
        // refers to it, but has been disconnected by then.
        sink = RecordingSink{};
        sink.atOnce = atOnce;
        MakeNode({});
        EXPECT_FALSE(node->ReadsDirectly());
        ASSERT_EQ(Connect(RawFloatFormat(44100, 2, 4096)), B_OK);
        EXPECT_EQ(node->ReadsDirectly(), atOnce);

        Send({0.5f, -0.5f}, clock.Now() + 1000);
        // Checked before the node is stepped, so a write seen here can only have happened inside
        // the send.
        EXPECT_EQ(sink.writes, atOnce ? 1 : 0);
        EXPECT_EQ(group.AllReclaimed(), atOnce);
        // For a sink that writes at once there must be nothing left to do: a count of 2 below
        // would mean that the buffer was handled twice.
        node->DispatchPending();
        EXPECT_EQ(sink.writes, 1);
        EXPECT_EQ(node->Counts().buffers, 1u);
        EXPECT_TRUE(group.AllReclaimed());

        node->Disconnected(producer, node->Destination());
        EXPECT_FALSE(node->ReadsDirectly());
        Send({0.25f, -0.25f}, clock.Now() + 2000);
        node->DispatchPending();
        EXPECT_EQ(sink.writes, 1);
        EXPECT_EQ(node->Counts().buffers, 1u);
        EXPECT_TRUE(group.AllReclaimed());
    }
}

TEST_F(OutputNodeTest, OtherByteOrderIsConvertedToHostOrder)
{
    // The connection's buffer of 16 bytes holds two stereo frames, while the ten floats sent below
    // make five.
    ASSERT_EQ(Connect(RawFloatFormat(44100, 2, 16, kOtherEndian)), B_OK);
    // The sink is told the order it will really get, not the one the producer connected with.
    EXPECT_EQ(sink.opened.byte_order, B_MEDIA_HOST_ENDIAN);
    // More frames than one connection buffer, so the conversion runs in
    // pieces.
    std::vector<float> host = {0.5f, -1.0f, 0.125f, 3.0f, -0.0f, 1e-40f, 7.5f, -2.25f, 0.75f, 1.0f};
    std::vector<float> swapped(host.size());
    for (size_t i = 0; i < host.size(); i++) {
        uint32 word;
        std::memcpy(&word, &host[i], 4);
        // The swap works on an integer and the bytes are copied, because a swapped pattern need
        // not be a sensible float and arithmetic on it could change its bits.
        word = __builtin_bswap32(word);
        std::memcpy(&swapped[i], &word, 4);
    }
    Deliver(swapped, clock.Now() + 1000);
    ASSERT_EQ(sink.samples.size(), host.size());
    // Compares bits rather than values: -0.0 equals 0.0 as a float, so a lost sign would pass an
    // ordinary comparison. The very small 1e-40 likewise shows whether the tiniest values survive.
    EXPECT_EQ(std::memcmp(sink.samples.data(), host.data(), host.size() * 4), 0);
    EXPECT_EQ(node->Counts().frames, 5u);
}

// The peak of what was written since it was last taken, in either byte
// order, for the status line; nothing is metered unless asked for.
TEST_F(OutputNodeTest, PeakIsTheLargestMagnitudeWrittenSinceItWasTaken)
{
    ASSERT_EQ(Connect(RawFloatFormat(44100, 2, 4096)), B_OK);
    Deliver({0.5f, -0.5f}, clock.Now() + 1000);
    // Samples of 0.5 were written, but MeterPeak was not called, so the peak stays at 0.
    EXPECT_EQ(node->TakePeak(), 0.0f);

    // Destroys the connected node before its successor is built, so that two nodes do not share
    // the sink.
    node.reset();
    MakeNode({});
    node->MeterPeak();
    ASSERT_EQ(Connect(RawFloatFormat(44100, 2, 4096)), B_OK);
    Deliver({0.25f, -0.1f, 0.05f, 0.0f}, clock.Now() + 1000);
    Deliver({-0.5f, 0.125f}, clock.Now() + 2000);
    EXPECT_EQ(node->TakePeak(), 0.5f);  // a negative sample counts by its size
    EXPECT_EQ(node->TakePeak(), 0.0f);  // nothing since
    Deliver({0.1f, -0.1f, std::nanf(""), 0.0f}, clock.Now() + 3000);
    float peak = node->TakePeak();
    EXPECT_EQ(peak, 0.1f);  // a NaN is passed over
    // 20 × log10(0.1) is -20, and the text is padded in front to a fixed width.
    EXPECT_EQ(platform::PeakText(peak), " -20.0 dBFS");

    node.reset();
    MakeNode({});
    node->MeterPeak();
    ASSERT_EQ(Connect(RawFloatFormat(44100, 2, 16, kOtherEndian)), B_OK);
    // The largest magnitude is that of -1.5, which is beyond full scale and must come back as 1.5,
    // not clipped to 1.
    std::vector<float> samples = {0.75f, -0.125f, 0.5f, -1.5f, 0.0f, 0.25f};
    for (float& sample : samples) {
        uint32 word;
        std::memcpy(&word, &sample, 4);
        word = __builtin_bswap32(word);
        std::memcpy(&sample, &word, 4);
    }
    Deliver(samples, clock.Now() + 1000);
    EXPECT_EQ(node->TakePeak(), 1.5f);  // measured after the conversion
}

TEST_F(OutputNodeTest, BufferPastItsStartTimeIsLateAndTheProducerIsTold)
{
    ASSERT_EQ(Connect(RawFloatFormat(44100, 2, 4096)), B_OK);
    std::vector<float> frame = {0.0f, 0.0f};
    bigtime_t now = clock.Now();
    // Lateness is the clock's time minus the start time, and has to be above 0 to count. The three
    // buffers give -1, 0 and 250, so one is late, by 250 microseconds.
    Deliver(frame, now + 1);  // early
    Deliver(frame, now);  // just in time
    Deliver(frame, now - 250);  // late
    EXPECT_EQ(node->Counts().lateBuffers, 1u);
    EXPECT_EQ(node->Counts().buffers, 3u);
    EXPECT_EQ(sink.samples.size(), 6u);  // a late buffer is still played
    std::vector<platform::LateNoticeMessage> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].source, producer);
    EXPECT_EQ(notices[0].howMuch, 250);
    // The notice carries the start time the buffer was stamped with, not the time at which it was
    // handled.
    EXPECT_EQ(notices[0].performanceTime, now - 250);

    // Offline, the output waits for every buffer: nothing is late.
    platform::SetRunModeOf(node->Node(), BMediaNode::B_OFFLINE);
    // Steps the node once, so that whatever the mode change queued is handled before the next
    // buffer is sent.
    node->DispatchPending();
    Deliver(frame, now - 100000);
    EXPECT_EQ(node->Counts().lateBuffers, 1u);
    // The earlier call emptied the port, so a notice found here could only come from the offline
    // buffer.
    EXPECT_TRUE(Notices().empty());
}

TEST_F(OutputNodeTest, DurationEndsTheOutputOnTheExactFrame)
{
    node->SetDuration(0.25);  // 250 frames at 1000 frames per second
    ASSERT_EQ(Connect(RawFloatFormat(1000, 1, 400)), B_OK);
    std::vector<float> hundred(100, 0.5f);
    for (int i = 0; i < 2; i++)
        Deliver(hundred, clock.Now() + 1000);
    EXPECT_FALSE(node->Finished());
    Deliver(hundred, clock.Now() + 1000);
    EXPECT_TRUE(node->Finished());
    // The sink is told of the end at once, but waited for only at the
    // disconnection: buffers that come meanwhile go straight back.
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(sink.flushes, 0);
    Deliver(hundred, clock.Now() + 1000);
    EXPECT_EQ(sink.samples.size(), 250u);
    EXPECT_EQ(node->Counts().frames, 250u);
    EXPECT_EQ(node->Counts().buffers, 3u);
    EXPECT_TRUE(group.AllReclaimed());
    node->Disconnected(producer, node->Destination());
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(sink.flushes, 1);
}

TEST_F(OutputNodeTest, SinkFailureStopsWritingAndIsReported)
{
    ASSERT_EQ(Connect(RawFloatFormat(44100, 2, 4096)), B_OK);
    std::vector<float> frame = {0.5f, 0.5f};
    Deliver(frame, clock.Now() + 1000);
    sink.writeError = Error{B_IO_ERROR, "cannot write x.wav: No space left on device"};
    Deliver(frame, clock.Now() + 1000);
    sink.writeError = {};
    Deliver(frame, clock.Now() + 1000);

    ASSERT_TRUE(node->Failed());
    EXPECT_EQ(node->Failure()->message, "cannot write x.wav: No space left on device");
    EXPECT_EQ(node->Counts().frames, 1u);
    EXPECT_EQ(sink.writes, 1);
    EXPECT_TRUE(group.AllReclaimed());
}

// Buffers that never came show as gaps in their successors' start times,
// on the producer's schedule (start + trunc(n / rate × 10^6)): each gap is
// counted once with its exact frames, overlaps and repeats are no loss, and
// the duration counts the missing frames too.
TEST_F(OutputNodeTest, MissingBuffersAreCountedFromTheStartTimes)
{
    struct Case {
        const char* what;
        float rate;
        uint32 framesPerBuffer;
        std::vector<uint64> buffers;  // the producer's buffer numbers that arrive
        uint64 gaps;
        uint64 missingFrames;
    };
    // The expected loss is the number of absent buffers times their length. With buffers 0, 2, 3
    // and 6 of 256 frames, buffer 1 is one gap and buffers 4 and 5 are another, which makes 3 ×
    // 256 = 768 frames in 2 gaps.
    const Case cases[] = {
        {"none missing", 44100, 256, {0, 1, 2, 3, 4}, 0, 0},
        {"one missing", 44100, 256, {0, 1, 3, 4}, 1, 256},
        {"two runs missing", 44100, 256, {0, 2, 3, 6}, 2, 768},
        {"repeat and overlap lose nothing", 44100, 256, {0, 1, 1, 2}, 0, 0},
        {"a frame shorter than a microsecond", 1000000, 3, {0, 1, 5, 6}, 1, 9},
        {"a rate whose times truncate", 48000, 7, {0, 1, 2, 4, 9}, 2, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.samples.clear();
        MakeNode({});
        ASSERT_EQ(Connect(RawFloatFormat(c.rate, 1, c.framesPerBuffer * 4)), B_OK);
        // Fixed once for the whole case, since the gaps are found from the distances between start
        // times.
        bigtime_t start = clock.Now() + 1000;
        for (uint64 n : c.buffers) {
            // Worked out from the buffer's number each time, so the truncation does not add up. At
            // 48000 with 7 frames, buffer 1 starts at 145.83, cut to 145, and buffer 2 at 291.67,
            // cut to 291, not at 2 × 145 = 290. The node must not take such uneven steps for lost
            // frames.
            double offset = static_cast<double>(n * c.framesPerBuffer) / c.rate * 1000000.0;
            Deliver(std::vector<float>(c.framesPerBuffer, 0.5f),
                    start + static_cast<bigtime_t>(offset));
        }
        OutputNode::Counters counts = node->Counts();
        EXPECT_EQ(counts.gaps, c.gaps);
        EXPECT_EQ(counts.missingFrames, c.missingFrames);
        // Missing frames are counted apart, and no silence is added to this count in their place.
        EXPECT_EQ(counts.frames, c.buffers.size() * c.framesPerBuffer);
        EXPECT_EQ(counts.NothingLost(), c.gaps == 0);
    }

    // Two seconds at 1,000 frames per second, buffer 5 missing: the run
    // ends on the 2,000th frame of the stream, 100 of which never came.
    MakeNode({});
    sink.samples.clear();
    node->SetDuration(2.0);
    ASSERT_EQ(Connect(RawFloatFormat(1000, 1, 400)), B_OK);
    // The limit of 30 ends the loop even if the node does not finish. It should finish with buffer
    // 19, whose last frame is the 2,000th: 19 buffers arrived with 1,900 frames, and the one left
    // out accounts for 100.
    for (int n = 0; n < 30 && !node->Finished(); n++) {
        if (n != 5)
            Deliver(std::vector<float>(100, 0.5f), clock.Now() + 1000 + n * 100000);
    }
    EXPECT_TRUE(node->Finished());
    EXPECT_EQ(node->Counts().frames, 1900u);
    EXPECT_EQ(node->Counts().missingFrames, 100u);
}

// Buffers sent while the sink's server takes no audio are dropped instead
// of written (a write would keep their producer waiting on its thread):
// recycled at once, and the first written after them counts them as a gap.
TEST_F(OutputNodeTest, BuffersForAFullSinkAreDroppedAndCountedAsAGap)
{
    sink.atOnce = true;
    MakeNode({});
    ASSERT_EQ(Connect(RawFloatFormat(1000, 1, 400)), B_OK);
    bigtime_t start = clock.Now() + 1000;
    for (int n = 0; n < 6; n++) {
        sink.full = n == 2 || n == 3;
        Send(std::vector<float>(100, static_cast<float>(n)), start + n * 100000);
        EXPECT_TRUE(group.AllReclaimed());
    }
    EXPECT_EQ(sink.writes, 4);
    EXPECT_EQ(sink.samples.size(), 400u);
    EXPECT_EQ(sink.samples[200], 4.0f);
    OutputNode::Counters counts = node->Counts();
    EXPECT_EQ(counts.frames, 400u);
    EXPECT_EQ(counts.gaps, 1u);
    EXPECT_EQ(counts.missingFrames, 200u);
}

// The clock that follows the device takes a gap in the stream for time the
// device has played: after the gap it keeps its pace, where it would slow
// down to meet a device that seemed behind by the gap.
TEST_F(OutputNodeTest, TheFollowedClockKeepsItsPaceOverAGap)
{
    platform::FollowingTimeSource followed(0x7ffe0001);
    node->SetClock(&followed);
    sink.playsAtOnce = true;
    ASSERT_EQ(Connect(RawFloatFormat(1000, 1, 400)), B_OK);
    const bigtime_t start = clock.Now();
    // 100-frame buffers, each at its time; the 11th to the 15th never come.
    for (int n = 0; n < 30; n++) {
        clock.Set(start + n * 100000);
        if (n < 10 || n >= 15)
            Deliver(std::vector<float>(100, 0.5f), start + n * 100000);
    }
    EXPECT_EQ(node->Counts().missingFrames, 500u);
    EXPECT_NEAR(followed.Rate(), 1.0, 0.01);
    EXPECT_NEAR(static_cast<double>(followed.Now() - clock.Now()), 0.0, 5000.0);
}

// The last line of a run says what was lost, by cause, and "nothing lost"
// only when nothing was.
TEST(SummaryLine, SaysWhatWasLostByCause)
{
    struct Case {
        const char* what;
        OutputNode::Counters counts;
        const char* line;
    };
    auto counts = [](uint64 late, uint64 gaps, uint64 missing, uint64 underruns, uint64 silent) {
        OutputNode::Counters c;
        c.frames = 88200;
        c.buffers = 345;
        c.lateBuffers = late;
        c.gaps = gaps;
        c.missingFrames = missing;
        c.sink = {underruns, silent};
        return c;
    };
    const Case cases[] = {
        {"clean", counts(0, 0, 0, 0, 0),
         "media_server: 88200 frames in 345 buffers, 0 late, nothing lost, to pulse"},
        {"late but whole", counts(3, 0, 0, 0, 0),
         "media_server: 88200 frames in 345 buffers, 3 late, nothing lost, to pulse"},
        {"gaps in the stream", counts(18, 772, 131664, 0, 0),
         "media_server: 88200 frames in 345 buffers, 18 late, lost 131664 frames in 772 gaps in "
         "the stream, to pulse"},
        // Written and lost make up the stream; an underrun's silence delays
        // what follows it and loses none of it.
        {"underruns of known length", counts(0, 1, 256, 2, 470),
         "media_server: 88200 frames in 345 buffers, 0 late, lost 256 frames in 1 gap in the "
         "stream, 2 underruns of the audio server (470 frames of silence), to pulse"},
        {"underruns of unknown length", counts(0, 0, 0, 1, 0),
         "media_server: 88200 frames in 345 buffers, 0 late, lost 0 frames in 0 gaps in the "
         "stream, 1 underrun of the audio server (silence of unreported length), to pulse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::SummaryLine(c.counts, "pulse"), c.line);
    }
}

}  // namespace
