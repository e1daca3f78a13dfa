#pragma once
// Small helpers for the tests' private daemons (PulseAudio, PipeWire): where
// a program is, whether a socket takes connections, what a file holds.

#include <string>

// The full path of `name` on the PATH; empty when it is not there.
std::string FindProgram(const char* name);
// True when a Unix-domain socket at `socketPath` accepts a connection.
bool CanConnect(const std::string& socketPath);
// The whole of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);
