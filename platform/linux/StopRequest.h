#pragma once
// The process's request to stop, made once a SIGINT or SIGTERM has come: a
// descriptor that turns readable then and stays so, for every wait that
// could outlast the user's patience (a named pipe without a reader, a full
// pipe, an audio server that does not answer) to poll beside its own.

#include "kit/SupportDefs.h"

namespace platform::stop {

// An eventfd, made at the first call and kept for the process's life; -1
// when the kernel gave none. A wait that polls it calls this first, which
// starts the process's watch of its signals if it has not yet started (see
// SetWatchStarter). Any thread.
ORVALIN_EXPORT int Descriptor();
// `start` (idempotent, callable from any thread) is called by every later
// Descriptor(): what reads the signals and makes the request must run once
// anything waits on the descriptor. nullptr forgets it. Before any other
// thread exists, or after the waits have ended.
ORVALIN_EXPORT void SetWatchStarter(void (*start)());
// Records `signal` (the first one given stays) and wakes every wait on the
// descriptor. Any thread.
ORVALIN_EXPORT void Request(int signal);
// The signal that asked for the stop, or 0 when none has yet. Any thread.
ORVALIN_EXPORT int Signal();
// "SIGTERM", "SIGINT", ...
ORVALIN_EXPORT const char* SignalName(int signal);

}  // namespace platform::stop
