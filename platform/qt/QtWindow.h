#pragma once
// Windows and views of the kit as Qt widgets.

#include <QPointer>
#include <QWidget>

#include "kit/InterfaceBackend.h"

namespace platform::qt {

// The top-level widget of one BWindow. Views sit in it at their frames.
class HostWindow : public QWidget {
public:
    HostWindow(WindowHooks* hooks, int32 type, uint32 flags);

    WindowHooks* Hooks() const { return fHooks; }
    // The window object is gone: nothing reaches its hooks any more.
    void Detach() { fHooks = nullptr; }
    bool FixedSize() const { return fFixedSize; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WindowHooks* fHooks;
    bool fFixedSize;
};

class QtNativeWindow : public NativeWindow {
public:
    QtNativeWindow(WindowHooks* hooks, const BRect& frame, const char* title, int32 type,
                   uint32 flags);
    // Detaches the hooks and leaves the widget to Qt's deferred deletion, so
    // that a window may go from inside one of its own event handlers.
    ~QtNativeWindow() override;

    void SetTitle(const char* title) override;
    void SetFrame(const BRect& frame) override;
    BRect Frame() const override;
    void Show() override;
    void Hide() override;
    void AddView(NativeView* view) override;
    void RemoveView(NativeView* view) override;
    void Post(uint32 what) override;
    void* Handle() override { return fWidget.data(); }

private:
    QPointer<HostWindow> fWidget;
};

// A view around any widget: a plain one, or the media theme's controls.
class QtNativeView : public NativeView {
public:
    explicit QtNativeView(QWidget* widget);
    // As a window's: deferred deletion.
    ~QtNativeView() override;

    void SetFrame(const BRect& frame) override;
    void SetParent(NativeView* parent) override;
    void SetHidden(bool hidden) override;
    void* Handle() override { return fWidget.data(); }

    QWidget* Widget() const { return fWidget.data(); }

private:
    QPointer<QWidget> fWidget;
    bool fHidden = false;  // as the view was told, whatever its parent shows
};

}  // namespace platform::qt
