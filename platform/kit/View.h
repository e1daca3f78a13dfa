#pragma once
// A rectangle of a window that shows something, possibly holding other
// views. Views live on the application's thread with their window.

#include <memory>
#include <string>
#include <vector>

#include "kit/Rect.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BWindow;

namespace platform {
class NativeView;
}

// How a view follows its parent's resizing: which edges keep their distance
// to the parent's same edge. The view's frame is what it was given; these
// are kept and reported.
enum : uint32 {
    B_FOLLOW_NONE = 0,
    B_FOLLOW_LEFT = 0x1,
    B_FOLLOW_RIGHT = 0x2,
    B_FOLLOW_TOP = 0x4,
    B_FOLLOW_BOTTOM = 0x8,
    B_FOLLOW_LEFT_RIGHT = B_FOLLOW_LEFT | B_FOLLOW_RIGHT,
    B_FOLLOW_TOP_BOTTOM = B_FOLLOW_TOP | B_FOLLOW_BOTTOM,
    B_FOLLOW_ALL_SIDES = B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP_BOTTOM,
};

// View flags.
enum : uint32 {
    B_WILL_DRAW = 0x20000000,
    B_FRAME_EVENTS = 0x04000000,
    B_NAVIGABLE = 0x02000000,
};

class BView {
public:
    // `frame` in the parent's coordinates, inclusive edges. Without an
    // application object the view has no native side and only keeps its
    // geometry.
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    // Deletes the views it holds.
    virtual ~BView();
    BView(const BView&) = delete;
    BView& operator=(const BView&) = delete;

    const char* Name() const { return fName.c_str(); }
    uint32 ResizingMode() const { return fResizingMode; }
    uint32 Flags() const { return fFlags; }

    // In the parent's coordinates.
    BRect Frame() const { return fFrame; }
    // In its own: left and top 0, right and bottom the frame's width and
    // height.
    BRect Bounds() const { return fFrame.OffsetToCopy(0, 0); }
    void MoveTo(float x, float y);
    // `width` is right minus left.
    void ResizeTo(float width, float height);

    BWindow* Window() const { return fWindow; }
    BView* Parent() const { return fParent; }

    // The view takes `child`; `before` (null: at the end) names the sibling
    // it goes in front of.
    void AddChild(BView* child, BView* before = nullptr);
    // Gives `child` back to the caller; false when it is not a child.
    bool RemoveChild(BView* child);
    int32 CountChildren() const { return static_cast<int32>(fChildren.size()); }
    BView* ChildAt(int32 index) const;

    void Show();
    void Hide();
    bool IsHidden() const { return fHidden; }

    // For the platform and tests: null when there is no native side.
    platform::NativeView* Native() const { return fNative.get(); }

protected:
    // For views whose native side the platform builds itself.
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags,
          std::unique_ptr<platform::NativeView> native);

private:
    friend class BWindow;

    void SetWindow(BWindow* window);

    std::string fName;
    uint32 fResizingMode;
    uint32 fFlags;
    BRect fFrame;
    bool fHidden = false;
    BWindow* fWindow = nullptr;
    BView* fParent = nullptr;
    std::vector<BView*> fChildren;  // owned
    std::unique_ptr<platform::NativeView> fNative;
};

#pragma GCC visibility pop
