/*
 * Holds a window's state and owns its top-level views, passing changes on to a native window when
 * the application object's backend made one. Calls from the native side arrive through Hooks,
 * which turns them into the virtual QuitRequested, Quit and MessageReceived. Without a native
 * window the stored frame, title and hidden flag still work, but posting fails.
 */
#include "kit/Window.h"

#include <algorithm>

#include "kit/Application.h"
#include "kit/InterfaceBackend.h"
#include "kit/View.h"
#include "linux/PanelStatus.h"

class BWindow::Hooks : public platform::WindowHooks {
public:
    explicit Hooks(BWindow* window) : fWindow(window) {}
    bool CloseRequestedHook() override
    {
        if (!fWindow->QuitRequested())
            return false;
        // The base Quit deletes the window, which owns this Hooks object, so no member may be
        // touched after this call.
        fWindow->Quit();
        return true;
    }
    void DispatchHook(uint32 what) override
    {
        if (what == B_QUIT_REQUESTED) {
            CloseRequestedHook();
            return;
        }
        BMessage message(what);
        fWindow->MessageReceived(&message);
    }

private:
    BWindow* fWindow;
};

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32 workspace)
    : fTitle(title != nullptr ? title : ""), fType(type), fFlags(flags), fWorkspace(workspace),
      fFrame(frame), fHooks(std::make_unique<Hooks>(this))
{
    // With no application object the window is not registered and fNative stays null.
    if (be_app == nullptr)
        return;
    be_app->AddWindow(this);
    if (platform::InterfaceBackend* backend = be_app->Backend())
        fNative = backend->MakeWindow(fHooks.get(), frame, fTitle.c_str(), type, flags);
}

BWindow::~BWindow()
{
    if (fNative)
        fNative->Hide();
    for (BView* child : fChildren) {
        // The view loses its window before it is deleted, so its destructor cannot reach this
        // half-destroyed one.
        child->SetWindow(nullptr);
        delete child;
    }
    fChildren.clear();
    // The native window goes while fHooks, whose pointer it was given, still exists.
    fNative.reset();
    if (be_app != nullptr)
        be_app->RemoveWindow(this);
}

void BWindow::SetTitle(const char* title)
{
    fTitle = title != nullptr ? title : "";
    if (fNative)
        fNative->SetTitle(fTitle.c_str());
}

BRect BWindow::Frame() const
{
    return fNative ? fNative->Frame() : fFrame;
}

BRect BWindow::Bounds() const
{
    BRect frame = Frame();
    return frame.OffsetToCopy(0, 0);
}

void BWindow::ResizeTo(float width, float height)
{
    // The user may have moved the window since fFrame was stored, so it is read afresh; otherwise
    // resizing would put the window back at its old position.
    fFrame = Frame();
    fFrame.ResizeTo(std::max(width, 0.0f), std::max(height, 0.0f));
    if (fNative)
        fNative->SetFrame(fFrame);
}

void BWindow::ResizeBy(float dx, float dy)
{
    // Shrinking too far ends at 0: width 100 with dx -150 asks for -50, which ResizeTo clamps.
    BRect frame = Frame();
    ResizeTo(frame.Width() + dx, frame.Height() + dy);
}

void BWindow::MoveTo(float x, float y)
{
    fFrame = Frame();
    fFrame.OffsetTo(x, y);
    if (fNative)
        fNative->SetFrame(fFrame);
}

void BWindow::Show()
{
    fHidden = false;
    if (!fNative)
        return;
    fNative->Show();
    // A media server that launched this panel waits for this.
    platform::panel_status::ReportShown();
}

void BWindow::Hide()
{
    fHidden = true;
    if (fNative)
        fNative->Hide();
}

void BWindow::AddChild(BView* view, BView* before)
{
    if (view == nullptr || view->Window() != nullptr || view->Parent() != nullptr)
        return;
    auto at = std::find(fChildren.begin(), fChildren.end(), before);
    fChildren.insert(at, view);
    view->SetWindow(this);
    // Only the top view is handed over; its descendants were joined to their parents' native views
    // in BView::AddChild.
    if (fNative && view->Native() != nullptr)
        fNative->AddView(view->Native());
}

bool BWindow::RemoveChild(BView* view)
{
    auto at = std::find(fChildren.begin(), fChildren.end(), view);
    if (at == fChildren.end())
        return false;
    fChildren.erase(at);
    if (fNative && view->Native() != nullptr)
        fNative->RemoveView(view->Native());
    view->SetWindow(nullptr);
    return true;
}

BView* BWindow::ChildAt(int32 index) const
{
    if (index < 0 || index >= CountChildren())
        return nullptr;
    return fChildren[index];
}

status_t BWindow::PostMessage(uint32 command)
{
    if (!fNative)
        return B_NO_INIT;
    fNative->Post(command);
    return B_OK;
}

bool BWindow::QuitRequested()
{
    return true;
}

void BWindow::MessageReceived(BMessage*) {}

void BWindow::Quit()
{
    // An override that ends the window must also leave it untouched after `delete this`, which
    // requires a window made with new.
    Hide();
    delete this;
}
