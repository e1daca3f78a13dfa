#pragma once
// The application object: one a process, with the message loop that every
// window of the process runs on.

#include <memory>
#include <string>
#include <vector>

#include "kit/Message.h"
#include "kit/SupportDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BWindow;

namespace platform {
class InterfaceBackend;
}

class BApplication {
public:
    // Loads the interface kit's backing. InitCheck() tells whether that
    // worked; without it Run returns at once. `signature` is a MIME type
    // beginning "application/".
    explicit BApplication(const char* signature);
    // Deletes the windows that are still there.
    virtual ~BApplication();
    BApplication(const BApplication&) = delete;
    BApplication& operator=(const BApplication&) = delete;

    status_t InitCheck() const { return fInitStatus; }
    const char* Signature() const { return fSignature.c_str(); }

    // Runs the message loop on the calling thread until Quit: ReadyToRun
    // first, then each posted message. Returns the thread's ID, or an error
    // when the backing is missing.
    thread_id Run();
    // Ends the loop; messages still waiting are dropped.
    virtual void Quit();
    bool IsLaunching() const { return !fReadyToRunCalled; }

    // Queues a message for the loop; from any thread. B_QUIT_REQUESTED
    // makes the loop ask QuitRequested and quit when it answers true.
    status_t PostMessage(uint32 command);
    status_t PostMessage(BMessage* message);

    // Hooks, on the application's thread; they must not block.
    // Once, when the loop starts.
    virtual void ReadyToRun();
    // Every posted message but B_QUIT_REQUESTED.
    virtual void MessageReceived(BMessage* message);
    // Whether the application may quit. Asks each window: one that answers
    // true is quit, and the answer is true when all did.
    virtual bool QuitRequested();

    int32 CountWindows() const { return static_cast<int32>(fWindows.size()); }
    BWindow* WindowAt(int32 index) const;

    // For the platform.
    platform::InterfaceBackend* Backend() const { return fBackend.get(); }

private:
    friend class BWindow;
    class Hooks;

    void DispatchMessage(uint32 what);
    bool AnyWindowShown() const;
    void AddWindow(BWindow* window);
    void RemoveWindow(BWindow* window);

    std::string fSignature;
    status_t fInitStatus = B_NO_INIT;
    std::unique_ptr<platform::InterfaceBackend> fBackend;
    std::unique_ptr<Hooks> fHooks;
    std::vector<BWindow*> fWindows;  // owned: each deletes itself on Quit
    bool fReadyToRunCalled = false;
    bool fQuitting = false;
};

// The application object of this process, or null while there is none.
extern BApplication* be_app;

#pragma GCC visibility pop
