#pragma once
// A window on the screen, holding views. Every window of the process runs on
// the application's thread: its hooks are called there, one at a time.

#include <memory>
#include <string>
#include <vector>

#include "kit/Message.h"
#include "kit/Rect.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BView;

namespace platform {
class NativeWindow;
}

enum window_type : int32 {
    B_UNTYPED_WINDOW = 0,
    B_TITLED_WINDOW = 1,
    B_MODAL_WINDOW = 3,
    B_DOCUMENT_WINDOW = 11,
    B_BORDERED_WINDOW = 20,
    B_FLOATING_WINDOW = 21,
};

// Window flags.
enum : uint32 {
    B_NOT_MOVABLE = 0x00000001,
    B_NOT_CLOSABLE = 0x00000020,
    B_NOT_ZOOMABLE = 0x00000040,
    B_NOT_MINIMIZABLE = 0x00004000,
    B_NOT_RESIZABLE = 0x00000002,
    B_NOT_H_RESIZABLE = 0x00000004,
    B_NOT_V_RESIZABLE = 0x00000008,
    B_AVOID_FRONT = 0x00000080,
    B_AVOID_FOCUS = 0x00002000,
    B_WILL_ACCEPT_FIRST_CLICK = 0x00000010,
    B_OUTLINE_RESIZE = 0x00001000,
    B_NO_WORKSPACE_ACTIVATION = 0x00000100,
    // Controls tell their targets asynchronously; every control of this kit
    // does, so the flag changes nothing.
    B_ASYNCHRONOUS_CONTROLS = 0x00080000,
    B_QUIT_ON_WINDOW_CLOSE = 0x00100000,
};

// Workspaces a window appears in. Linux desktops place windows themselves;
// the value is kept and reported, nothing more.
constexpr uint32 B_CURRENT_WORKSPACE = 0;
constexpr uint32 B_ALL_WORKSPACES = 0xffffffff;

class BWindow {
public:
    // `frame` is the content area on the screen, inclusive edges. The window
    // starts hidden. Made with new: Quit deletes it.
    BWindow(BRect frame, const char* title, window_type type, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    // Deletes the views it holds.
    virtual ~BWindow();
    BWindow(const BWindow&) = delete;
    BWindow& operator=(const BWindow&) = delete;

    const char* Title() const { return fTitle.c_str(); }
    void SetTitle(const char* title);
    window_type Type() const { return fType; }
    uint32 Flags() const { return fFlags; }
    uint32 Workspaces() const { return fWorkspace; }

    // The content area on the screen, as the user left it.
    BRect Frame() const;
    // The content area in its own coordinates: left and top 0.
    BRect Bounds() const;
    // `width` and `height` are right minus left and bottom minus top.
    void ResizeTo(float width, float height);
    void ResizeBy(float dx, float dy);
    void MoveTo(float x, float y);

    void Show();
    void Hide();
    bool IsHidden() const { return fHidden; }

    // The window takes `view`; `before` (null: at the end) names the sibling
    // it goes in front of.
    void AddChild(BView* view, BView* before = nullptr);
    // Gives `view` back to the caller; false when it is not a child.
    bool RemoveChild(BView* view);
    int32 CountChildren() const { return static_cast<int32>(fChildren.size()); }
    BView* ChildAt(int32 index) const;

    // Queues a message for the window; from any thread. B_QUIT_REQUESTED
    // makes it ask QuitRequested and quit when it answers true.
    status_t PostMessage(uint32 command);

    // Hooks, on the application's thread; they must not block.
    // Whether the window may close, when the user or a B_QUIT_REQUESTED asks.
    virtual bool QuitRequested();
    // Every posted message but B_QUIT_REQUESTED.
    virtual void MessageReceived(BMessage* message);
    // Hides the window and deletes it.
    virtual void Quit();

    // For the platform and tests: null when there is no application object.
    platform::NativeWindow* Native() const { return fNative.get(); }

private:
    class Hooks;

    std::string fTitle;
    window_type fType;
    uint32 fFlags;
    uint32 fWorkspace;
    BRect fFrame;
    bool fHidden = true;
    std::vector<BView*> fChildren;  // owned
    std::unique_ptr<Hooks> fHooks;
    std::unique_ptr<platform::NativeWindow> fNative;
};

#pragma GCC visibility pop
