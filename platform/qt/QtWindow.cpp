/*
 * Carries kit calls down to Qt widgets, and close requests and posted codes back up through the
 * WindowHooks that HostWindow holds. Qt may delete a widget before its wrapper, so the wrappers
 * keep QPointers, which turn null by themselves, and test them before use. Going the other way, a
 * wrapper's destructor hides its widget and leaves the deletion to the event loop.
 */
#include "qt/QtWindow.h"

#include <QCloseEvent>

#include "kit/Window.h"
#include "qt/Probe.h"
#include "qt/QtGeometry.h"

namespace platform::qt {

namespace {

Qt::WindowFlags FlagsFor(int32 type, uint32 flags)
{
    Qt::WindowFlags qtFlags;
    switch (type) {
    case B_MODAL_WINDOW:
        qtFlags = Qt::Dialog;
        break;
    case B_FLOATING_WINDOW:
        qtFlags = Qt::Tool;
        break;
    case B_BORDERED_WINDOW:
        qtFlags = Qt::Window | Qt::FramelessWindowHint;
        break;
    default:
        qtFlags = Qt::Window;
        break;
    }
    // CustomizeWindowHint turns off Qt's default decorations, so each button that is not forbidden
    // has to be added back. B_NOT_ZOOMABLE alone leaves the title, close and minimize hints.
    if (flags & (B_NOT_CLOSABLE | B_NOT_MINIMIZABLE | B_NOT_ZOOMABLE)) {
        qtFlags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (!(flags & B_NOT_CLOSABLE))
            qtFlags |= Qt::WindowCloseButtonHint;
        if (!(flags & B_NOT_MINIMIZABLE))
            qtFlags |= Qt::WindowMinimizeButtonHint;
        if (!(flags & B_NOT_ZOOMABLE))
            qtFlags |= Qt::WindowMaximizeButtonHint;
    }
    return qtFlags;
}

}  // namespace

HostWindow::HostWindow(WindowHooks* hooks, int32 type, uint32 flags)
    : QWidget(nullptr, FlagsFor(type, flags)), fHooks(hooks),
      fFixedSize((flags & B_NOT_RESIZABLE) != 0)
{
    // Qt ignores a modality change on a visible window, so this is set before the first show.
    if (type == B_MODAL_WINDOW)
        setWindowModality(Qt::ApplicationModal);
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    // The window object decides; when it agrees it has hidden and deleted
    // itself, and this widget is only waiting for its deferred deletion.
    event->ignore();
    // The hook may destroy the QtNativeWindow, so nothing follows the call.
    if (fHooks != nullptr)
        fHooks->CloseRequestedHook();
}

QtNativeWindow::QtNativeWindow(WindowHooks* hooks, const BRect& frame, const char* title,
                               int32 type, uint32 flags)
    : fWidget(new HostWindow(hooks, type, flags))
{
    fWidget->setWindowTitle(QString::fromUtf8(title));
    SetFrame(frame);
}

QtNativeWindow::~QtNativeWindow()
{
    if (!fWidget)
        return;
    // Detaching comes first, so a close event or queued Post that still reaches the widget finds
    // null hooks.
    fWidget->Detach();
    fWidget->hide();
    fWidget->deleteLater();
}

void QtNativeWindow::SetTitle(const char* title)
{
    if (fWidget)
        fWidget->setWindowTitle(QString::fromUtf8(title));
}

void QtNativeWindow::SetFrame(const BRect& frame)
{
    if (!fWidget)
        return;
    QRect rect = ToQRect(frame);
    // setGeometry is held to the size limits, so the fixed size must change first: a window fixed
    // at 300 pixels wide would otherwise stay at 300 when asked for 400.
    if (fWidget->FixedSize())
        fWidget->setFixedSize(rect.size());
    fWidget->setGeometry(rect);
}

BRect QtNativeWindow::Frame() const
{
    return fWidget ? ToBRect(fWidget->geometry()) : BRect();
}

void QtNativeWindow::Show()
{
    if (!fWidget)
        return;
    fWidget->show();
    probe::Say("shown %s %dx%d", fWidget->windowTitle().toUtf8().constData(), fWidget->width(),
               fWidget->height());
}

void QtNativeWindow::Hide()
{
    if (fWidget)
        fWidget->hide();
}

void QtNativeWindow::AddView(NativeView* view)
{
    QWidget* child = static_cast<QtNativeView*>(view)->Widget();
    if (!fWidget || child == nullptr)
        return;
    // Reparenting moves a widget to (0, 0) of its new parent and hides it, so the geometry is
    // saved, restored and followed by show().
    QRect geometry = child->geometry();
    child->setParent(fWidget);
    child->setGeometry(geometry);
    child->show();
}

void QtNativeWindow::RemoveView(NativeView* view)
{
    view->SetParent(nullptr);
}

void QtNativeWindow::Post(uint32 what)
{
    if (!fWidget)
        return;
    HostWindow* host = fWidget.data();
    QMetaObject::invokeMethod(
        host,
        [host, what] {
            // The hooks are read on delivery, not when posting, so a call queued before Detach
            // does nothing. If the host is deleted first, Qt drops the call.
            if (WindowHooks* hooks = host->Hooks())
                hooks->DispatchHook(what);
        },
        Qt::QueuedConnection);
}

QtNativeView::QtNativeView(QWidget* widget) : fWidget(widget) {}

QtNativeView::~QtNativeView()
{
    if (!fWidget)
        return;
    fWidget->hide();
    fWidget->deleteLater();
}

void QtNativeView::SetFrame(const BRect& frame)
{
    if (fWidget)
        fWidget->setGeometry(ToQRect(frame));
}

void QtNativeView::SetParent(NativeView* parent)
{
    if (!fWidget)
        return;
    QRect geometry = fWidget->geometry();
    QWidget* parentWidget =
        parent != nullptr ? static_cast<QtNativeView*>(parent)->Widget() : nullptr;
    fWidget->setParent(parentWidget);
    fWidget->setGeometry(geometry);
    // Without a parent the widget stays hidden, since showing it would make it a window of its
    // own.
    if (parentWidget != nullptr && !fHidden)
        fWidget->show();
}

void QtNativeView::SetHidden(bool hidden)
{
    // Kept apart from the widget's visibility, which reparenting clears, so that SetParent knows
    // whether to show it again.
    fHidden = hidden;
    if (fWidget)
        fWidget->setVisible(!hidden);
}

}  // namespace platform::qt
