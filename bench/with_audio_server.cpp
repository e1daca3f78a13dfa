// Runs a command beside a private audio server of its own, as the tests
// start them: a PulseAudio server with a null sink, or a PipeWire daemon
// with WirePlumber and a null sink. The command finds the server through
// the environment (PULSE_SERVER, PIPEWIRE_RUNTIME_DIR and PIPEWIRE_REMOTE);
// the null sink is named orvalin_test in both. Answers the command's exit
// status.
//
//   with_audio_server pulse|pipewire COMMAND [ARG...]

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PipeWireServer.h"
#include "PulseServer.h"

extern char** environ;

namespace {

int Run(char** argv)
{
    pid_t child = -1;
    int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ);
    if (error != 0) {
        std::fprintf(stderr, "with_audio_server: cannot run %s: %s\n", argv[0],
                     std::strerror(error));
        return 127;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string kind = argc >= 3 ? argv[1] : "";
    if (kind != "pulse" && kind != "pipewire") {
        std::fprintf(stderr, "usage: with_audio_server pulse|pipewire COMMAND [ARG...]\n");
        return 2;
    }
    std::string whyNot;
    if (kind == "pulse") {
        if (!PulseServer::Installed()) {
            std::fprintf(stderr, "with_audio_server: no pulseaudio program\n");
            return 1;
        }
        std::unique_ptr<PulseServer> server = PulseServer::Start(&whyNot);
        if (!server) {
            std::fprintf(stderr, "with_audio_server: %s\n", whyNot.c_str());
            return 1;
        }
        return Run(argv + 2);
    }
    std::string missing;
    if (!PipeWireServer::Installed(&missing)) {
        std::fprintf(stderr, "with_audio_server: no %s program\n", missing.c_str());
        return 1;
    }
    std::unique_ptr<PipeWireServer> server = PipeWireServer::Start(&whyNot);
    if (!server) {
        std::fprintf(stderr, "with_audio_server: %s\n", whyNot.c_str());
        return 1;
    }
    return Run(argv + 2);
}
