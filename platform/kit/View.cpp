/*
 * Keeps a tree of views as plain members and mirrors each change to a native view where one
 * exists. Geometry and visibility are stored first, so a view with no native side still reports
 * them. Adding and removing a child updates both directions of the link, then SetWindow carries
 * the window down the subtree.
 */
#include "kit/View.h"

#include <algorithm>

#include "kit/InterfaceBackend.h"

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags, nullptr)
{
    // Name() goes to the backend because `name` may be null; the delegated constructor has already
    // stored an empty string for that.
    if (platform::InterfaceBackend* backend = platform::CurrentInterfaceBackend())
        fNative = backend->MakeView(frame, Name());
}

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags,
             std::unique_ptr<platform::NativeView> native)
    : fName(name != nullptr ? name : ""), fResizingMode(resizingMode), fFlags(flags), fFrame(frame),
      fNative(std::move(native))
{
    if (fNative)
        fNative->SetFrame(frame);
}

BView::~BView()
{
    for (BView* child : fChildren) {
        child->fParent = nullptr;
        delete child;
    }
    fChildren.clear();
}

void BView::MoveTo(float x, float y)
{
    fFrame.OffsetTo(x, y);
    if (fNative)
        fNative->SetFrame(fFrame);
}

void BView::ResizeTo(float width, float height)
{
    // A negative size becomes 0: a width of -5 leaves right equal to left.
    fFrame.ResizeTo(std::max(width, 0.0f), std::max(height, 0.0f));
    if (fNative)
        fNative->SetFrame(fFrame);
}

void BView::AddChild(BView* child, BView* before)
{
    if (child == nullptr || child == this || child->fParent != nullptr || child->fWindow != nullptr)
        return;
    // A null `before`, or one that is not a child here, finds the end, so the view is appended.
    auto at = std::find(fChildren.begin(), fChildren.end(), before);
    fChildren.insert(at, child);
    child->fParent = this;
    child->SetWindow(fWindow);
    if (fNative && child->fNative)
        child->fNative->SetParent(fNative.get());
}

bool BView::RemoveChild(BView* child)
{
    // The search compares pointers only, so null or a stranger returns false before `child` is
    // dereferenced.
    auto at = std::find(fChildren.begin(), fChildren.end(), child);
    if (at == fChildren.end())
        return false;
    fChildren.erase(at);
    if (child->fNative)
        child->fNative->SetParent(nullptr);
    child->fParent = nullptr;
    child->SetWindow(nullptr);
    return true;
}

BView* BView::ChildAt(int32 index) const
{
    if (index < 0 || index >= CountChildren())
        return nullptr;
    return fChildren[index];
}

void BView::Show()
{
    fHidden = false;
    if (fNative)
        fNative->SetHidden(false);
}

void BView::Hide()
{
    fHidden = true;
    if (fNative)
        fNative->SetHidden(true);
}

void BView::SetWindow(BWindow* window)
{
    fWindow = window;
    for (BView* child : fChildren)
        child->SetWindow(window);
}
