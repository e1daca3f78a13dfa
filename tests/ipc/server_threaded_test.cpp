// The server on a private socket with real clients: round trips, broadcasts,
// and the faults of one client (malformed messages, a broken stream, death
// mid-message, another user) that must leave the others served.
//
// Waits are bounded by generous timeouts that only a failure reaches; no
// result depends on how fast the machine is.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "FrameBytes.h"
#include "KilledClient.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "ipc/ConnectionToServer.h"
#include "ipc/Server.h"

namespace {

using namespace platform::ipc;
using ipc_test::FrameBytes;
using ipc_test::TypeNumber;
using platform::Error;
using platform::ErrorOr;

// Ten seconds; divided by 1000 where poll() wants milliseconds.
constexpr bigtime_t kGuard = 10'000'000;  // microseconds; reached only on failure
constexpr media_node_id kNode = 7;

// A media server with one node, 7, that records what it was asked.
class FakeHandler : public RequestHandler {
public:
    // The one record behind both ListNodes() and GetNode(), which tests also use as the expected
    // value.
    NodeInfo Node() const
    {
        return {{kNode, 21, B_BUFFER_PRODUCER | B_CONTROLLABLE}, "Orvalin", "/img/orvalin"};
    }

    ErrorOr<std::vector<NodeInfo>> ListNodes(ClientID) override { return std::vector{Node()}; }
    ErrorOr<NodeInfo> GetNode(ClientID, media_node_id node) override
    {
        if (node != kNode)
            return Error{B_MEDIA_BAD_NODE, status_text(B_MEDIA_BAD_NODE)};
        return Node();
    }
    ErrorOr<std::vector<uint8>> GetParameterWeb(ClientID, media_node_id node) override
    {
        if (node != kNode)
            return Error{B_MEDIA_BAD_NODE, status_text(B_MEDIA_BAD_NODE)};
        // The zero in the middle shows that the web travels by length and is not cut like a C
        // string.
        return std::vector<uint8>{'w', 'e', 'b', 0, 1};
    }
    // Answered at once, or kept for the test to answer once it holds them.
    void GetParameterValue(ClientID, const GetParameterValueRequest& request,
                           Answer<ParameterValueReply> answer) override
    {
        float gain = 0.1f;
        ParameterValueReply reply{request.parameter, 0, ValueBytes::From(&gain, 4)};
        std::unique_lock guard(fLock);
        // When not holding, the lock is released before the answer is given, so the callback runs
        // without fLock.
        if (!fHolding) {
            guard.unlock();
            answer(reply);
            return;
        }
        // The answer and the reply are captured by copy, because the closure runs after this call
        // has returned and the request reference may be gone.
        fHeld.push_back([answer, reply] { answer(reply); });
        // Counts held requests only and never goes down when one is answered, so tests can wait
        // for a running total.
        fAsked++;
        fChanged.notify_all();
    }
    void SetParameterValue(ClientID, const SetParameterValueRequest& request,
                           Answer<SetParameterValueReply> answer) override
    {
        {
            // Recorded before the node is checked, so a refused request shows up in Sets() as
            // well. The inner scope drops the lock before answering.
            std::lock_guard guard(fLock);
            fSets.push_back(request);
        }
        if (request.node != kNode)
            answer(Error{B_MEDIA_BAD_NODE, status_text(B_MEDIA_BAD_NODE)});
        else
            answer(SetParameterValueReply{request.parameter, request.when, kNodeNow});
    }
    status_t WatchNode(ClientID, media_node_id node) override
    {
        return node == kNode ? B_OK : B_MEDIA_BAD_NODE;
    }
    status_t UnwatchNode(ClientID, media_node_id) override { return B_OK; }
    ErrorOr<ControlPanelReply> StartControlPanel(ClientID,
                                                 const StartControlPanelRequest& request) override
    {
        if (request.node != kNode)
            return Error{B_MEDIA_BAD_NODE, "no such node"};
        return ControlPanelReply{1, 100, ControlPanelState::kStarting, ""};
    }
    status_t ReleaseNode(ClientID, media_node_id) override { return B_OK; }

    // No notification here, since tests read this count directly and nothing waits for it to
    // change.
    void ClientConnected(ClientID, const ClientCredentials&) override
    {
        std::lock_guard guard(fLock);
        fConnected++;
    }
    void ClientDisconnected(ClientID) override
    {
        std::lock_guard guard(fLock);
        fDisconnected++;
        fChanged.notify_all();
    }

    // Waits until `count` clients have gone; false when the guard ran out.
    bool WaitForDisconnects(int count)
    {
        // The total covers the whole test, including servers replaced by StartServer(), as the
        // handler outlives them. The predicate is checked before sleeping, so a disconnect that
        // came earlier is not missed.
        std::unique_lock guard(fLock);
        return fChanged.wait_for(guard, std::chrono::microseconds(kGuard),
                                 [&] { return fDisconnected >= count; });
    }
    int Connected()
    {
        std::lock_guard guard(fLock);
        return fConnected;
    }
    std::vector<SetParameterValueRequest> Sets()
    {
        // Returns a copy, so the caller can inspect it without the lock while the server goes on
        // recording.
        std::lock_guard guard(fLock);
        return fSets;
    }

    // From now on value requests wait until the test answers them.
    void Hold()
    {
        // There is no way back to immediate answers; after this, each value request needs an
        // AnswerOne().
        std::lock_guard guard(fLock);
        fHolding = true;
    }
    // Waits until `count` value requests have been held in all; false when
    // the guard ran out.
    bool WaitForAsked(int count)
    {
        std::unique_lock guard(fLock);
        return fChanged.wait_for(guard, std::chrono::microseconds(kGuard),
                                 [&] { return fAsked >= count; });
    }
    int Asked()
    {
        std::lock_guard guard(fLock);
        return fAsked;
    }
    // Answers the oldest held request; false when none is held.
    bool AnswerOne()
    {
        // The closure is moved out under the lock but run after it is released. An answer makes
        // room for another request, and handling that request takes fLock again.
        std::function<void()> next;
        {
            std::lock_guard guard(fLock);
            if (fHeld.empty())
                return false;
            next = std::move(fHeld.front());
            fHeld.erase(fHeld.begin());
        }
        next();
        return true;
    }

    // The time the node reports in its replies to set requests, apart from the time the client
    // asked for.
    static constexpr bigtime_t kNodeNow = 1000;

private:
    bool fHolding = false;
    int fAsked = 0;
    // Oldest first: new requests go to the back and AnswerOne() takes from the front.
    std::vector<std::function<void()>> fHeld;
    // Guards the fields that change. The server calls the handler while a test thread is blocked
    // in a client call or a wait, so the two sides run on different threads.
    std::mutex fLock;
    std::condition_variable fChanged;
    int fConnected = 0;
    int fDisconnected = 0;
    std::vector<SetParameterValueRequest> fSets;
};

// A client that speaks raw bytes, for what a well-behaved client never sends.
class RawClient {
public:
    // A failed connection is recorded as a test failure, but the object still exists, with fSocket
    // left at its default.
    explicit RawClient(const std::string& path)
    {
        auto fd = ConnectUnix(path);
        EXPECT_FALSE(fd.IsError()) << fd.GetError().message;
        if (fd)
            fSocket = FileDescriptor(fd.Value());
    }

    void Send(const std::vector<uint8>& bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the whole test program. The bytes must all be taken by one call.
        ASSERT_EQ(send(fSocket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  ssize_t(bytes.size()));
    }

    // The next frame from the server; kNeedMore when the server closed first.
    Decoded NextFrame()
    {
        for (;;) {
            // Decodes before reading, because one recv() may have brought several frames. With
            // three replies in one chunk, the second and third calls are answered from fInput
            // without touching the socket.
            Decoded decoded = DecodeFrame(fInput);
            if (decoded.status != DecodeStatus::kNeedMore) {
                // Only the decoded frame is removed; bytes of the next one stay for the next call.
                fInput.erase(fInput.begin(), fInput.begin() + decoded.consumed);
                return decoded;
            }
            if (!ReadSome())
                return decoded;
        }
    }

    // True when the server closed the connection, with nothing more to read.
    bool ClosedByServer() { return fInput.empty() && !ReadSome(); }

private:
    // Appends one chunk of at most 4096 bytes, which may end in the middle of a frame. False when
    // nothing arrives in time, on an error, or at the end of the stream.
    bool ReadSome()
    {
        pollfd entry{fSocket.Get(), POLLIN, 0};
        if (poll(&entry, 1, kGuard / 1000) <= 0)
            return false;
        uint8 chunk[4096];
        ssize_t got = recv(fSocket.Get(), chunk, sizeof(chunk), 0);
        if (got <= 0)
            return false;
        fInput.insert(fInput.end(), chunk, chunk + got);
        return true;
    }

    FileDescriptor fSocket;
    std::vector<uint8> fInput;
};

// Runs a server on a socket in a temporary directory, with FakeHandler behind it. Member order
// matters: fServer is declared last and so destroyed first, before the handler it was started with
// and the directory holding its socket.
class ServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        fDir = fTemp.Path().string();
        fPath = fTemp / "media.sock";
        StartServer({});
    }
    void TearDown() override { fServer.reset(); }

    void StartServer(const ServerOptions& options)
    {
        // The old server has to go first, since starting a second one on a path with a live server
        // fails with B_NAME_IN_USE. Clients of the old server must connect again.
        fServer.reset();
        auto server = Server::Start(fPath, fHandler, options);
        ASSERT_FALSE(server.IsError()) << server.GetError().message;
        fServer = server.ReleaseValue();
    }

    // Returns null after a failure, so callers assert the result before using it. A connection
    // here does not mean the server accepted the client: a refusal shows only at the first
    // request.
    std::unique_ptr<ConnectionToServer> Connect()
    {
        auto connection = ConnectionToServer::Connect(fPath);
        EXPECT_FALSE(connection.IsError()) << connection.GetError().message;
        return connection ? connection.ReleaseValue() : nullptr;
    }

    // A client still gets its answers.
    void ExpectServed(ConnectionToServer& client)
    {
        auto node = client.GetNode(kNode);
        ASSERT_FALSE(node.IsError()) << node.GetError().message;
        EXPECT_EQ(node.Value().name, "Orvalin");
    }

    TempDir fTemp{"ipc_server"};
    std::string fDir;
    std::string fPath;
    FakeHandler fHandler;
    std::unique_ptr<Server> fServer;
};

TEST_F(ServerTest, AnswersEveryRequest)
{
    auto client = Connect();
    ASSERT_TRUE(client);

    auto nodes = client->ListNodes();
    ASSERT_FALSE(nodes.IsError());
    EXPECT_EQ(nodes.Value(), std::vector{fHandler.Node()});
    EXPECT_EQ(client->GetNode(kNode).Value(), fHandler.Node());

    // Node 42 is unknown to the handler. Both its error code and its text must cross the socket
    // unchanged.
    auto missing = client->GetNode(42);
    ASSERT_TRUE(missing.IsError());
    EXPECT_EQ(missing.GetError().code, B_MEDIA_BAD_NODE);
    EXPECT_EQ(missing.GetError().message, "Bad media node");

    EXPECT_EQ(client->GetParameterWeb(kNode).Value(), (std::vector<uint8>{'w', 'e', 'b', 0, 1}));
    auto value = client->GetParameterValue(kNode, 1);
    ASSERT_FALSE(value.IsError());
    float gain = 0.1f;
    EXPECT_EQ(value.Value(), (ParameterValueReply{1, 0, ValueBytes::From(&gain, 4)}));

    float half = 0.5f;
    // The requested time, 2000, comes back beside the node's own time, 1000, so a mix-up of the
    // two would show. The final true must reach the handler as the request's last field.
    auto queued = client->SetParameterValue(kNode, 1, 2000, &half, 4, true);
    ASSERT_FALSE(queued.IsError()) << queued.GetError().message;
    EXPECT_EQ(queued.Value(), (SetParameterValueReply{1, 2000, FakeHandler::kNodeNow}));
    auto refused = client->SetParameterValue(42, 1, 2000, &half, 4);
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(refused.GetError().code, B_MEDIA_BAD_NODE);
    // Two, because the handler recorded the refused request for node 42 as well.
    ASSERT_EQ(fHandler.Sets().size(), 2u);
    EXPECT_EQ(fHandler.Sets()[0],
              (SetParameterValueRequest{kNode, 1, 2000, ValueBytes::From(&half, 4), true}));

    EXPECT_EQ(client->StartControlPanel(kNode), B_OK);
    EXPECT_EQ(client->StartControlPanel(42), B_MEDIA_BAD_NODE);
    EXPECT_EQ(client->ReleaseNode(kNode), B_OK);
}

TEST_F(ServerTest, BroadcastsReachOnlyTheClientsWatchingTheNode)
{
    auto watcher = Connect();
    auto other = Connect();
    ASSERT_TRUE(watcher && other);
    ASSERT_EQ(watcher->WatchNode(kNode), B_OK);
    EXPECT_EQ(watcher->WatchNode(42), B_MEDIA_BAD_NODE);

    float gain = 0.25f;
    ParameterBroadcast broadcast{kNode, 1, 5000, ValueBytes::From(&gain, 4)};
    // From another thread, as a node's control thread sends them.
    std::thread([&] {
        // Nobody watches node 8, and that is still B_OK for the sender. It goes first, so if it
        // were wrongly delivered, the watcher would receive it in place of the expected one.
        EXPECT_EQ(fServer->Broadcast(ParameterBroadcast{8, 1, 1, {}}), B_OK);
        EXPECT_EQ(fServer->Broadcast(broadcast), B_OK);
    }).join();
    auto received = watcher->NextBroadcast(kGuard);
    ASSERT_FALSE(received.IsError()) << received.GetError().message;
    EXPECT_EQ(received.Value(), broadcast);

    // Both broadcasts went out in the same pass, before this reply: had
    // `other` been sent one, it would be here already.
    ExpectServed(*other);
    // A zero timeout looks only at what has already arrived, so the round trip before it is needed
    // for the result to mean anything.
    EXPECT_EQ(other->NextBroadcast(0).GetError().code, B_TIMED_OUT);
    ExpectServed(*watcher);
    EXPECT_EQ(watcher->NextBroadcast(0).GetError().code, B_TIMED_OUT);

    ASSERT_EQ(watcher->UnwatchNode(kNode), B_OK);
    EXPECT_EQ(fServer->Broadcast(broadcast), B_OK);
    // The broadcast after UnwatchNode() was queued before this request, so the reply again shows
    // that nothing was sent ahead of it.
    ExpectServed(*watcher);
    EXPECT_EQ(watcher->NextBroadcast(0).GetError().code, B_TIMED_OUT);

    ParameterBroadcast oversized{kNode, 1, 0, {}};
    // One past the largest size, the smallest that must be refused. Broadcast() itself reports it
    // to the caller.
    oversized.value.size = kMaxValueSize + 1;
    EXPECT_EQ(fServer->Broadcast(oversized), B_BAD_VALUE);
}

// These frames are well formed but their contents are not. The server still knows where each one
// ends, so it can answer the error and carry on with the next frame.
TEST_F(ServerTest, AMalformedMessageGetsAnErrorAndTheConnectionLivesOn)
{
    RawClient raw(fPath);
    // A complete frame numbered 5 whose two-byte payload does not decode as a GetNode request.
    std::vector<uint8> bytes = FrameBytes().U16(1).Frame(TypeNumber(MessageType::kGetNode), 5);
    // A reply type is no request.
    std::vector<uint8> notRequest =
        FrameBytes().U32(0).U16(0).Frame(TypeNumber(MessageType::kStatusReply), 6);
    bytes.insert(bytes.end(), notRequest.begin(), notRequest.end());
    // Encode() appends to the buffer, so the valid request, numbered 7, follows the two bad ones.
    ASSERT_EQ(Encode(7, GetNodeRequest{kNode}, bytes), B_OK);
    raw.Send(bytes);  // all three in one write

    // Each error carries the number of the request that caused it, and they arrive in the order
    // sent.
    for (uint32 id : {5u, 6u}) {
        Decoded error = raw.NextFrame();
        ASSERT_EQ(error.status, DecodeStatus::kComplete);
        EXPECT_EQ(error.requestID, id);
        auto* status = std::get_if<StatusReply>(&error.message);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->status, B_BAD_VALUE);
        EXPECT_EQ(status->message.rfind("malformed message: ", 0), 0u) << status->message;
    }
    Decoded reply = raw.NextFrame();
    ASSERT_EQ(reply.status, DecodeStatus::kComplete);
    EXPECT_EQ(reply.requestID, 7u);
    EXPECT_TRUE(reply.message == Message(GetNodeReply{fHandler.Node()}));
}

// Here the framing itself is broken, so the server cannot tell where the next message starts. It
// sends one notice and closes the connection, in contrast to the malformed contents above.
TEST_F(ServerTest, AFramingErrorClosesOnlyThatClient)
{
    auto bystander = Connect();
    ASSERT_TRUE(bystander);
    std::vector<uint8> cases[] = {
        FrameBytes().Frame(TypeNumber(MessageType::kListNodes), 1, 0xdeadbeef),
        FrameBytes()
            .U32(kFrameMagic)
            .U16(kProtocolVersion)
            .U16(2)
            .U32(1)
            .U32(kMaxPayloadSize + 1)
            .Bytes(),
    };
    int closed = 0;
    for (const std::vector<uint8>& bytes : cases) {
        RawClient raw(fPath);
        raw.Send(bytes);
        Decoded notice = raw.NextFrame();
        ASSERT_EQ(notice.status, DecodeStatus::kComplete);
        // The notice has request number 0, as it answers the stream and not any one request.
        EXPECT_EQ(notice.requestID, 0u);
        auto* status = std::get_if<StatusReply>(&notice.message);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->status, B_BAD_DATA);
        EXPECT_TRUE(raw.ClosedByServer());
        // Disconnects add up over the test, so the first case waits for 1 and the second for 2.
        // Waiting makes sure the server has finished with the broken client before the bystander
        // is tried.
        ASSERT_TRUE(fHandler.WaitForDisconnects(++closed));
        ExpectServed(*bystander);
    }
}

TEST_F(ServerTest, AClientKilledMidMessageLeavesTheOthersServed)
{
    auto before = Connect();
    ASSERT_TRUE(before);
    // Any valid frame would do, since the server never gets the whole of it and so cannot act on
    // its type.
    std::vector<uint8> frame;
    ASSERT_EQ(Encode(1, GetNodeReply{fHandler.Node()}, frame), B_OK);
    // Half a header and half a payload, never finished.
    frame.resize(frame.size() / 2);
    ASSERT_TRUE(KillClientMidMessage(fPath, frame));

    // The server must have noticed the death before the others are tried, or they might be served
    // while it still waits for the rest of the frame.
    ASSERT_TRUE(fHandler.WaitForDisconnects(1));
    ExpectServed(*before);
    // A new client must get in too, besides the one that was already connected.
    auto after = Connect();
    ASSERT_TRUE(after);
    ExpectServed(*after);
}

TEST_F(ServerTest, AClientThatStopsReadingIsDroppedAlone)
{
    auto bystander = Connect();
    ASSERT_TRUE(bystander);
    // A bare socket, because a client class might read the replies, and this test depends on them
    // piling up.
    auto fd = ConnectUnix(fPath);
    ASSERT_FALSE(fd.IsError());
    FileDescriptor hog(fd.Value());
    // Requests whose replies it never reads, until the server gives up on
    // it; the replies outgrow the server's limit many times over.
    std::vector<uint8> burst;
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(Encode(i + 1, ListNodesRequest{}, burst), B_OK);
    // Caps the loop at twenty times the server's output limit, counted in request bytes. If that
    // limit were 1,000,000 bytes and a burst 16,000, the cap would be 1250 bursts.
    size_t limit = 20 * ConnectionFromClient::kMaxPendingOutput / burst.size();
    size_t bursts = 0;
    // Once the server drops the connection send() fails, which ends the loop well before the cap.
    // Without MSG_NOSIGNAL that same failure would kill the test.
    while (bursts < limit && send(hog.Get(), burst.data(), burst.size(), MSG_NOSIGNAL) > 0)
        bursts++;
    EXPECT_LT(bursts, limit) << "the server never dropped the client";
    ASSERT_TRUE(fHandler.WaitForDisconnects(1));
    ExpectServed(*bystander);
}

TEST_F(ServerTest, AClientKeepsABoundOfRequestsInFlightAndTheOthersAreServedMeanwhile)
{
    fHandler.Hold();
    RawClient eager(fPath);
    // Two over the bound, so that after the first answer lets one more in, there is still one
    // waiting.
    constexpr int kRequests = ConnectionFromClient::kMaxRequestsInFlight + 2;
    std::vector<uint8> burst;
    for (int i = 1; i <= kRequests; i++)
        ASSERT_EQ(Encode(i, GetParameterValueRequest{kNode, 1}, burst), B_OK);
    eager.Send(burst);
    ASSERT_TRUE(fHandler.WaitForAsked(ConnectionFromClient::kMaxRequestsInFlight));

    // While none of its requests is answered, another client is served in
    // full, and the server has taken no more of the first one's.
    auto other = Connect();
    ASSERT_TRUE(other);
    // GetNode is answered at once even while value requests are held. The round trip also gives
    // the server the occasion to take more of the first client's requests, which the next line
    // rules out.
    ExpectServed(*other);
    EXPECT_EQ(fHandler.Asked(), ConnectionFromClient::kMaxRequestsInFlight);

    // Each answer makes room for one more.
    ASSERT_TRUE(fHandler.AnswerOne());
    ASSERT_TRUE(fHandler.WaitForAsked(ConnectionFromClient::kMaxRequestsInFlight + 1));
    EXPECT_EQ(fHandler.Asked(), ConnectionFromClient::kMaxRequestsInFlight + 1);
    // Goes on one answer at a time until every request has reached the handler. With two over the
    // bound it runs once, waiting for the bound plus two.
    for (int asked = ConnectionFromClient::kMaxRequestsInFlight + 1; asked < kRequests; asked++) {
        ASSERT_TRUE(fHandler.AnswerOne());
        ASSERT_TRUE(fHandler.WaitForAsked(asked + 1));
    }
    // All requests have been taken by now, so this empties the queue and no new ones can appear
    // behind it.
    while (fHandler.AnswerOne()) {}
    // A set, so the replies may come in any order. Reading exactly kRequests frames and finding as
    // many different numbers means that each request was answered once.
    std::set<uint32> answered;
    for (int i = 0; i < kRequests; i++) {
        Decoded reply = eager.NextFrame();
        ASSERT_EQ(reply.status, DecodeStatus::kComplete);
        EXPECT_TRUE(std::holds_alternative<ParameterValueReply>(reply.message));
        answered.insert(reply.requestID);
    }
    EXPECT_EQ(answered.size(), size_t(kRequests));
}

TEST_F(ServerTest, ClientsPastTheBoundAreRefusedWithAReason)
{
    ServerOptions options;
    options.maxClients = 2;
    StartServer(options);
    auto first = Connect();
    auto second = Connect();
    ASSERT_TRUE(first && second);
    // The round trips make sure both clients have been taken in and fill the two places before the
    // third one arrives.
    ExpectServed(*first);
    ExpectServed(*second);

    auto third = Connect();
    // The connection itself succeeds; the refusal comes as a message, which the client reports
    // from its first request.
    ASSERT_TRUE(third);
    auto refused = third->ListNodes();
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(refused.GetError().code, B_BUSY);
    EXPECT_EQ(refused.GetError().message,
              "refused: the media server serves as many clients as it takes (2)");

    // Once a client goes, the next one is served.
    first.reset();
    // The place is free only when the server has seen the client go. Without this wait the fourth
    // could arrive too early and be refused.
    ASSERT_TRUE(fHandler.WaitForDisconnects(1));
    auto fourth = Connect();
    ASSERT_TRUE(fourth);
    ExpectServed(*fourth);
    ExpectServed(*second);
}

// What a refused client saw: the bytes it read until the server closed.
void ExpectRefusal(const std::vector<uint8>& bytes)
{
    Decoded decoded = DecodeFrame(bytes);
    ASSERT_EQ(decoded.status, DecodeStatus::kComplete);
    // Nothing may follow the refusal, so the one frame must account for every byte read.
    EXPECT_EQ(decoded.consumed, bytes.size()) << "the server sent more than its refusal";
    auto* status = std::get_if<StatusReply>(&decoded.message);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status, B_PERMISSION_DENIED);
    EXPECT_EQ(status->message.rfind("refused: the client's uid ", 0), 0u) << status->message;
}

TEST_F(ServerTest, AClientOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a client of another uid needs root (setuid); "
                        "RefusesEveryoneButItsUser covers the check itself";
    // The directory and socket must let the other user reach the server, so
    // that the uid check is what refuses it.
    ASSERT_EQ(chmod(fDir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(fPath.c_str(), 0666), 0);
    std::vector<uint8> request;
    ASSERT_EQ(Encode(1, ListNodesRequest{}, request), B_OK);
    OtherUserExchange exchange = ExchangeAsOtherUser(fPath, request);
    ASSERT_EQ(exchange.exitStatus, 0) << "2: connect failed, 3: setuid failed";
    const std::vector<uint8>& seen = exchange.answer;

    ExpectRefusal(seen);
    // The handler is never told about a refused client, so it keeps no state for one.
    EXPECT_EQ(fHandler.Connected(), 0);
    auto client = Connect();
    ASSERT_TRUE(client);
    ExpectServed(*client);
}

TEST_F(ServerTest, RefusesEveryoneButItsUser)
{
    ServerOptions options;
    // Allows a uid that is not the test's own, which makes an ordinary client the stranger and
    // needs no root.
    options.allowedUid = geteuid() + 1;
    StartServer(options);
    auto client = Connect();
    ASSERT_TRUE(client);
    auto nodes = client->ListNodes();
    ASSERT_TRUE(nodes.IsError());
    EXPECT_EQ(nodes.GetError().code, B_PERMISSION_DENIED);
    EXPECT_EQ(fHandler.Connected(), 0);
    // The refusal and the close are final.
    EXPECT_EQ(client->ReleaseNode(kNode), B_PERMISSION_DENIED);
}

TEST_F(ServerTest, TakesOverAStaleSocketButNotALiveOne)
{
    // fServer is still listening on this path, so the second start must fail and not take the
    // socket file away from it.
    auto second = Server::Start(fPath, fHandler);
    ASSERT_TRUE(second.IsError());
    EXPECT_EQ(second.GetError().code, B_NAME_IN_USE);

    fServer.reset();
    // A socket file left by a server that died.
    auto address = UnixAddress(fPath);
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    // bind() creates the socket file and close() does not remove it, which leaves a path that
    // exists with nobody listening.
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address.Value()), sizeof(sockaddr_un)),
              0);
    close(stale);
    // Succeeds only if the leftover file is replaced, as binding to an existing path fails.
    StartServer({});
    auto client = Connect();
    ASSERT_TRUE(client);
    ExpectServed(*client);
}

TEST_F(ServerTest, ConnectingWhereNoServerListensFails)
{
    fServer.reset();
    auto connection = ConnectionToServer::Connect(fPath);
    // Unlike a refusal, this fails in Connect() itself, because there is no server to send a
    // reason.
    ASSERT_TRUE(connection.IsError());
    EXPECT_EQ(connection.GetError().code, B_MEDIA_SYSTEM_FAILURE);
}

}  // namespace
