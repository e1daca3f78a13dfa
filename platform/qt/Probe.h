#pragma once
// A test hook, off unless the environment asks for it: lets a test that runs
// the control panel as a process of its own see what the panel shows and
// move its controls as a hand would.
//
// ORVALIN_QT_PROBE names a fifo or an existing file; the module appends one
// line per event to it:
//   "probe PID"                       once, as the backend starts
//   "view WIDTHxHEIGHT"               a parameter view made, at its preferred
//                                     size in pixels
//   "shown TITLE WIDTHxHEIGHT"        a window shown, at its size in pixels
//   "value ID POSITION"               a control shows a value of the node's:
//                                     its slider position or item index
//   "pong WINDOWS"                    the answer to "ping": visible windows
//   "state ENABLED/CONTROLS TITLE"    the answer to "state": the controls
//                                     that take a hand, of all, and the
//                                     title of the shown window
//   "server-gone"                     the panel lost its media server
// ORVALIN_QT_PROBE_INPUT names a fifo of commands, one a line, read on the
// application's thread while its loop runs:
//   "set-slider ID POSITION"          moves parameter ID's control there, and
//                                     the control tells the node
//   "close"                           closes every shown window, as its close
//                                     button would
//   "quit"                            posts B_QUIT_REQUESTED to the application
//   "ping"                            answers "pong" once every earlier
//                                     command and event was handled
//   "state"                           answers "state"
// A path that cannot be opened leaves the probe off.

namespace platform::qt::probe {

// On the application's thread, once the QApplication exists.
void Start();
// On the application's thread, before the QApplication goes.
void Stop();
// Writes one line, printf-style, when the probe is on; else nothing.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform::qt::probe
