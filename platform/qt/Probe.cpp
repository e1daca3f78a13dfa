/*
 * Runs a line-based channel between a test and the widgets on screen. Start opens the output first
 * and the command input only after it, so a command is never read without a place for its answer.
 * Bytes from the input wait in a buffer until a newline completes a command, which then acts on
 * the widgets Qt lists. Answers and events leave through Say, which does nothing while gOut is -1.
 */
#include "qt/Probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kit/Application.h"
#include "kit/Message.h"
#include "qt/ParameterPanel.h"
#include "qt/QtWindow.h"

namespace platform::qt::probe {

namespace {

int gOut = -1;

// Reads the command fifo on the application's thread.
class CommandReader {
public:
    explicit CommandReader(int fd) : fFD(fd), fNotifier(fd, QSocketNotifier::Read)
    {
        // The lambda holds this, which is sound because the connection ends with fNotifier, a
        // member of the same object.
        QObject::connect(&fNotifier, &QSocketNotifier::activated, [this] { ReadSome(); });
    }
    ~CommandReader() { close(fFD); }

private:
    // The descriptor is non-blocking, so an empty fifo ends the read loop instead of stalling the
    // application's thread. An unfinished line waits in fPending: "pi" followed by "ng\nsta"
    // performs "ping" and keeps "sta".
    void ReadSome()
    {
        char chunk[256];
        ssize_t got;
        while ((got = read(fFD, chunk, sizeof chunk)) > 0)
            fPending.append(chunk, static_cast<size_t>(got));
        for (size_t end; (end = fPending.find('\n')) != std::string::npos;) {
            std::string line = fPending.substr(0, end);
            fPending.erase(0, end + 1);
            Perform(line);
        }
    }

    static void Perform(const std::string& line)
    {
        int id = 0;
        int position = 0;
        // Both numbers must parse: "set-slider 7" gives 1 and is ignored. The other commands must
        // match the whole line, and unknown ones get no answer.
        if (std::sscanf(line.c_str(), "set-slider %d %d", &id, &position) == 2)
            MoveControl(id, position);
        else if (line == "close")
            CloseWindows();
        else if (line == "quit" && be_app != nullptr)
            be_app->PostMessage(B_QUIT_REQUESTED);
        else if (line == "ping")
            Say("pong %d", VisibleWindows());
        else if (line == "state")
            SayState();
    }

    static void SayState()
    {
        int enabled = 0;
        int total = 0;
        for (QWidget* widget : QApplication::allWidgets()) {
            if (dynamic_cast<ParameterControl*>(widget) != nullptr) {
                total++;
                enabled += widget->isEnabled();
            }
        }
        QString title;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // With several windows visible the last one listed gives the title; with none it stays
            // empty.
            if (dynamic_cast<HostWindow*>(widget) != nullptr && widget->isVisible())
                title = widget->windowTitle();
        }
        Say("state %d/%d %s", enabled, total, title.toUtf8().constData());
    }

    static void MoveControl(int id, int position)
    {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* control = dynamic_cast<ParameterControl*>(widget);
            if (control != nullptr && control->ID() == id)
                control->MoveTo(position);
        }
    }

    static void CloseWindows()
    {
        // close() only asks: HostWindow passes the request to its hooks, so a window may stay
        // open.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (dynamic_cast<HostWindow*>(widget) != nullptr && widget->isVisible())
                widget->close();
        }
    }

    static int VisibleWindows()
    {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += dynamic_cast<HostWindow*>(widget) != nullptr && widget->isVisible();
        return count;
    }

    int fFD;
    QSocketNotifier fNotifier;
    std::string fPending;
};

std::unique_ptr<CommandReader> gReader;

}  // namespace

void Start()
{
    const char* out = std::getenv("ORVALIN_QT_PROBE");
    if (out == nullptr || out[0] == '\0')
        return;
    // Non-blocking, so that a fifo that nobody reads turns the probe off
    // instead of hanging the panel.
    gOut = open(out, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (gOut < 0)
        return;
    // F_SETFL replaces the status flags, which drops O_NONBLOCK: from here a full fifo makes Say
    // wait for its reader.
    fcntl(gOut, F_SETFL, O_APPEND);
    Say("probe %d", static_cast<int>(getpid()));
    const char* in = std::getenv("ORVALIN_QT_PROBE_INPUT");
    if (in == nullptr || in[0] == '\0')
        return;
    // Read and write, so that the fifo never reports an end when a writer
    // goes.
    int fd = open(in, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        gReader = std::make_unique<CommandReader>(fd);
}

void Stop()
{
    // The reader goes before the output, so no command runs after gOut closes.
    gReader.reset();
    if (gOut >= 0)
        close(gOut);
    gOut = -1;
}

void Say(const char* format, ...)
{
    if (gOut < 0)
        return;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    // vsnprintf returns the untruncated length, so a 600-character line is cut to 510; the newline
    // then replaces the terminator and 511 bytes are written.
    length = std::min(length, static_cast<int>(sizeof line - 2));
    line[length] = '\n';
    // One write a line, so that a reader never sees half of one.
    [[maybe_unused]] ssize_t written = write(gOut, line, static_cast<size_t>(length) + 1);
}

}  // namespace platform::qt::probe
