#pragma once
// libsndfile, loaded the first time a file needs it instead of with the
// server: it brings seven codec libraries (FLAC, Vorbis, Opus, Ogg, mpg123,
// LAME) that a run to null, to an audio server or to a WAV file never
// uses, and loading them took about 0.4 ms of every start. Only its types
// come from its header; its calls are these.

#include <sndfile.h>

#include <string>

#include "linux/ErrorOr.h"

namespace platform {

struct Sndfile {
    decltype(&::sf_open) open;
    decltype(&::sf_open_fd) openFd;
    decltype(&::sf_open_virtual) openVirtual;
    decltype(&::sf_format_check) formatCheck;
    decltype(&::sf_strerror) errorText;
    decltype(&::sf_error_number) errorNumberText;
    decltype(&::sf_command) command;
    decltype(&::sf_writef_float) writeFloats;
    decltype(&::sf_writef_int) writeInts;
    decltype(&::sf_close) close;
};

// The library's calls, loaded at the first call from any thread, or what
// the loader said when it cannot be loaded.
ErrorOr<const Sndfile*> LoadSndfile();

}  // namespace platform
