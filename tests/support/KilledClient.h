#pragma once
// A client that dies in the middle of a message, for tests that a server
// lets it go and serves everyone else: a child process connects to a
// Unix-domain socket, writes the start of a message it never finishes, and
// is killed with SIGKILL once every byte of it is written.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Forks the client, waits until it has written `partial` to the socket at
// `socketPath`, kills it and reaps it. Fails with the reason when the child
// could not connect or write, or ended otherwise than by the kill. The
// child makes only async-signal-safe calls, so the caller may have threads.
testing::AssertionResult KillClientMidMessage(const std::string& socketPath,
                                              const std::vector<uint8_t>& partial);
