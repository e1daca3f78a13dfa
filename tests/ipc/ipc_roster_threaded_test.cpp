// BMediaRoster in a client, through IpcRoster, against a media server in
// this process that serves a real OrvalinNode: look-ups, the web rebuilt on
// this side, values set and read back, broadcasts, and the faults of other
// clients and of the server.
//
// Waits are bounded by guards that only a failure reaches.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "KilledClient.h"
#include "ServedNode.h"
#include "ipc/ConnectionToServer.h"
#include "ipc/IpcRoster.h"
#include "ipc/RuntimeDir.h"
#include "kit/MediaRoster.h"
#include "kit/ParameterWeb.h"

namespace {

using namespace platform::ipc;

constexpr auto kGuard = std::chrono::seconds(10);
constexpr int32 kGain = 1;
constexpr int32 kMidiChannel = 3;

// Collects what a watcher is told, for the test's thread to wait on.
class Changes {
public:
    parameter_watcher Watcher()
    {
        return [this](const parameter_change& change) {
            std::lock_guard guard(fLock);
            fSeen.push_back(change);
            fArrived.notify_all();
        };
    }
    // The first `count` changes, once they came; fewer when the guard ran out.
    std::vector<parameter_change> WaitFor(size_t count)
    {
        std::unique_lock guard(fLock);
        fArrived.wait_for(guard, kGuard, [&] { return fSeen.size() >= count; });
        return fSeen;
    }

    // What came so far, without waiting.
    std::vector<parameter_change> Seen()
    {
        std::lock_guard guard(fLock);
        return fSeen;
    }

private:
    std::mutex fLock;
    std::condition_variable fArrived;
    std::vector<parameter_change> fSeen;
};

std::vector<uint8> Flattened(const BParameterWeb& web)
{
    std::vector<uint8> bytes(static_cast<size_t>(web.FlattenedSize()));
    EXPECT_EQ(web.Flatten(bytes.data(), static_cast<ssize_t>(bytes.size())), B_OK);
    return bytes;
}

float FloatOf(const parameter_change& change)
{
    float value;
    std::memcpy(&value, change.value, sizeof(value));
    return value;
}

class IpcRosterTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(served.IsValid());
        auto backend = IpcRoster::Connect(served.SocketPath());
        ASSERT_FALSE(backend.IsError()) << backend.GetError().message;
        BMediaRoster::SetBackend(backend.ReleaseValue());
        roster = BMediaRoster::CurrentRoster();
        ASSERT_EQ(roster->GetNodeFor(served.ID(), &node), B_OK);
    }
    // The roster goes before the server and the node.
    void TearDown() override { BMediaRoster::SetBackend(nullptr); }

    ServedNode served;
    BMediaRoster* roster = nullptr;
    media_node node;
};

TEST_F(IpcRosterTest, FindsTheServersNodeAndRejectsAnUnknownID)
{
    EXPECT_EQ(node, served.Node().Node());
    std::vector<live_node_info> live;
    ASSERT_EQ(roster->GetLiveNodes(&live), B_OK);
    auto it = std::find_if(live.begin(), live.end(),
                           [&](const live_node_info& info) { return info.node == node; });
    ASSERT_NE(it, live.end());
    EXPECT_STREQ(it->name, served.Node().Name());

    media_node other;
    status_t status = roster->GetNodeFor(served.ID() + 1000, &other);
    EXPECT_EQ(status, B_MEDIA_BAD_NODE);
    EXPECT_STREQ(status_text(status), "Bad media node");
    EXPECT_EQ(roster->ReleaseNode(node), B_OK);
}

TEST_F(IpcRosterTest, RebuildsTheNodesWebOnTheClientSide)
{
    BParameterWeb* web = nullptr;
    ASSERT_EQ(roster->GetParameterWebFor(node, &web), B_OK);
    std::unique_ptr<BParameterWeb> owned(web);
    // Equal bytes: the same groups, parameters, kinds, ranges and items in
    // the same order.
    EXPECT_EQ(Flattened(*web), Flattened(*served.Node().Web()));
    EXPECT_EQ(web->Node(), node);
    ASSERT_EQ(web->CountParameters(), 4);
    EXPECT_EQ(web->ParameterAt(1)->Kind(), B_GAIN) << "a known kind is the platform's constant";
}

TEST_F(IpcRosterTest, ASetValueReachesTheNodeAndItsBroadcastTheWatcher)
{
    Changes changes;
    int32 cookie = 0;
    ASSERT_EQ(roster->StartWatching(node, changes.Watcher(), &cookie), B_OK);
    float gain = 0.5f;
    int32 channel = 9;
    ASSERT_EQ(roster->SetParameterValue(node, kGain, 0, &gain, sizeof(gain)), B_OK);
    ASSERT_EQ(roster->SetParameterValue(node, kMidiChannel, 0, &channel, sizeof(channel)), B_OK);

    auto seen = changes.WaitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].node, node.node);
    EXPECT_EQ(seen[0].parameter, kGain);
    EXPECT_EQ(seen[0].size, 4u);
    EXPECT_EQ(FloatOf(seen[0]), 0.5f);
    EXPECT_EQ(seen[1].parameter, kMidiChannel);

    float value = 0;
    size_t size = sizeof(value);
    bigtime_t changed = -1;
    ASSERT_EQ(roster->GetParameterValue(node, kGain, &changed, &value, &size), B_OK);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(changed, seen[0].when) << "the broadcast carries the time of the change";
    EXPECT_EQ(roster->StopWatching(cookie), B_OK);
    EXPECT_EQ(roster->StopWatching(cookie), B_BAD_VALUE);
}

TEST_F(IpcRosterTest, ReadingAValueChecksTheCallersBuffer)
{
    uint8 small[2] = {7, 7};
    size_t size = sizeof(small);
    bigtime_t changed = -1;
    EXPECT_EQ(roster->GetParameterValue(node, kGain, &changed, small, &size), B_BAD_VALUE);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(changed, -1);
    // The server refuses an ID that the node's web gives no value.
    float value;
    size = sizeof(value);
    EXPECT_EQ(roster->GetParameterValue(node, 0, &changed, &value, &size), B_BAD_VALUE);
}

TEST_F(IpcRosterTest, EachWatcherOfANodeIsToldAndAStoppedOneNoLonger)
{
    Changes first, second;
    int32 firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(roster->StartWatching(node, first.Watcher(), &firstCookie), B_OK);
    ASSERT_EQ(roster->StartWatching(node, second.Watcher(), &secondCookie), B_OK);
    float gain = 0.25f;
    ASSERT_EQ(roster->SetParameterValue(node, kGain, 0, &gain, sizeof(gain)), B_OK);
    EXPECT_EQ(first.WaitFor(1).size(), 1u);
    EXPECT_EQ(second.WaitFor(1).size(), 1u);

    // With the first stopped, the node stays watched for the second.
    ASSERT_EQ(roster->StopWatching(firstCookie), B_OK);
    gain = 0.75f;
    ASSERT_EQ(roster->SetParameterValue(node, kGain, 0, &gain, sizeof(gain)), B_OK);
    auto seen = second.WaitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(FloatOf(seen[1]), 0.75f);
    // Watchers are called in the order they started, in one round per
    // broadcast: a call to the first would have come before this one.
    EXPECT_EQ(first.Seen().size(), 1u);
}

TEST_F(IpcRosterTest, OtherClientsFaultsLeaveThisOneAndTheNodeAlone)
{
    // A malformed request: a set-value frame whose value length runs past
    // its payload.
    {
        auto raw = ConnectUnix(served.SocketPath());
        ASSERT_FALSE(raw.IsError());
        FileDescriptor fd(raw.Value());
        std::vector<uint8> frame;
        float gain = 0.9f;
        ASSERT_EQ(
            Encode(1, SetParameterValueRequest{served.ID(), kGain, 0, ValueBytes::From(&gain, 4)},
                   frame),
            B_OK);
        frame.resize(frame.size() - 2);
        frame[12] =
            static_cast<uint8>(frame.size() - kFrameHeaderSize);  // payload size, little-endian
        ASSERT_EQ(send(fd.Get(), frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    }
    // A client killed in the middle of a frame: the first half of a header
    // (magic, version, type 10), never finished.
    const std::vector<uint8> header = {0x4f, 0x52, 0x56, 0x4d, 1, 0, 10, 0};
    ASSERT_TRUE(KillClientMidMessage(served.SocketPath(), header));

    Changes changes;
    int32 cookie = 0;
    ASSERT_EQ(roster->StartWatching(node, changes.Watcher(), &cookie), B_OK);
    int32 channel = 12;
    ASSERT_EQ(roster->SetParameterValue(node, kMidiChannel, 0, &channel, sizeof(channel)), B_OK);
    auto seen = changes.WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].parameter, kMidiChannel) << "the malformed gain never reached the node";
    float gain = 0;
    size_t size = sizeof(gain);
    bigtime_t changed = -1;
    ASSERT_EQ(roster->GetParameterValue(node, kGain, &changed, &gain, &size), B_OK);
    EXPECT_EQ(gain, 0.1f);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(roster->StopWatching(cookie), B_OK);
}

TEST_F(IpcRosterTest, AServerThatWentAnswersAnErrorAndNoWait)
{
    Changes changes;
    int32 cookie = 0;
    ASSERT_EQ(roster->StartWatching(node, changes.Watcher(), &cookie), B_OK);
    served.StopServer();
    media_node again;
    status_t status = roster->GetNodeFor(node.node, &again);
    EXPECT_TRUE(status == B_IO_ERROR || status == B_MEDIA_SYSTEM_FAILURE) << status_text(status);
    EXPECT_EQ(roster->StopWatching(cookie), B_IO_ERROR);
}

// Collects what server watchers are told, by name.
class Losses {
public:
    server_watcher Watcher(const std::string& name)
    {
        return [this, name](const char* why) {
            std::lock_guard guard(fLock);
            fSeen.push_back(name + ": " + why);
            fArrived.notify_all();
        };
    }
    std::vector<std::string> WaitFor(size_t count)
    {
        std::unique_lock guard(fLock);
        fArrived.wait_for(guard, kGuard, [&] { return fSeen.size() >= count; });
        return fSeen;
    }

private:
    std::mutex fLock;
    std::condition_variable fArrived;
    std::vector<std::string> fSeen;
};

TEST_F(IpcRosterTest, ServerWatchersHearOnceThatTheServerWent)
{
    Losses losses;
    int32 told = 0, stopped = 0, late = 0;
    ASSERT_EQ(roster->StartWatchingServer(losses.Watcher("told"), &told), B_OK);
    ASSERT_EQ(roster->StartWatchingServer(losses.Watcher("stopped"), &stopped), B_OK);
    ASSERT_EQ(roster->StopWatchingServer(stopped), B_OK);
    served.StopServer();
    const std::string why = "the media server closed the connection";
    EXPECT_EQ(losses.WaitFor(1), (std::vector<std::string>{"told: " + why}));
    // One that comes after hears it at once, on its own thread.
    ASSERT_EQ(roster->StartWatchingServer(losses.Watcher("late"), &late), B_OK);
    EXPECT_EQ(losses.WaitFor(2), (std::vector<std::string>{"told: " + why, "late: " + why}));
    EXPECT_EQ(roster->StopWatchingServer(told), B_OK);
    EXPECT_EQ(roster->StopWatchingServer(told), B_BAD_VALUE);
}

TEST(IpcRosterConnect, FailsClearlyWithoutAServerAndWhenRefused)
{
    auto nobody = IpcRoster::Connect("/tmp/orvalin-no-such-dir/media.sock");
    ASSERT_TRUE(nobody.IsError());
    EXPECT_EQ(nobody.GetError().code, B_MEDIA_SYSTEM_FAILURE);
    EXPECT_NE(nobody.GetError().message.find("/tmp/orvalin-no-such-dir/media.sock"),
              std::string::npos);

    ServedNode::Options options;
    options.server.allowedUid = geteuid() + 1;
    ServedNode refusing(options);
    ASSERT_TRUE(refusing.IsValid());
    auto refused = IpcRoster::Connect(refusing.SocketPath());
    ASSERT_TRUE(refused.IsError());
    EXPECT_EQ(refused.GetError().code, B_PERMISSION_DENIED);
    EXPECT_EQ(refused.GetError().message.rfind("refused: ", 0), 0u) << refused.GetError().message;
}

TEST(DefaultRoster, ConnectsWhereTheSocketVariableSays)
{
    ServedNode served;
    ASSERT_TRUE(served.IsValid());
    // No other thread of this process reads the environment meanwhile.
    ASSERT_EQ(setenv(kSocketPathVariable, served.SocketPath().c_str(), 1), 0);
    status_t status = B_ERROR;
    auto backend = platform::MakeDefaultRosterBackend(&status);
    EXPECT_EQ(status, B_OK);
    ASSERT_NE(backend, nullptr);
    media_node found;
    EXPECT_EQ(backend->GetNodeFor(served.ID(), &found), B_OK);
    backend.reset();

    served.StopServer();
    status = B_OK;
    EXPECT_EQ(platform::MakeDefaultRosterBackend(&status), nullptr);
    EXPECT_EQ(status, B_MEDIA_SYSTEM_FAILURE);
    unsetenv(kSocketPathVariable);
}

}  // namespace
