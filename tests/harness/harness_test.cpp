// The control panel application in process, on a fake roster: what
// ReadyToRun shows or writes, and how closing the window ends the loop.

#include <QSlider>
#include <QTimer>

#include <string>

#include "../interface/InterfaceFixture.h"
#include "NodeHarness.h"

namespace {

constexpr uint32 kCheck = 0x6368656b;  // kCheck

// Watches a NodeHarnessApp from inside its loop: after ReadyToRun it notes
// the window, then checks with a message of its own that the loop still
// runs, and either quits or closes the window as a user would.
class HarnessProbe : public NodeHarnessApp {
public:
    enum class Then { Quit, CloseWindow };

    HarnessProbe(media_node_id id, Then then)
        : NodeHarnessApp("application/x-vnd.orvalin_addon", id), fThen(then)
    {
    }

    void ReadyToRun() override
    {
        // Only a hang trips this guard; it ends the loop so the test can fail.
        QTimer::singleShot(30000, [this] {
            hung = true;
            Quit();
        });
        NodeHarnessApp::ReadyToRun();
        windows = CountWindows();
        if (BWindow* window = WindowAt(0)) {
            title = window->Title();
            shown = !window->IsHidden() && WidgetOf(window)->isVisible();
            frame = window->Frame();
            qtSize = WidgetOf(window)->size();
            if (window->CountChildren() == 1)
                viewBounds = window->ChildAt(0)->Bounds();
        }
        PostMessage(kCheck);
    }

    void MessageReceived(BMessage* message) override
    {
        if (message->what != kCheck)
            return;
        stillRunning = true;
        if (fThen == Then::CloseWindow && WindowAt(0) != nullptr)
            WidgetOf(WindowAt(0))->close();
        else
            Quit();
    }

    int32 windows = 0;
    std::string title;
    bool shown = false;
    BRect frame, viewBounds;
    QSize qtSize;
    bool stillRunning = false;
    bool hung = false;

private:
    Then fThen;
};

using HarnessTest = InterfaceTest;

TEST_F(HarnessTest, ShowsTheNodesControlsInAWindowTitledOrvalinSizedToTheView)
{
    testing::internal::CaptureStderr();
    HarnessProbe app(42, HarnessProbe::Then::Quit);
    ASSERT_EQ(app.InitCheck(), B_OK);
    app.Run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_FALSE(app.hung);
    EXPECT_EQ(roster->lookedUp, std::vector<media_node_id>{42});
    ASSERT_EQ(app.windows, 1);
    EXPECT_EQ(app.title, "Orvalin");
    EXPECT_TRUE(app.shown);
    ASSERT_TRUE(app.viewBounds.IsValid());
    EXPECT_EQ(app.frame, app.viewBounds.OffsetToCopy(50, 50));
    EXPECT_EQ(app.qtSize.width(), app.viewBounds.IntegerWidth() + 1);
    EXPECT_EQ(app.qtSize.height(), app.viewBounds.IntegerHeight() + 1);
    EXPECT_TRUE(app.stillRunning);
}

TEST_F(HarnessTest, AFailedStepWritesOneLineShowsNoWindowAndKeepsRunning)
{
    struct Case {
        media_node_id id;
        status_t webStatus;
        bool nullWeb;
        const char* line;
    };
    const Case cases[] = {
        {7, B_OK, false, "error: BMediaRoster::GetNodeFor() - Bad media node\n"},
        {-1, B_OK, false, "error: BMediaRoster::GetNodeFor() - Bad media node\n"},
        {42, B_ERROR, false, "error: BMediaRoster::GetParameterWebFor() - General system error\n"},
        {42, B_OK, true, "error: BMediaTheme::ViewFor() - General system error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        roster->webStatus = c.webStatus;
        roster->handsOutNullWeb = c.nullWeb;
        testing::internal::CaptureStderr();
        {
            HarnessProbe app(c.id, HarnessProbe::Then::Quit);
            app.Run();
            EXPECT_FALSE(app.hung);
            EXPECT_EQ(app.windows, 1);
            EXPECT_FALSE(app.shown);
            EXPECT_TRUE(app.stillRunning);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

TEST_F(HarnessTest, ClosingTheWindowEndsTheApplication)
{
    HarnessProbe app(42, HarnessProbe::Then::CloseWindow);
    app.Run();
    EXPECT_FALSE(app.hung);
    EXPECT_TRUE(app.stillRunning);
    EXPECT_EQ(app.CountWindows(), 0);
    // The view went with its window and watches no more.
    RunPosted();
    EXPECT_TRUE(roster->watchers.empty());
}

}  // namespace
