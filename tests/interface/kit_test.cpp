// The application and window objects on the Qt backing.

#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "InterfaceFixture.h"

namespace {

// Checks the kit's rectangles, windows, views and application loop against the Qt widgets behind
// them. Window tests use a ready application outside its loop, so posted messages and deferred
// deletions take effect only when RunPosted is called. The loop tests build their own application
// object instead and call Run, recording the order in which its hooks are reached.
constexpr uint32 kFirst = 0x61616161;  // 'aaaa'
constexpr uint32 kSecond = 0x62626262;  // 'bbbb'
constexpr uint32 kLate = 0x6c617465;  // 'late'

TEST(Rect, EdgesAreInclusiveSoWidthIsOneLessThanThePixels)
{
    struct Case {
        BRect rect;
        float width, height;
        bool valid;
    };
    // Width is right minus left, so 10 to 9 gives -1 and makes the rectangle invalid even though
    // its height is 10. The default rectangle is -1 both ways, which keeps it distinct from a
    // single pixel at 0.
    const Case cases[] = {
        {BRect(0, 0, 299, 199), 299, 199, true},
        {BRect(50, 50, 50, 50), 0, 0, true},  // one pixel
        {BRect(10, 20, 9, 30), -1, 10, false},
        {BRect(), -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right
                                        << "," << c.rect.bottom);
        EXPECT_EQ(c.rect.Width(), c.width);
        EXPECT_EQ(c.rect.Height(), c.height);
        EXPECT_EQ(c.rect.IsValid(), c.valid);
    }
    BRect r(50, 50, 50, 50);
    // Resizing keeps the left top corner: 50 + 299 = 349 and 50 + 199 = 249. OffsetTo then moves
    // the corner and keeps the size.
    r.ResizeTo(299, 199);
    EXPECT_EQ(r, BRect(50, 50, 349, 249));
    r.OffsetTo(0, 0);
    EXPECT_EQ(r, BRect(0, 0, 299, 199));
}

using WindowTest = AppTest;

TEST_F(WindowTest, FrameTitleAndSizeReachTheQtWindow)
{
    auto* window =
        new BWindow(BRect(50, 50, 349, 249), "Orvalin", B_TITLED_WINDOW, B_ASYNCHRONOUS_CONTROLS);
    QWidget* widget = WidgetOf(window);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->windowTitle(), QString("Orvalin"));
    // QRect takes a position and a pixel count, so the inclusive edges 50 to 349 become 349 - 50 +
    // 1 = 300 wide.
    EXPECT_EQ(widget->geometry(), QRect(50, 50, 300, 200));
    EXPECT_FALSE(widget->isVisible());

    window->ResizeTo(99, 49);
    EXPECT_EQ(widget->geometry(), QRect(50, 50, 100, 50));
    // The new edges are 50 + 99 = 149 and 50 + 49 = 99, while Bounds has the same size moved to
    // the origin.
    EXPECT_EQ(window->Frame(), BRect(50, 50, 149, 99));
    EXPECT_EQ(window->Bounds(), BRect(0, 0, 99, 49));

    window->Show();
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(window->Type(), B_TITLED_WINDOW);
    EXPECT_EQ(window->Flags(), B_ASYNCHRONOUS_CONTROLS);
    EXPECT_EQ(window->Workspaces(), B_CURRENT_WORKSPACE);
}

TEST_F(WindowTest, ViewsSitInTheWindowAtTheirFrames)
{
    auto* window = new BWindow(BRect(0, 0, 199, 99), "w", B_TITLED_WINDOW, 0);
    auto* view = new BView(BRect(10, 20, 59, 39), "inner", B_FOLLOW_NONE, B_WILL_DRAW);
    auto* child = new BView(BRect(0, 0, 9, 9), "child", B_FOLLOW_NONE, 0);
    // The child joins before its parent has a window, so attaching the parent must also reach
    // views already inside it.
    view->AddChild(child);
    window->AddChild(view);

    EXPECT_EQ(view->Bounds(), BRect(0, 0, 49, 19));
    EXPECT_EQ(child->Window(), window);
    EXPECT_EQ(WidgetOf(view)->parentWidget(), WidgetOf(window));
    EXPECT_EQ(WidgetOf(view)->geometry(), QRect(10, 20, 50, 20));
    EXPECT_EQ(WidgetOf(child)->parentWidget(), WidgetOf(view));

    EXPECT_TRUE(window->RemoveChild(view));
    EXPECT_EQ(child->Window(), nullptr);
    // A view that is no longer in the window is refused, and the test then deletes it itself.
    EXPECT_FALSE(window->RemoveChild(view));
    delete view;
}

// Closing from the title bar asks QuitRequested; only a yes closes and
// deletes the window.
class ClosableWindow : public BWindow {
public:
    // The counter belongs to the test because a granted quit deletes the window, and the count is
    // still read afterwards.
    ClosableWindow(bool agree, int* asked)
        : BWindow(BRect(0, 0, 99, 99), "closable", B_TITLED_WINDOW, 0), fAgree(agree), fAsked(asked)
    {
    }
    bool QuitRequested() override
    {
        ++*fAsked;
        return fAgree;
    }

private:
    bool fAgree;
    int* fAsked;
};

TEST_F(WindowTest, ClosingAsksQuitRequestedAndQuitsOnlyOnYes)
{
    for (bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "agrees" : "refuses");
        int asked = 0;
        auto* window = new ClosableWindow(agree, &asked);
        window->Show();
        // close() asks before it returns. On a yes the window must not be touched again, so the
        // later uses of the pointer sit in the refusing branch.
        WidgetOf(window)->close();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(app->CountWindows(), agree ? 0 : 1);
        if (!agree) {
            EXPECT_TRUE(WidgetOf(window)->isVisible());
            // Posted, the request takes the same way.
            window->PostMessage(B_QUIT_REQUESTED);
            // Posting only queues the request; the count moves from 1 to 2 once RunPosted delivers
            // it.
            EXPECT_EQ(asked, 1);
            RunPosted();
            EXPECT_EQ(asked, 2);
            // The refusing window is removed by hand, or the next round would count it when it
            // expects none.
            delete window;
        }
        RunPosted();
    }
}

TEST_F(WindowTest, TheApplicationQuitsOnlyWhenEveryWindowAgrees)
{
    int refusals = 0, agreements = 0;
    auto* refusing = new ClosableWindow(false, &refusals);
    new ClosableWindow(true, &agreements);
    // One refusal leaves both windows in place, including the one that would agree.
    EXPECT_FALSE(app->QuitRequested());
    EXPECT_EQ(app->CountWindows(), 2);
    delete refusing;
    EXPECT_TRUE(app->QuitRequested());
    EXPECT_EQ(app->CountWindows(), 0);
}

// Records the messages its loop hands it; refuses the first quit request.
class RecordingApp : public BApplication {
public:
    explicit RecordingApp(const char* signature = "application/x-vnd.orvalin-test")
        : BApplication(signature)
    {
    }

    void ReadyToRun() override
    {
        order.push_back("ReadyToRun");
        // All five are queued before any is handled, so the recorded order shows the queue's order
        // and where the loop stops.
        for (uint32 what : {kFirst, B_QUIT_REQUESTED, kSecond, B_QUIT_REQUESTED, kLate})
            PostMessage(what);
    }
    void MessageReceived(BMessage* message) override
    {
        // An unexpected message is recorded as "other", so a delivered `kLate` would show up in
        // the order and fail the comparison.
        order.push_back(message->what == kFirst        ? "aaaa"
                            : message->what == kSecond ? "bbbb"
                                                       : "other");
    }
    bool QuitRequested() override
    {
        order.push_back("QuitRequested");
        // The first request compares 1 > 1 and is refused, the second 2 > 1 and is granted.
        return ++quitRequests > 1;
    }

    std::vector<std::string> order;
    int quitRequests = 0;
};

TEST_F(InterfaceTest, TheLoopDeliversInOrderAndEndsWhenAQuitIsGranted)
{
    RecordingApp recorder;
    ASSERT_EQ(recorder.InitCheck(), B_OK);
    EXPECT_EQ(be_app, &recorder);
    // A run that worked returns a positive value, whereas the test below expects the error status
    // back.
    EXPECT_GT(recorder.Run(), 0);
    // The message after the granted quit is dropped.
    const std::vector<std::string> expected{"ReadyToRun", "aaaa", "QuitRequested", "bbbb",
                                            "QuitRequested"};
    EXPECT_EQ(recorder.order, expected);
}

TEST_F(InterfaceTest, WithoutItsBackingTheApplicationSaysWhyAndDoesNotRun)
{
    struct Case {
        const char* signature;
        const char* module;
        status_t status;
        const char* message;
    };
    // The first case breaks the backing module and must explain itself on standard error; the
    // second has a bad signature and must stay silent, with the module setting untouched.
    const Case cases[] = {
        {"application/x-vnd.orvalin-test", "/nonexistent/libmedia_qt.so", B_ENTRY_NOT_FOUND,
         "interface kit: cannot load /nonexistent/libmedia_qt.so: "},
        {"text/plain", nullptr, B_BAD_VALUE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        if (c.module != nullptr)
            setenv("ORVALIN_INTERFACE_MODULE", c.module, 1);
        // Capture starts before construction so that output from the constructor is included as
        // well as output from Run.
        testing::internal::CaptureStderr();
        {
            // The inner scope destroys the application before the error text is read and `be_app`
            // is expected to be null again.
            RecordingApp broken(c.signature);
            EXPECT_EQ(broken.InitCheck(), c.status);
            EXPECT_EQ(broken.Run(), c.status);
            EXPECT_TRUE(broken.order.empty());
            // A window still keeps what it was given.
            auto* window = new BWindow(BRect(1, 2, 3, 4), "kept", B_TITLED_WINDOW, 0);
            EXPECT_EQ(window->Native(), nullptr);
            EXPECT_EQ(window->Frame(), BRect(1, 2, 3, 4));
        }
        std::string err = testing::internal::GetCapturedStderr();
        // The setting is process-wide, so it is cleared before the next case or test creates an
        // application.
        unsetenv("ORVALIN_INTERFACE_MODULE");
        // Only the start is compared when a message is expected, as the reason after the colon is
        // left open. An empty prefix would match anything, so silence is checked against the whole
        // text.
        if (c.message[0] == '\0')
            EXPECT_EQ(err, "");
        else
            EXPECT_EQ(err.substr(0, std::strlen(c.message)), c.message);
        EXPECT_EQ(be_app, nullptr);
    }
}

}  // namespace
