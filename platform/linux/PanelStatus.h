#pragma once
// What passes between a media server and a control panel it launched,
// beyond the panel's argument: the display the panel opens on, and the
// panel's first sign of life.
//
// The server runs the panel with its standard error on a pipe that the
// server relays, and with kStatusFd open on a stream socket; the environment
// names that descriptor and the server's process. The panel writes one line
// to it: "shown" once its first window is on the screen, or "no-window" when
// its application started without showing one. A panel that exits first
// says nothing there; the server learns its exit status instead.

#include <string>
#include <string_view>
#include <vector>

#include "kit/SupportDefs.h"

namespace platform::panel_status {

constexpr const char* kStatusFdVariable = "ORVALIN_PANEL_STATUS_FD";
constexpr const char* kParentVariable = "ORVALIN_PANEL_PARENT";
// The descriptor the status socket is given in the panel.
constexpr int kStatusFd = 3;
constexpr std::string_view kShownLine = "shown\n";
constexpr std::string_view kNoWindowLine = "no-window\n";

// The environment that says where a window opens. A client that asks for a
// panel sends its own entries of these, and the panel gets those in place
// of the server's.
inline constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                                    "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"};

bool IsDisplayVariable(std::string_view name);
// This process's entries of kDisplayVariables, "NAME=value" each, for the
// variables that are set.
ORVALIN_EXPORT std::vector<std::string> DisplayEnvironment();

// In a panel, once, as the application object is made and while the
// process has one thread: takes the status descriptor out of the
// environment, and makes the panel end with SIGTERM when the server's
// launching thread ends (at once if the server is gone already). Does
// nothing in a process that no server launched.
void Begin();
// The first window is shown. Any thread; only the first report of either
// kind is written.
void ReportShown();
// The application ran its start without showing a window.
void ReportNoWindow();

}  // namespace platform::panel_status
