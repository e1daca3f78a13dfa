#pragma once
// What the interface and harness tests share: a roster backend that plays
// the media services for one node, the Orvalin node's web built by hand, and
// access to the Qt widgets behind the kit's objects.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/Application.h"
#include "kit/InterfaceBackend.h"
#include "kit/MediaRoster.h"
#include "kit/ParameterWeb.h"
#include "kit/View.h"
#include "kit/Window.h"
#include "linux/Clock.h"

// A media node as the roster reports it.
inline media_node TestNode(media_node_id id)
{
    media_node node;
    node.node = id;
    node.port = 100 + id;
    node.kind = B_BUFFER_PRODUCER | B_CONTROLLABLE;
    return node;
}

// The web that an OrvalinNode publishes.
inline BParameterWeb* MakeOrvalinWeb(const media_node& node)
{
    auto* web = new BParameterWeb;
    web->SetNode(node);
    BParameterGroup* top = web->MakeGroup("Orvalin Parameter Group");
    BParameterGroup* gain = top->MakeGroup("Gain group");
    gain->MakeNullParameter(0, B_MEDIA_NO_TYPE, "Output", B_WEB_BUFFER_OUTPUT);
    gain->MakeContinuousParameter(1, B_MEDIA_NO_TYPE, "Gain", B_GAIN, "", 0.0f, 1.0f, 0.01f);
    BParameterGroup* synth = top->MakeGroup("Synth group");
    synth->MakeContinuousParameter(2, B_MEDIA_NO_TYPE, "Pulse Width", B_LEVEL, "%", 5.0f, 95.0f,
                                   0.2f);
    BParameterGroup* midi = top->MakeGroup("Midi group");
    BDiscreteParameter* channel =
        midi->MakeDiscreteParameter(3, B_MEDIA_NO_TYPE, "MIDI Channel", B_TRACK);
    for (int32 i = 1; i <= 16; i++)
        channel->AddItem(i, std::to_string(i).c_str());
    return web;
}

// Plays the media services for the nodes it knows: each keeps its values,
// and a value set is stored and broadcast to every watcher at once, as a
// node does when its event falls due. Everything runs on the caller's thread.
class FakeRoster : public platform::RosterBackend {
public:
    struct SetCall {
        media_node node;
        int32 id;
        bigtime_t when;
        std::vector<unsigned char> bytes;
    };

    FakeRoster()
    {
        float gain = 0.1f, pulseWidth = 50.0f;
        int32 channel = 1;
        Store(1, &gain);
        Store(2, &pulseWidth);
        Store(3, &channel);
    }
    ~FakeRoster() override
    {
        for (BParameterWeb* web : webs)
            delete web;
    }

    void Store(int32 id, const void* value) { values[id].assign(Bytes(value), Bytes(value) + 4); }

    // What the node would broadcast once it applied `value` at `when`.
    void Broadcast(media_node_id node, int32 id, const void* value, bigtime_t when = 0)
    {
        parameter_change change{};
        change.node = node;
        change.parameter = id;
        change.when = when;
        change.size = 4;
        std::memcpy(change.value, value, 4);
        // A copy: a watcher may stop watching while it is told.
        auto current = watchers;
        for (auto& [cookie, watch] : current)
            if (watch.first == node)
                watch.second(change);
    }

    status_t GetNodeFor(media_node_id id, media_node* outNode) override
    {
        lookedUp.push_back(id);
        if (id != nodeID)
            return B_MEDIA_BAD_NODE;
        *outNode = TestNode(id);
        return B_OK;
    }
    status_t ReleaseNode(const media_node&) override { return B_OK; }
    status_t GetLiveNodes(std::vector<live_node_info>*) override { return B_OK; }
    status_t GetParameterWebFor(const media_node& node, BParameterWeb** outWeb) override
    {
        if (webStatus != B_OK)
            return webStatus;
        *outWeb = handsOutNullWeb ? nullptr : MakeOrvalinWeb(node);
        if (*outWeb != nullptr)
            webs.push_back(*outWeb);
        return B_OK;
    }
    status_t GetParameterValue(const media_node&, int32 id, bigtime_t* outLastChange, void* value,
                               size_t* ioSize) override
    {
        auto found = values.find(id);
        if (found == values.end() || *ioSize < 4)
            return B_ERROR;
        std::memcpy(value, found->second.data(), 4);
        *ioSize = 4;
        *outLastChange = 0;
        return B_OK;
    }
    status_t SetParameterValue(const media_node& node, int32 id, bigtime_t when, const void* value,
                               size_t size) override
    {
        sets.push_back({node, id, when, {Bytes(value), Bytes(value) + size}});
        Store(id, value);
        Broadcast(node.node, id, value, when);
        return B_OK;
    }
    status_t StartWatching(const media_node& node, parameter_watcher watcher,
                           int32* outCookie) override
    {
        *outCookie = fNextCookie++;
        watchers[*outCookie] = {node.node, std::move(watcher)};
        return B_OK;
    }
    status_t StopWatching(int32 cookie) override
    {
        return watchers.erase(cookie) == 1 ? B_OK : B_BAD_VALUE;
    }
    status_t StartControlPanel(const media_node&) override { return B_OK; }

    media_node_id nodeID = 42;
    status_t webStatus = B_OK;
    bool handsOutNullWeb = false;
    std::vector<media_node_id> lookedUp;
    std::vector<SetCall> sets;
    std::map<int32, std::vector<unsigned char>> values;
    std::map<int32, std::pair<media_node_id, parameter_watcher>> watchers;
    // The webs handed out, which their takers never free.
    std::vector<BParameterWeb*> webs;

private:
    static const unsigned char* Bytes(const void* p)
    {
        return static_cast<const unsigned char*>(p);
    }

    int32 fNextCookie = 1;
};

inline QWidget* WidgetOf(BView* view)
{
    return view != nullptr && view->Native() != nullptr
        ? static_cast<QWidget*>(view->Native()->Handle())
        : nullptr;
}

inline QWidget* WidgetOf(BWindow* window)
{
    return window != nullptr && window->Native() != nullptr
        ? static_cast<QWidget*>(window->Native()->Handle())
        : nullptr;
}

// Runs the calls that other threads (or this one) queued for the
// application's thread, and the deletions that windows and views left.
inline void RunPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A fake roster behind BMediaRoster and Qt on its offscreen platform, on a
// manual clock. Derived fixtures make the application object.
class InterfaceTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto fake = std::make_unique<FakeRoster>();
        roster = fake.get();
        BMediaRoster::SetBackend(std::move(fake));
    }
    // The application object, and with it every window and view, must be
    // gone before the roster they watch.
    void TearDown() override { BMediaRoster::SetBackend(nullptr); }

    platform::ScopedManualClock clock{5000000};
    FakeRoster* roster = nullptr;
};

// The same with a plain application object, outside its loop.
class AppTest : public InterfaceTest {
protected:
    void SetUp() override
    {
        InterfaceTest::SetUp();
        app = std::make_unique<BApplication>("application/x-vnd.orvalin-test");
        ASSERT_EQ(app->InitCheck(), B_OK);
    }
    void TearDown() override
    {
        app.reset();
        InterfaceTest::TearDown();
    }

    std::unique_ptr<BApplication> app;
};
