// The platform's connection sequence between a producer and a consumer of
// this process, the requests around it, buffers handed over and late
// notices sent back. Both nodes are stepped, so every request is handled on
// the test's thread.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/BufferConsumer.h"
#include "kit/BufferGroup.h"
#include "kit/BufferProducer.h"
#include "kit/MediaEventLooper.h"
#include "linux/Clock.h"
#include "linux/Connection.h"
#include "linux/ConnectionProtocol.h"
#include "linux/NodeRegistry.h"
#include "linux/Port.h"

namespace {

using Log = std::vector<std::string>;

// The connection tests pass 0 as the size, so the 1024 they see later can only come from the
// producer's FormatProposal. The byte order is not set here; the consumer fills it in.
media_format RawAudio(uint32 size)
{
    media_format f;
    f.type = B_MEDIA_RAW_AUDIO;
    f.u.raw_audio.frame_rate = 48000.0f;
    f.u.raw_audio.channel_count = 2;
    f.u.raw_audio.format = media_raw_audio_format::B_AUDIO_FLOAT;
    f.u.raw_audio.buffer_size = size;
    return f;
}

// A producer of one output that writes each hook it sees to the log.
class Producer : public BBufferProducer, public BMediaEventLooper {
public:
    explicit Producer(Log* logTo)
        : BMediaNode("Producer"), BBufferProducer(B_MEDIA_RAW_AUDIO), log(logTo)
    {
        platform::NodeRegistry::Register(this, {.stepped = true});
        output.node = Node();
        // The port and the id together name the output. The id 7 differs from the consumer's 3, so
        // a mix-up of the two ends would show in the comparisons.
        output.source = media_source(ControlPort(), 7);
    }
    // Quit() is called in the most derived destructor, while the hooks and members of this class
    // still exist.
    ~Producer() override { Quit(); }

    media_output output;
    Log* log;
    // What the two hooks return. A test sets one to an error to make the sequence stop at that
    // step.
    status_t proposalStatus = B_OK, prepareStatus = B_OK;
    bool giveUpInConnect = false;
    status_t connectVerdict = 1;
    std::vector<bigtime_t> lateNotices;
    // SetBufferGroup deletes the group it replaces, but the destructor does not delete the last
    // one, so a test that hands over a group must delete it at the end.
    BBufferGroup* group = nullptr;
    bool enabled = true;

    // Makes SendBuffer callable from a test, outside the node.
    status_t Send(BBuffer* buffer, const media_destination& to) { return SendBuffer(buffer, to); }
    status_t Latency(const media_destination& to, bigtime_t* latency)
    {
        media_node_id timeSource;
        return FindLatencyFor(to, latency, &timeSource);
    }
    // Handles the messages waiting at the node's port on the calling thread. What was queued for
    // the node, such as a late notice, has no effect until this runs.
    int32 Pump() { return DispatchPending(); }

    BMediaAddOn* AddOn(int32*) const override { return nullptr; }
    status_t FormatSuggestionRequested(media_type, int32, media_format*) override
    {
        return B_ERROR;
    }
    // The size is narrowed before the status is returned, so a refused proposal leaves the same
    // log entry as an accepted one.
    status_t FormatProposal(const media_source&, media_format* format) override
    {
        log->push_back("FormatProposal");
        format->u.raw_audio.buffer_size = 1024;  // the producer narrows it
        return proposalStatus;
    }
    status_t FormatChangeRequested(const media_source&, const media_destination&, media_format*,
                                   int32*) override
    {
        return B_ERROR;
    }
    // The cookie counts the outputs handed out: 0 yields the single output, 1 ends the listing.
    // The copy includes the current destination, which is null while the output is free.
    status_t GetNextOutput(int32* cookie, media_output* out) override
    {
        if (*cookie != 0)
            return B_BAD_INDEX;
        *out = output;
        (*cookie)++;
        return B_OK;
    }
    status_t DisposeOutputCookie(int32) override { return B_OK; }
    // The producer takes the group over only when the source is its own. On B_MEDIA_BAD_SOURCE the
    // group is left untouched and still belongs to the caller.
    status_t SetBufferGroup(const media_source& source, BBufferGroup* g) override
    {
        if (source != output.source)
            return B_MEDIA_BAD_SOURCE;
        delete group;
        group = g;
        return B_OK;
    }
    status_t PrepareToConnect(const media_source&, const media_destination& where,
                              media_format* format, media_source* outSource, char* outName) override
    {
        // Logs the byte order because AcceptFormat sets it on the consumer's side: a 1 here shows
        // that the consumer's change travelled back to the producer.
        log->push_back("PrepareToConnect " + std::to_string(format->u.raw_audio.byte_order));
        if (prepareStatus != B_OK)
            return prepareStatus;
        // From here on the output is taken, before the consumer has agreed. Connect must therefore
        // clear the destination when the connection fails. A refusal returns above this line and
        // leaves the output free.
        output.destination = where;
        output.format = *format;
        *outSource = output.source;
        // A provisional name. Connect overwrites it with "connected", so a test can tell which of
        // the two names ends up in the result.
        std::strcpy(outName, "prepared");
        return B_OK;
    }
    void Connect(status_t verdict, const media_source&, const media_destination&,
                 const media_format&, char* ioName) override
    {
        log->push_back("Connect " + std::to_string(verdict));
        connectVerdict = verdict;
        // Connect returns nothing, so a producer that gives up can show it only by leaving its
        // destination null. A failed verdict releases, in the same way, what PrepareToConnect
        // reserved.
        if (verdict != B_OK || giveUpInConnect)
            output.destination = media_destination::null;
        else
            std::strcpy(ioName, "connected");
    }
    void Disconnect(const media_source&, const media_destination&) override
    {
        log->push_back("Disconnect");
        output.destination = media_destination::null;
    }
    void LateNoticeReceived(const media_source&, bigtime_t howMuch, bigtime_t) override
    {
        lateNotices.push_back(howMuch);
    }
    void EnableOutput(const media_source&, bool on, int32*) override { enabled = on; }
    status_t HandleMessage(int32 message, const void* data, size_t size) override
    {
        // The producer's own messages are tried first; whatever it does not handle goes on to the
        // general node handler.
        if (BBufferProducer::HandleMessage(message, data, size) == B_OK)
            return B_OK;
        return BMediaNode::HandleMessage(message, data, size);
    }

protected:
    void HandleEvent(const media_timed_event*, bigtime_t, bool) override {}
};

// A consumer of one input that writes each hook it sees to the log.
class Consumer : public BBufferConsumer, public BMediaEventLooper {
public:
    explicit Consumer(Log* logTo)
        : BMediaNode("Consumer"), BBufferConsumer(B_MEDIA_RAW_AUDIO), log(logTo)
    {
        platform::NodeRegistry::Register(this, {.stepped = true});
    }
    ~Consumer() override { Quit(); }

    // Built from the control port on each call. The id 3 is the one the buffer test later finds in
    // the buffer's header.
    media_destination Destination() const { return media_destination(ControlPort(), 3); }
    Log* log;
    status_t acceptStatus = B_OK, connectedStatus = B_OK;
    media_source source;
    // Received buffers are kept, not recycled, so a test can inspect them. It must recycle them
    // itself before the group counts as reclaimed.
    std::vector<BBuffer*> buffers;
    // An unusual number, so that a test can tell that an answer really came from GetLatencyFor.
    bigtime_t latency = 4321;

    // Sends a notice towards the producer, with 0 as the performance time. The producer's fake
    // records just the amount.
    void Late(const media_source& s, bigtime_t howMuch) { NotifyLateProducer(s, howMuch, 0); }
    int32 Pump() { return DispatchPending(); }

    BMediaAddOn* AddOn(int32*) const override { return nullptr; }
    status_t AcceptFormat(const media_destination&, media_format* format) override
    {
        // The size is logged before the format is changed, so the entry shows what the producer
        // proposed: 1024 instead of the 0 that was asked for.
        log->push_back("AcceptFormat " + std::to_string(format->u.raw_audio.buffer_size));
        format->u.raw_audio.byte_order = B_MEDIA_BIG_ENDIAN;  // the consumer completes it
        return acceptStatus;
    }
    // Lists one input, with the cookie working as in the producer. The reported source is null
    // while nothing is connected, which marks the input as free.
    status_t GetNextInput(int32* cookie, media_input* in) override
    {
        if (*cookie != 0)
            return B_BAD_INDEX;
        in->node = Node();
        in->source = source;
        in->destination = Destination();
        std::strcpy(in->name, "input");
        (*cookie)++;
        return B_OK;
    }
    void DisposeInputCookie(int32) override {}
    void BufferReceived(BBuffer* buffer) override { buffers.push_back(buffer); }
    void ProducerDataStatus(const media_destination&, int32, bigtime_t) override {}
    status_t GetLatencyFor(const media_destination&, bigtime_t* out, media_node_id* ts) override
    {
        *out = latency;
        *ts = TimeSource()->ID();
        return B_OK;
    }
    status_t Connected(const media_source& producer, const media_destination&,
                       const media_format& format, media_input* in) override
    {
        // Logged before the refusal, so a refused connection still shows that this step was
        // reached.
        log->push_back("Connected " + std::to_string(format.u.raw_audio.buffer_size));
        if (connectedStatus != B_OK)
            return connectedStatus;
        // The source is stored only on success. A consumer that refuses stays free without having
        // to undo anything.
        source = producer;
        in->format = format;
        std::strcpy(in->name, "input");
        return B_OK;
    }
    void Disconnected(const media_source&, const media_destination&) override
    {
        log->push_back("Disconnected");
        // Clearing the source makes the input free for the next connection.
        source = media_source::null;
    }
    status_t FormatChanged(const media_source&, const media_destination&, int32,
                           const media_format&) override
    {
        return B_ERROR;
    }
    status_t HandleMessage(int32 message, const void* data, size_t size) override
    {
        if (BBufferConsumer::HandleMessage(message, data, size) == B_OK)
            return B_OK;
        return BMediaNode::HandleMessage(message, data, size);
    }

protected:
    void HandleEvent(const media_timed_event*, bigtime_t, bool) override {}
};

class ConnectionSequenceTest : public testing::Test {
protected:
    // The order of these members matters. The clock is in place before the nodes are built and
    // goes after they are gone, and the log outlives both nodes, which hold a pointer to it.
    platform::ScopedManualClock clock{0};
    Log log;
    Producer producer{&log};
    Consumer consumer{&log};
    media_output out;
    media_input in;
    std::string error;

    // Starts from a fresh format with size 0 each time and overwrites out, in and error, so a test
    // can call it again after a failure or for a second connection.
    status_t ConnectThem()
    {
        return platform::Connect(producer.Node(), consumer.Node(), RawAudio(0), &out, &in,
                                 {.error = &error});
    }
};

TEST_F(ConnectionSequenceTest, RunsTheFiveStepsInOrderPassingTheFormatAlong)
{
    ASSERT_EQ(ConnectThem(), B_OK) << error;
    // The producer's narrowing reaches the consumer, the consumer's
    // completion reaches PrepareToConnect, and the verdict reaches Connect.
    EXPECT_EQ(log,
              (Log{"FormatProposal", "AcceptFormat 1024", "PrepareToConnect 1", "Connected 1024",
                   "Connect 0"}));
    EXPECT_TRUE(out.node == producer.Node());
    EXPECT_EQ(out.source, producer.output.source);
    EXPECT_EQ(out.destination, consumer.Destination());
    EXPECT_EQ(out.format.u.raw_audio.buffer_size, 1024u);
    EXPECT_EQ(out.format.u.raw_audio.byte_order, uint32(B_MEDIA_BIG_ENDIAN));
    EXPECT_STREQ(out.name, "connected");
    EXPECT_EQ(in.source, producer.output.source);
    EXPECT_EQ(in.destination, consumer.Destination());
    // Both ends must hold the same format: the producer's 1024 together with the consumer's byte
    // order.
    EXPECT_TRUE(in.format == out.format);
    EXPECT_STREQ(in.name, "input");

    // Neither end is free any more.
    EXPECT_EQ(ConnectThem(), B_MEDIA_ALREADY_CONNECTED);
    EXPECT_NE(error.find("no free output"), std::string::npos) << error;

    // Drops the five connection entries, so the next comparison sees the disconnection alone.
    log.clear();
    ASSERT_EQ(platform::Disconnect(out.source, out.destination), B_OK);
    // The producer, which sends the buffers, is told before the consumer.
    EXPECT_EQ(log, (Log{"Disconnect", "Disconnected"}));
    EXPECT_EQ(producer.output.destination, media_destination::null);
    EXPECT_EQ(consumer.source, media_source::null);
}

// The cases share one pair of nodes. If a refusal left the output or the input taken, the next
// case would stop before its own step and its log would not match.
TEST_F(ConnectionSequenceTest, StopsAtTheFirstRefusalAndLetsTheProducerGo)
{
    struct Case {
        const char* name;
        // Points at the status of the hook that is to refuse. It is set for one attempt and put
        // back to B_OK, so the next case gets past this step.
        status_t* refusal;
        Log log;
        const char* says;
    } cases[] = {
        {"proposal", &producer.proposalStatus, {"FormatProposal"}, "FormatProposal"},
        {"accept", &consumer.acceptStatus, {"FormatProposal", "AcceptFormat 1024"}, "AcceptFormat"},
        {"prepare",
         &producer.prepareStatus,
         {"FormatProposal", "AcceptFormat 1024", "PrepareToConnect 1"},
         "PrepareToConnect"},
        // The consumer's verdict goes to the producer's Connect, which lets go.
        {"connected",
         &consumer.connectedStatus,
         {"FormatProposal", "AcceptFormat 1024", "PrepareToConnect 1", "Connected 1024",
          "Connect " + std::to_string(B_MEDIA_BAD_FORMAT)},
         "Connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        *c.refusal = B_MEDIA_BAD_FORMAT;
        EXPECT_EQ(ConnectThem(), B_MEDIA_BAD_FORMAT);
        *c.refusal = B_OK;
        EXPECT_EQ(log, c.log);
        // The error text names the step that refused, which the status alone does not tell.
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(producer.output.destination, media_destination::null);
    }
}

TEST_F(ConnectionSequenceTest, AProducerThatGivesUpInConnectLeavesBothEndsFree)
{
    producer.giveUpInConnect = true;
    // Every hook that returns a status said B_OK, so the failure is noticed from the producer's
    // output, whose destination is null after Connect.
    EXPECT_EQ(ConnectThem(), B_ERROR);
    // The consumer had already accepted in Connected, so it has to be told that the connection is
    // gone. Otherwise it would keep its source and its input would stay taken.
    EXPECT_EQ(log.back(), "Disconnected");
    EXPECT_EQ(consumer.source, media_source::null);
    EXPECT_NE(error.find("gave the connection up"), std::string::npos) << error;
    producer.giveUpInConnect = false;
    // A second attempt succeeds only if both ends were really let go.
    EXPECT_EQ(ConnectThem(), B_OK) << error;
}

TEST_F(ConnectionSequenceTest, RequestsAroundAConnectionReachTheirHooks)
{
    ASSERT_EQ(ConnectThem(), B_OK) << error;
    EXPECT_EQ(platform::EnableOutput(out.source, false), B_OK);
    EXPECT_FALSE(producer.enabled);

    // Allocated with new because the producer takes it over.
    auto* group = new BBufferGroup(1024, 2);
    EXPECT_EQ(platform::SetBufferGroup(out.source, group), B_OK);
    EXPECT_EQ(producer.group, group);
    // This one can live on the stack: the refusal leaves it with the caller, and the scope
    // destroys it.
    BBufferGroup refused(1024, 2);
    // The port is right and only the id is wrong, so the request reaches the producer and it is
    // the hook's own check that refuses it.
    const media_source foreign(out.source.port, out.source.id + 1);
    EXPECT_EQ(platform::SetBufferGroup(foreign, &refused), B_MEDIA_BAD_SOURCE);
    EXPECT_EQ(producer.group, group);
    // The producer's destructor leaves the group alone, so it is deleted here.
    delete producer.group;

    bigtime_t latency = 0;
    EXPECT_EQ(producer.Latency(out.destination, &latency), B_OK);
    EXPECT_EQ(latency, 4321);
    // No consumer behind the destination.
    EXPECT_EQ(producer.Latency(media_destination(9999999, 0), &latency), B_BAD_PORT_ID);
}

TEST_F(ConnectionSequenceTest, BuffersAreHandedOverAndLateNoticesComeBack)
{
    ASSERT_EQ(ConnectThem(), B_OK) << error;
    BBufferGroup group(1024, 2);
    BBuffer* buffer = group.RequestBuffer(1024, 0);
    ASSERT_EQ(producer.Send(buffer, out.destination), B_OK);
    EXPECT_TRUE(consumer.buffers.empty());  // queued at its port until it runs
    consumer.Pump();
    ASSERT_EQ(consumer.buffers.size(), 1u);
    EXPECT_EQ(consumer.buffers[0], buffer);
    // Sending writes the id of the destination, here 3, into the buffer's header. A consumer with
    // several inputs can tell from it which input the buffer is for.
    EXPECT_EQ(buffer->Header()->destination, out.destination.id);
    // The consumer's fake kept the buffer, so the test gives it back. AllReclaimed() below depends
    // on this.
    buffer->Recycle();

    // Nobody behind the destination: the caller keeps the buffer.
    buffer = group.RequestBuffer(1024, 0);
    // A port that does not exist and the null destination give the same error, and in neither case
    // does the buffer change hands. One Recycle() afterwards is therefore right.
    EXPECT_EQ(producer.Send(buffer, media_destination(9999999, 0)), B_MEDIA_BAD_DESTINATION);
    EXPECT_EQ(producer.Send(buffer, media_destination::null), B_MEDIA_BAD_DESTINATION);
    buffer->Recycle();
    EXPECT_TRUE(group.AllReclaimed());

    // Both notices wait at the producer's port until Pump() and are then delivered in the order
    // they were sent.
    consumer.Late(in.source, 1500);
    consumer.Late(in.source, 2500);
    producer.Pump();
    EXPECT_EQ(producer.lateNotices, (std::vector<bigtime_t>{1500, 2500}));
}

TEST(ConnectionRequests, ANodeThatDoesNotAnswerTimesOutWithAClearMessage)
{
    // A port that nobody reads stands for a node whose thread is stuck.
    auto silent = platform::Port::Create("silent", 8);
    std::string error;
    // The port exists, so the request itself can be delivered; what fails is the wait for an
    // answer. The timeout below is in microseconds, 20 ms in all.
    const media_source source(silent->ID(), 1);
    EXPECT_EQ(platform::EnableOutput(source, true, {.timeout = 20000, .error = &error}),
              B_TIMED_OUT);
    EXPECT_NE(error.find("no answer"), std::string::npos) << error;
    EXPECT_NE(error.find("EnableOutput"), std::string::npos) << error;
    // And no node at all.
    EXPECT_EQ(platform::Disconnect(media_source(9999999, 1), media_destination(9999998, 1),
                                   {.error = &error}),
              B_BAD_PORT_ID);
}

TEST(ConnectionRequests, AMalformedRequestGetsAnErrorReplyAndTheNodeLivesOn)
{
    platform::ScopedManualClock clock(0);
    Log log;
    Consumer consumer(&log);
    auto replies = platform::Port::Create("replies", 4);
    // The reply port comes first in a request. That is why even a request with nothing after it
    // can be answered instead of leaving the sender to wait for its timeout.
    port_id replyPort = replies->ID();
    // A request cut short after its reply port.
    EXPECT_EQ(
        consumer.HandleMessage(platform::CONSUMER_ACCEPT_FORMAT, &replyPort, sizeof(replyPort)),
        B_ERROR);
    int32 code;
    platform::StatusReply reply{};
    // HandleMessage ran on this thread, so the reply is already queued and a read that does not
    // wait must find it whole.
    ASSERT_EQ(replies->TryRead(&code, &reply, sizeof(reply)), static_cast<ssize_t>(sizeof(reply)));
    EXPECT_EQ(code, platform::REPLY);
    EXPECT_EQ(reply.status, B_BAD_DATA);
    // The request was refused before AcceptFormat was called, so no hook saw a half-filled format.
    EXPECT_TRUE(log.empty());

    bigtime_t latency = 0;
    media_node_id timeSource;
    // A well-formed request afterwards still gets its answer, so the bad one did no lasting harm
    // to the node.
    EXPECT_EQ(platform::FindLatency(consumer.Destination(), &latency, &timeSource), B_OK);
    EXPECT_EQ(latency, 4321);
}

}  // namespace
