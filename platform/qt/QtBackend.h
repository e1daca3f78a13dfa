#pragma once
// The interface backend on Qt Widgets: one QApplication for the life of the
// application object, run on the thread that made it.

#include <atomic>
#include <memory>

#include <QtGlobal>

#include "kit/InterfaceBackend.h"

class QApplication;
class QObject;

namespace platform::qt {

class QtBackend : public InterfaceBackend {
public:
    explicit QtBackend(const char* signature);
    // Deletes what is still waiting to be deleted, then the QApplication.
    ~QtBackend() override;

    void Run(ApplicationHooks* hooks) override;
    void Quit() override;
    void PostToApplication(uint32 what) override;

    std::unique_ptr<NativeWindow> MakeWindow(WindowHooks* hooks, const BRect& frame,
                                             const char* title, int32 type, uint32 flags) override;
    std::unique_ptr<NativeView> MakeView(const BRect& frame, const char* name) override;
    std::unique_ptr<NativeView> MakeParameterView(const BParameterWeb& web,
                                                  BRect* outPreferred) override;

private:
    QtMessageHandler fPreviousHandler;
    int fArgc = 1;
    char fProgramName[16] = "orvalin";
    char* fArgv[2] = {fProgramName, nullptr};
    std::unique_ptr<QApplication> fApp;
    // Posted calls go to this object, so that they die with the backend.
    std::unique_ptr<QObject> fRelay;
    ApplicationHooks* fHooks = nullptr;
    std::atomic<bool> fQuit{false};
};

}  // namespace platform::qt
