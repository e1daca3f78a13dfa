#include "qt/QtBackend.h"

#include <unistd.h>

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "qt/ParameterPanel.h"
#include "qt/Probe.h"
#include "qt/QtWindow.h"

namespace platform::qt {

namespace {

// True while the QApplication is being made: a fatal message then means
// that Qt found no display it could open.
bool gStarting = false;
// What Qt said while it started, one line a message, for that case.
std::string gStartingMessages;
constexpr size_t kMaxStartingMessages = 400;

// A display that Qt cannot open ends the process with one line saying why
// and status 1, where Qt would abort with a page of text.
[[noreturn]] void FailToStart(const QString& message)
{
    std::string why = gStartingMessages;
    if (why.empty())
        why = message.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().toStdString();
    std::fprintf(stderr, "interface kit: no display: %s\n", why.c_str());
    _exit(1);
}

// The application writes nothing to standard error but its own error lines,
// so Qt's chatter goes only where ORVALIN_QT_DEBUG asks for it.
void FilterQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    static const bool verbose = std::getenv("ORVALIN_QT_DEBUG") != nullptr;
    if (gStarting && type == QtFatalMsg)
        FailToStart(message);
    if (gStarting && gStartingMessages.size() < kMaxStartingMessages) {
        if (!gStartingMessages.empty())
            gStartingMessages += "; ";
        gStartingMessages += message.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().toStdString();
        gStartingMessages.resize(std::min(gStartingMessages.size(), kMaxStartingMessages));
    }
    if (!verbose && type != QtCriticalMsg && type != QtFatalMsg)
        return;
    std::fprintf(stderr, "qt: %s\n", message.toLocal8Bit().constData());
}

QtMessageHandler InstallFilter()
{
    gStarting = true;
    return qInstallMessageHandler(FilterQtMessages);
}

}  // namespace

QtBackend::QtBackend(const char* signature)
    : fPreviousHandler(InstallFilter()), fApp(std::make_unique<QApplication>(fArgc, fArgv)),
      fRelay(std::make_unique<QObject>())
{
    gStarting = false;
    QApplication::setApplicationName(QString::fromUtf8(signature));
    // Only the application object ends the loop, however many windows close.
    QApplication::setQuitOnLastWindowClosed(false);
    probe::Start();
}

QtBackend::~QtBackend()
{
    probe::Stop();
    fRelay.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fApp.reset();
    qInstallMessageHandler(fPreviousHandler);
}

void QtBackend::Run(ApplicationHooks* hooks)
{
    fHooks = hooks;
    fQuit = false;
    hooks->ReadyToRunHook();
    if (!fQuit)
        QApplication::exec();
    QCoreApplication::removePostedEvents(fRelay.get());
    fHooks = nullptr;
}

void QtBackend::Quit()
{
    fQuit = true;
    if (QThread::currentThread() == fApp->thread()) {
        QCoreApplication::exit(0);
        return;
    }
    QMetaObject::invokeMethod(
        fRelay.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void QtBackend::PostToApplication(uint32 what)
{
    QMetaObject::invokeMethod(
        fRelay.get(),
        [this, what] {
            if (fHooks != nullptr && !fQuit)
                fHooks->DispatchHook(what);
        },
        Qt::QueuedConnection);
}

std::unique_ptr<NativeWindow> QtBackend::MakeWindow(WindowHooks* hooks, const BRect& frame,
                                                    const char* title, int32 type, uint32 flags)
{
    return std::make_unique<QtNativeWindow>(hooks, frame, title, type, flags);
}

std::unique_ptr<NativeView> QtBackend::MakeView(const BRect& frame, const char* name)
{
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromUtf8(name));
    auto view = std::make_unique<QtNativeView>(widget);
    view->SetFrame(frame);
    return view;
}

std::unique_ptr<NativeView> QtBackend::MakeParameterView(const BParameterWeb& web,
                                                         BRect* outPreferred)
{
    auto* panel = new ParameterPanel(web);
    QSize preferred = panel->sizeHint().expandedTo(panel->minimumSizeHint());
    panel->resize(preferred);
    *outPreferred = BRect(0, 0, preferred.width() - 1, preferred.height() - 1);
    probe::Say("view %dx%d", preferred.width(), preferred.height());
    return std::make_unique<QtNativeView>(panel);
}

}  // namespace platform::qt

namespace {

// Qt ends the process when it cannot reach a display; say so and refuse
// instead.
bool HaveDisplay()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) platform::InterfaceBackend*
orvalin_make_interface_backend(int32 version, const char* signature, status_t* outError)
{
    status_t status = B_OK;
    platform::InterfaceBackend* backend = nullptr;
    if (version != platform::kInterfaceBackendVersion) {
        std::fprintf(stderr, "interface kit: the Qt module was built for another platform\n");
        status = B_MISMATCHED_VALUES;
    } else if (QCoreApplication::instance() != nullptr) {
        std::fprintf(stderr, "interface kit: Qt runs an application already\n");
        status = B_NOT_ALLOWED;
    } else if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "interface kit: no display: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM "
                     "are all unset\n");
        status = B_NO_INIT;
    } else {
        try {
            backend = new platform::qt::QtBackend(signature != nullptr ? signature : "");
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "interface kit: out of memory\n");
            status = B_NO_MEMORY;
        }
    }
    if (outError != nullptr)
        *outError = status;
    return backend;
}
