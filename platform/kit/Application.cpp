/*
 * Ties the process's single application object to an interface backend that runs the message loop.
 * The backend calls back through Hooks, which forwards startup to ReadyToRun and each command to
 * DispatchMessage. Windows register themselves in a shared list, which quitting and destruction
 * walk. Construction must have loaded a backend before Run or PostMessage can do anything.
 */
#include "kit/Application.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/InterfaceBackend.h"
#include "kit/Window.h"
#include "linux/PanelStatus.h"

BApplication* be_app = nullptr;

class BApplication::Hooks : public platform::ApplicationHooks {
public:
    explicit Hooks(BApplication* app) : fApp(app) {}
    void ReadyToRunHook() override
    {
        // Set before the hook runs, so IsLaunching() is already false inside ReadyToRun.
        fApp->fReadyToRunCalled = true;
        fApp->ReadyToRun();
        // A panel that a media server launched shows its window here or
        // never; the server stops waiting for it.
        if (!fApp->AnyWindowShown())
            platform::panel_status::ReportNoWindow();
    }
    void DispatchHook(uint32 what) override { fApp->DispatchMessage(what); }

private:
    BApplication* fApp;
};

namespace platform {

InterfaceBackend* CurrentInterfaceBackend()
{
    return be_app != nullptr ? be_app->Backend() : nullptr;
}

}  // namespace platform

BApplication::BApplication(const char* signature)
    : fSignature(signature != nullptr ? signature : ""), fHooks(std::make_unique<Hooks>(this))
{
    // A second object leaves be_app alone and gets no backend, so its Run returns B_NOT_ALLOWED.
    if (be_app != nullptr) {
        std::fprintf(stderr, "interface kit: there is an application object already\n");
        fInitStatus = B_NOT_ALLOWED;
        return;
    }
    be_app = this;
    platform::panel_status::Begin();
    // The prefix is 12 characters long: "application/x-demo" passes, while "text/plain" or a null
    // signature, stored as empty, ends in B_BAD_VALUE.
    if (fSignature.compare(0, 12, "application/") != 0) {
        fInitStatus = B_BAD_VALUE;
        return;
    }
    fBackend = platform::LoadInterfaceBackend(fSignature.c_str(), &fInitStatus);
}

BApplication::~BApplication()
{
    // A window takes itself out of the list as it goes.
    while (!fWindows.empty())
        delete fWindows.back();
    // An object refused by the constructor must not clear the pointer to the first one. The
    // windows are gone by now, so none outlives the backend.
    if (be_app == this) {
        fBackend.reset();
        be_app = nullptr;
    }
}

thread_id BApplication::Run()
{
    if (!fBackend)
        return fInitStatus != B_OK ? fInitStatus : B_NO_INIT;
    // Lets a later Run dispatch messages again after an earlier Quit.
    fQuitting = false;
    fBackend->Run(fHooks.get());
    return static_cast<thread_id>(syscall(SYS_gettid));
}

void BApplication::Quit()
{
    // From here on DispatchMessage ignores whatever the backend still delivers.
    fQuitting = true;
    if (fBackend)
        fBackend->Quit();
}

status_t BApplication::PostMessage(uint32 command)
{
    if (!fBackend)
        return B_NO_INIT;
    fBackend->PostToApplication(command);
    return B_OK;
}

status_t BApplication::PostMessage(BMessage* message)
{
    if (message == nullptr)
        return B_BAD_VALUE;
    // Only the command code is queued; the loop builds a new BMessage from it, and the caller
    // keeps this one.
    return PostMessage(message->what);
}

void BApplication::ReadyToRun() {}

void BApplication::MessageReceived(BMessage*) {}

bool BApplication::QuitRequested()
{
    // A copy: each window that agrees deletes itself from the list.
    std::vector<BWindow*> windows = fWindows;
    for (BWindow* window : windows) {
        // An earlier window's Quit may have removed this one too, so the pointer is looked up
        // before it is used.
        if (std::find(fWindows.begin(), fWindows.end(), window) == fWindows.end())
            continue;
        // The first refusal stops the round, but windows that agreed earlier stay closed: if the
        // second of three refuses, the first is already gone.
        if (!window->QuitRequested())
            return false;
        window->Quit();
    }
    return true;
}

BWindow* BApplication::WindowAt(int32 index) const
{
    if (index < 0 || index >= CountWindows())
        return nullptr;
    return fWindows[index];
}

void BApplication::DispatchMessage(uint32 what)
{
    if (fQuitting)
        return;
    // Handled apart from MessageReceived; a refusal simply leaves the loop running.
    if (what == B_QUIT_REQUESTED) {
        if (QuitRequested())
            Quit();
        return;
    }
    BMessage message(what);
    MessageReceived(&message);
}

bool BApplication::AnyWindowShown() const
{
    return std::any_of(fWindows.begin(), fWindows.end(),
                       [](const BWindow* window) { return !window->IsHidden(); });
}

void BApplication::AddWindow(BWindow* window)
{
    fWindows.push_back(window);
}

void BApplication::RemoveWindow(BWindow* window)
{
    std::erase(fWindows, window);
}
