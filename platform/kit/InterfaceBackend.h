#pragma once
// The interface kit's machinery behind BApplication, BWindow, BView and the
// media theme. The kit's surface holds no toolkit code: it speaks to an
// InterfaceBackend that a module provides, loaded when the application object
// is made, so a process that never makes one (the media server, a streaming
// add-on host) never loads a toolkit.
//
// Threads: everything here, unless said otherwise, is called on the
// application's thread, the one that made the backend and runs its loop. All
// windows live on that thread too.

#include <memory>

#include "kit/Rect.h"
#include "kit/SupportDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BParameterWeb;

namespace platform {

// Bumped whenever this interface changes, so that a stale module is refused.
constexpr int32 kInterfaceBackendVersion = 1;

// The application object as the backend sees it.
class ApplicationHooks {
public:
    virtual ~ApplicationHooks() = default;
    // Once, on the application's thread, as the loop starts.
    virtual void ReadyToRunHook() = 0;
    // A message posted to the application, on its thread.
    virtual void DispatchHook(uint32 what) = 0;
};

// A window object as its native window sees it.
class WindowHooks {
public:
    virtual ~WindowHooks() = default;
    // The user asked to close the window: true lets it close. The hook may
    // delete the window object (and with it the native window) before it
    // returns true; the native side must not touch either afterwards.
    virtual bool CloseRequestedHook() = 0;
    // A message posted to the window, on the application's thread. The hook
    // may delete the window object.
    virtual void DispatchHook(uint32 what) = 0;
};

// The toolkit's side of one view.
class NativeView {
public:
    virtual ~NativeView() = default;
    // `frame` in the parent's coordinates, inclusive edges.
    virtual void SetFrame(const BRect& frame) = 0;
    // Puts this view inside `parent` (null: takes it out of its parent).
    virtual void SetParent(NativeView* parent) = 0;
    virtual void SetHidden(bool hidden) = 0;
    // The toolkit's own object, for the backing's code and for tests.
    virtual void* Handle() = 0;
};

// The toolkit's side of one window.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual void SetTitle(const char* title) = 0;
    // The content area on the screen, inclusive edges.
    virtual void SetFrame(const BRect& frame) = 0;
    virtual BRect Frame() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // Puts a top-level view into the content area, at its frame.
    virtual void AddView(NativeView* view) = 0;
    virtual void RemoveView(NativeView* view) = 0;
    // Delivers `what` to the hooks later on the application's thread; from
    // any thread. Dropped once the native window is gone.
    virtual void Post(uint32 what) = 0;
    virtual void* Handle() = 0;
};

class InterfaceBackend {
public:
    virtual ~InterfaceBackend() = default;

    // Runs the loop until Quit: calls ReadyToRunHook first, then dispatches
    // posted messages. On the thread that made the backend.
    virtual void Run(ApplicationHooks* hooks) = 0;
    // Ends Run; messages still waiting are dropped. From any thread.
    virtual void Quit() = 0;
    // Delivers `what` to the hooks given to Run, on the application's thread;
    // from any thread.
    virtual void PostToApplication(uint32 what) = 0;

    // `type` and `flags` are the window kit's window_type and window flags.
    virtual std::unique_ptr<NativeWindow> MakeWindow(WindowHooks* hooks, const BRect& frame,
                                                     const char* title, int32 type,
                                                     uint32 flags) = 0;
    // An empty view that only holds children.
    virtual std::unique_ptr<NativeView> MakeView(const BRect& frame, const char* name) = 0;
    // The default media theme's controls for `web`: sets *outPreferred to
    // the size they want (width and height as right minus left) and copies
    // what it needs of the web, which may go away afterwards. Null when the
    // web cannot be shown.
    virtual std::unique_ptr<NativeView> MakeParameterView(const BParameterWeb& web,
                                                          BRect* outPreferred) = 0;
};

// The exported entry of a module: a backend for an application with
// `signature`, or null with *outError set. `version` is the caller's
// kInterfaceBackendVersion; a module built against another refuses.
using MakeInterfaceBackendFunc = InterfaceBackend* (*)(int32 version, const char* signature,
                                                       status_t* outError);
constexpr const char* kMakeInterfaceBackendSymbol = "orvalin_make_interface_backend";

// Loads the interface module and makes its backend. The module is the file
// named by $ORVALIN_INTERFACE_MODULE, else libmedia_qt.so beside the
// platform library. On failure writes one line saying why to standard error
// and returns null with *outError set.
std::unique_ptr<InterfaceBackend> LoadInterfaceBackend(const char* signature, status_t* outError);

// The backend of the running application object, or null when there is none.
InterfaceBackend* CurrentInterfaceBackend();

}  // namespace platform

#pragma GCC visibility pop
