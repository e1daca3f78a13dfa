// The media server's request handler over its own nodes: the control panel
// launched from the image in the server's table, and requests to a node
// that does not answer kept within their bound.

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "OtherUser.h"
#include "PanelProbe.h"
#include "PanelStub.h"
#include "ServedNode.h"
#include "Trace.h"
#include "ipc/ConnectionToServer.h"
#include "kit/Controllable.h"
#include "kit/MediaEventLooper.h"
#include "kit/ParameterWeb.h"
#include "linux/NodeRegistry.h"
#include "linux/Port.h"

namespace {

using namespace platform::ipc;

// Bounds the waits for what a working server does at once.
constexpr auto kGuard = std::chrono::seconds(10);

// A node on its own control thread whose GetParameterValue does not return
// until the test lets it: a node that is stuck.
class StuckNode : public BControllable, public BMediaEventLooper {
public:
    StuckNode() : BMediaNode("StuckNode") {}
    ~StuckNode() override
    {
        Unstick();
        Quit();
    }

    BMediaAddOn* AddOn(int32*) const override { return nullptr; }

    // Waits until the control thread is inside GetParameterValue.
    bool WaitUntilStuck()
    {
        std::unique_lock guard(fLock);
        return fChanged.wait_for(guard, kGuard, [&] { return fStuck; });
    }
    // Lets GetParameterValue return, now and from then on.
    void Unstick()
    {
        std::lock_guard guard(fLock);
        fReleased = true;
        fChanged.notify_all();
    }
    // Messages waiting at the control port.
    int32 Waiting() { return platform::FindPort(ControlPort())->CountMessages(); }

protected:
    void NodeRegistered() override
    {
        BMediaEventLooper::NodeRegistered();
        auto* web = new BParameterWeb;
        web->MakeGroup("g")->MakeContinuousParameter(1, B_MEDIA_NO_TYPE, "Level", B_GAIN, "", 0, 1,
                                                     0.01f);
        SetParameterWeb(web);
    }
    status_t GetParameterValue(int32, bigtime_t* lastChange, void* value, size_t* ioSize) override
    {
        std::unique_lock guard(fLock);
        fStuck = true;
        fChanged.notify_all();
        fChanged.wait(guard, [&] { return fReleased; });
        float level = 0.25f;
        std::memcpy(value, &level, 4);
        *ioSize = 4;
        *lastChange = 0;
        return B_OK;
    }
    void SetParameterValue(int32, bigtime_t, const void*, size_t) override {}
    void HandleEvent(const media_timed_event*, bigtime_t, bool) override {}

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fStuck = false;
    bool fReleased = false;
};

std::unique_ptr<ConnectionToServer> Connect(const ServedNode& served)
{
    auto connection = ConnectionToServer::Connect(served.SocketPath());
    EXPECT_FALSE(connection.IsError()) << connection.GetError().message;
    return connection ? connection.ReleaseValue() : nullptr;
}

TEST(MediaServerHandler, LaunchesThePanelFromTheImageInItsTable)
{
    ServedNode served;
    ASSERT_TRUE(served.IsValid());
    PanelProbe probe(served.Directory());
    served.Handler().AddNode(served.ID(), probe.Path());
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);

    ASSERT_EQ(client->StartControlPanel(served.ID()), B_OK);
    EXPECT_EQ(client->StartControlPanel(served.ID() + 1000), B_MEDIA_BAD_NODE);
    EXPECT_EQ(probe.Launches(), probe.Path() + "|1|node=" + std::to_string(served.ID()) + "\n");

    // The list names the image too.
    auto nodes = client->ListNodes();
    ASSERT_FALSE(nodes.IsError());
    bool listed = false;
    for (const NodeInfo& info : nodes.Value())
        listed = listed || (info.node.node == served.ID() && info.imagePath == probe.Path());
    EXPECT_TRUE(listed);
}

TEST(MediaServerHandler, ANodeWithoutAnImageHasNoPanel)
{
    ServedNode served;
    ASSERT_TRUE(served.IsValid());
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->StartControlPanel(served.ID()), B_NOT_ALLOWED);
}

// The server's own display, which a panel gets unless its client sends one.
class ServerDisplay {
public:
    ServerDisplay()
    {
        setenv("DISPLAY", ":55", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    ~ServerDisplay()
    {
        unsetenv("DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
    }
};

// The entries of `name` in an `env` listing, "NAME=value" a line, in order.
std::string Entries(const std::string& listing, const std::vector<std::string>& names)
{
    std::string found;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        std::string line = listing.substr(start, end - start);
        for (const std::string& name : names) {
            if (line.rfind(name + "=", 0) == 0)
                found += line + ";";
        }
        start = end == std::string::npos ? listing.size() : end + 1;
    }
    return found;
}

// Waits until the panel showed its window: the stub wrote its environment
// before it said so.
bool Shown(ConnectionToServer& client, int32 panel)
{
    return Eventually([&] {
        auto now = client.GetControlPanel(panel);
        return now && now.Value().state == ControlPanelState::kShown;
    });
}

TEST(MediaServerHandler, APanelOpensOnTheDisplayItsClientSends)
{
    ServerDisplay display;
    PanelStubs stubs;
    ServedNode served;
    ASSERT_TRUE(served.IsValid());
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);
    const std::vector<std::string> names = {"DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY",
                                            "ORVALIN_MEDIA_SOCKET"};
    const std::string socket = "ORVALIN_MEDIA_SOCKET=" + served.SocketPath() + ";";
    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> display;
        std::string seen;
    } cases[] = {
        // The client's entries replace the server's, the others among them too.
        {"client", std::vector<std::string>{"DISPLAY=:7", "XAUTHORITY=/tmp/x"},
         "DISPLAY=:7;XAUTHORITY=/tmp/x;"},
        // A client without a display gives its panel none.
        {"none", std::vector<std::string>{}, ""},
        // A request of the node alone keeps the server's.
        {"older", std::nullopt, "DISPLAY=:55;QT_QPA_PLATFORM=xcb;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        served.Handler().AddNode(served.ID(), stubs.Showing(c.name));
        auto reply = client->Request(StartControlPanelRequest{served.ID(), c.display});
        ASSERT_FALSE(reply.IsError()) << reply.GetError().message;
        auto* panel = std::get_if<ControlPanelReply>(&reply.Value());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->state, ControlPanelState::kStarting);
        ASSERT_TRUE(Shown(*client, panel->panel));
        std::string seen = Entries(stubs.Read(c.name + ".env"), names);
        // The panel reaches this server, whatever its runtime directory.
        EXPECT_NE(seen.find(socket), std::string::npos) << seen;
        seen.erase(seen.find(socket), socket.size());
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(MediaServerHandler, RefusesDisplayEntriesThatAreNoDisplaysAndStartsNothing)
{
    PanelStubs stubs;
    ServedNode::Options options;
    options.imagePath = stubs.Showing("panel");
    ServedNode served(options);
    ASSERT_TRUE(served.IsValid());
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);
    struct Case {
        std::vector<std::string> display;
        std::string message;
    } cases[] = {
        {{"LD_PRELOAD=/tmp/evil.so"},
         "\"LD_PRELOAD\" is not a display variable that a panel takes"},
        {{"DISPLAY"}, "\"DISPLAY\" is not a display variable that a panel takes"},
        {{"DISPLAY=:1", "DISPLAY=:2"}, "the display variable DISPLAY is given twice"},
        {{std::string("DISPLAY=:1\0LD_PRELOAD=x", 23)},
         "the display variable DISPLAY holds a NUL byte"},
    };
    for (const Case& c : cases) {
        auto refused = client->StartControlPanel(served.ID(), c.display);
        ASSERT_TRUE(refused.IsError()) << c.message;
        EXPECT_EQ(refused.GetError().code, B_BAD_VALUE);
        EXPECT_EQ(refused.GetError().message, c.message);
    }
    // The first panel that does start is the first one the server made.
    auto started = client->StartControlPanel(served.ID(), {"DISPLAY=:1"});
    ASSERT_FALSE(started.IsError()) << started.GetError().message;
    EXPECT_EQ(started.Value().panel, 1);
}

TEST(MediaServerHandler, APanelOfAnotherUsersClientOpensOnTheServersDisplay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a client of another uid needs root (setuid)";
    ServerDisplay display;
    PanelStubs stubs;
    ServedNode::Options options;
    options.imagePath = stubs.Showing("panel");
    options.server.allowedUid = 65534;
    ServedNode served(options);
    ASSERT_TRUE(served.IsValid());
    ASSERT_EQ(chmod(served.Directory().c_str(), 0755), 0);
    ASSERT_EQ(chmod(served.SocketPath().c_str(), 0666), 0);
    std::vector<uint8> request;
    ASSERT_EQ(Encode(1,
                     StartControlPanelRequest{served.ID(), std::vector<std::string>{"DISPLAY=:7"}},
                     request),
              B_OK);
    // A broken frame after it, so that the server closes and the client
    // has all there is.
    request.insert(request.end(), {'X', 'X', 'X', 'X'});
    OtherUserExchange exchange = ExchangeAsOtherUser(served.SocketPath(), request);
    ASSERT_EQ(exchange.exitStatus, 0) << "2: connect failed, 3: setuid failed";
    Decoded decoded = DecodeFrame(exchange.answer);
    ASSERT_EQ(decoded.status, DecodeStatus::kComplete) << decoded.error;
    ASSERT_NE(std::get_if<ControlPanelReply>(&decoded.message), nullptr);
    ASSERT_TRUE(Eventually([&] { return !stubs.Read("panel.env").empty(); }));
    EXPECT_EQ(Entries(stubs.Read("panel.env"), {"DISPLAY", "QT_QPA_PLATFORM"}),
              "DISPLAY=:55;QT_QPA_PLATFORM=xcb;");
}

TEST(MediaServerHandler, RefusesAPanelPastTheNodesBoundWithItsReason)
{
    PanelStubs stubs;
    ServedNode::Options options;
    options.imagePath = stubs.Showing("panel");
    options.handler.panels.maxPerNode = 2;
    ServedNode served(options);
    ASSERT_TRUE(served.IsValid());
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->StartControlPanel(served.ID()), B_OK);
    EXPECT_EQ(client->StartControlPanel(served.ID()), B_OK);
    auto refused = client->StartControlPanel(served.ID(), {});
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(refused.GetError().code, B_BUSY);
    EXPECT_EQ(refused.GetError().message,
              "node " + std::to_string(served.ID()) +
                  " has 2 control panels open, the most it may have; close one to open another");
    auto unknown = client->GetControlPanel(99);
    ASSERT_TRUE(unknown.IsError());
    EXPECT_EQ(unknown.GetError().message, "no control panel has the ID 99");
}

TEST(MediaServerHandler, AValueRequestToANodeThatDoesNotAnswerEndsInItsBound)
{
    ServedNode::Options options;
    options.handler.valueTimeout = 50'000;
    ServedNode served(options);
    ASSERT_TRUE(served.IsValid());
    // A node without a control thread, which nobody steps: it never answers.
    TraceCapture quiet;
    OrvalinNode silent(nullptr);
    ASSERT_EQ(platform::NodeRegistry::Register(&silent, {.stepped = true}), B_OK);
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);

    auto value = client->GetParameterValue(silent.ID(), 1);
    ASSERT_TRUE(value.IsError());
    EXPECT_EQ(value.GetError().code, B_TIMED_OUT);
    EXPECT_EQ(value.GetError().message,
              "node " + std::to_string(silent.ID()) + " did not answer in time");
    // The server's thread is free again for the node that does answer.
    auto gain = client->GetParameterValue(served.ID(), 1);
    ASSERT_FALSE(gain.IsError()) << gain.GetError().message;
    EXPECT_EQ(gain.Value().value.size, 4u);
}

TEST(MediaServerHandler, ANodeThatIsStuckHoldsUpOnlyTheRequestsMadeOfIt)
{
    ServedNode::Options options;
    // Longer than any client waits: nothing here may end by a timeout.
    options.handler.valueTimeout = 60'000'000;
    ServedNode served(options);
    ASSERT_TRUE(served.IsValid());
    StuckNode stuck;
    ASSERT_EQ(platform::NodeRegistry::Register(&stuck), B_OK);

    // One client pipelines more value requests for the stuck node than it
    // may have in flight.
    auto eager = ConnectUnix(served.SocketPath());
    ASSERT_FALSE(eager.IsError());
    FileDescriptor socket(eager.Value());
    constexpr uint32 kRequests = ConnectionFromClient::kMaxRequestsInFlight + 2;
    std::vector<uint8> burst;
    for (uint32 i = 1; i <= kRequests; i++)
        ASSERT_EQ(Encode(i, GetParameterValueRequest{stuck.ID(), 1}, burst), B_OK);
    ASSERT_EQ(send(socket.Get(), burst.data(), burst.size(), MSG_NOSIGNAL), ssize_t(burst.size()));
    ASSERT_TRUE(stuck.WaitUntilStuck());
    // The node is inside the first; the server has sent it the rest it may.
    const int32 kQueued = ConnectionFromClient::kMaxRequestsInFlight - 1;
    ASSERT_TRUE(Eventually([&] { return stuck.Waiting() == kQueued; }));

    // While the node is still stuck, another client is answered in full,
    // and the first one has no more requests at the node than it may.
    auto other = Connect(served);
    ASSERT_NE(other, nullptr);
    auto gain = other->GetParameterValue(served.ID(), 1);
    ASSERT_FALSE(gain.IsError()) << gain.GetError().message;
    float half = 0.5f;
    auto queued = other->SetParameterValue(served.ID(), 1, 0, &half, 4);
    ASSERT_FALSE(queued.IsError()) << queued.GetError().message;
    EXPECT_EQ(stuck.Waiting(), kQueued);

    // Once the node answers, so does the server, every request.
    stuck.Unstick();
    std::vector<uint8> input;
    std::set<uint32> answered;
    while (answered.size() < kRequests) {
        Decoded decoded = DecodeFrame(input);
        if (decoded.status == DecodeStatus::kNeedMore) {
            uint8 chunk[4096];
            ssize_t got = recv(socket.Get(), chunk, sizeof(chunk), 0);
            ASSERT_GT(got, 0) << "the server closed before it answered";
            input.insert(input.end(), chunk, chunk + got);
            continue;
        }
        ASSERT_EQ(decoded.status, DecodeStatus::kComplete);
        input.erase(input.begin(), input.begin() + decoded.consumed);
        auto* reply = std::get_if<ParameterValueReply>(&decoded.message);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->value.size, 4u);
        answered.insert(decoded.requestID);
    }
}

TEST(MediaServerHandler, NamesWhatIsMissing)
{
    ServedNode served;
    ASSERT_TRUE(served.IsValid());
    auto client = Connect(served);
    ASSERT_NE(client, nullptr);
    media_node_id unknown = served.ID() + 1000;
    std::string missing = "no node has the ID " + std::to_string(unknown);
    auto node = client->GetNode(unknown);
    ASSERT_TRUE(node.IsError());
    EXPECT_EQ(node.GetError().code, B_MEDIA_BAD_NODE);
    EXPECT_EQ(node.GetError().message, missing);
    auto web = client->GetParameterWeb(unknown);
    ASSERT_TRUE(web.IsError());
    EXPECT_EQ(web.GetError().message, missing);
    auto value = client->GetParameterValue(unknown, 1);
    ASSERT_TRUE(value.IsError());
    EXPECT_EQ(value.GetError().message, missing);
    float gain = 0.5f;
    auto set = client->SetParameterValue(unknown, 1, 0, &gain, 4);
    ASSERT_TRUE(set.IsError());
    EXPECT_EQ(set.GetError().message, missing);
    EXPECT_EQ(client->WatchNode(unknown), B_MEDIA_BAD_NODE);
    EXPECT_EQ(client->ReleaseNode(unknown), B_MEDIA_BAD_NODE);
}

}  // namespace
