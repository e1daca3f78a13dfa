#pragma once
// Where the platform's files are found at run time, from where they are
// rather than from where they were built: the modules that libmedia.so loads
// (the interface kit's Qt backing, the audio servers' outputs) lie in the
// folder that holds it, which is lib/ in the build tree and lib/orvalin/ in
// an installed one.

#include <string>

#include "kit/SupportDefs.h"

namespace platform {

// The folder of the libmedia.so mapped into this process, without a
// trailing slash; "." when the loader cannot say. Any thread.
ORVALIN_EXPORT std::string PlatformLibraryDir();

// The folder of this process's program, from /proc/self/exe; empty when it
// cannot be read. Any thread.
ORVALIN_EXPORT std::string ProgramDir();

}  // namespace platform
