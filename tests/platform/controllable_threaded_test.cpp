// A controllable on its own control thread, reached only through its port:
// a client sets a value, watches it come back as a broadcast, and reads it.
// The waits have long timeouts that only a broken node would reach.

#include <gtest/gtest.h>

#include <cstring>

#include "kit/Controllable.h"
#include "kit/MediaEventLooper.h"
#include "linux/ControllableProtocol.h"
#include "linux/NodeRegistry.h"
#include "linux/Port.h"

namespace {

using namespace platform;

constexpr bigtime_t kPatience = 10000000;  // microseconds

// Keeps one 4-byte value per ID below 4 and broadcasts every change at once.
class EchoControllable : public BControllable, public BMediaEventLooper {
public:
    EchoControllable() : BMediaNode("EchoControllable") {}
    ~EchoControllable() override { Quit(); }

    BMediaAddOn* AddOn(int32*) const override { return nullptr; }

protected:
    status_t GetParameterValue(int32 id, bigtime_t* lastChange, void* value,
                               size_t* ioSize) override
    {
        if (id < 0 || id >= 4 || *ioSize < 4)
            return B_BAD_VALUE;
        std::memcpy(value, &fValues[id], 4);
        *ioSize = 4;
        *lastChange = fChangedAt[id];
        return B_OK;
    }
    void SetParameterValue(int32 id, bigtime_t when, const void* value, size_t size) override
    {
        if (id < 0 || id >= 4 || size != 4)
            return;
        std::memcpy(&fValues[id], value, 4);
        fChangedAt[id] = when;
        BroadcastNewParameterValue(when, id, &fValues[id], 4);
    }
    void HandleEvent(const media_timed_event*, bigtime_t, bool) override {}

private:
    int32 fValues[4] = {};
    bigtime_t fChangedAt[4] = {};
};

TEST(ControllableThreaded, ClientSetsWatchesAndReadsAValue)
{
    EchoControllable node;
    ASSERT_EQ(NodeRegistry::Register(&node), B_OK);
    auto watcher = Port::Create("watcher", 8);

    ASSERT_EQ(WatchParameters(node.Node(), watcher->ID()), B_OK);
    int32 value = 12;
    ASSERT_EQ(SendSetParameter(node.Node(), 2, 333, &value, 4), B_OK);

    ValueChangedMessage change;
    ASSERT_EQ(ReadValueChanged(watcher->ID(), kPatience, &change), B_OK);
    EXPECT_EQ(change.node, node.ID());
    EXPECT_EQ(change.id, 2);
    EXPECT_EQ(change.when, 333);
    EXPECT_EQ(change.size, 4u);

    int32 got = 0;
    bigtime_t lastChange = 0;
    size_t size = sizeof(got);
    ASSERT_EQ(RequestParameterValue(node.Node(), 2, &lastChange, &got, &size, kPatience), B_OK);
    EXPECT_EQ(got, 12);
    EXPECT_EQ(lastChange, 333);
    EXPECT_EQ(size, 4u);

    size = sizeof(got);
    EXPECT_EQ(RequestParameterValue(node.Node(), 9, &lastChange, &got, &size, kPatience),
              B_BAD_VALUE);
}

}  // namespace
