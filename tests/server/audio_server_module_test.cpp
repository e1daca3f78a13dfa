// The audio servers' module: a run that plays to neither PipeWire nor
// PulseAudio never maps it, nor libpipewire and libpulse; a run that asks
// for one of them and finds the module missing or broken says so in one
// line, and the default output then falls back to the WAV file.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

const std::string kServer = ORVALIN_BIN_DIR "/media_server";
// Neither server answers at these addresses.
const std::string kNoServers =
    "PIPEWIRE_REMOTE=orvalin-no-daemon PULSE_SERVER=unix:/nonexistent/native ";

// The files of the audio servers' code that a process maps: the module,
// libpipewire and libpulse.
std::vector<std::string> AudioServerMappings(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        size_t slash = line.rfind('/');
        if (slash == std::string::npos)
            continue;
        std::string name = line.substr(slash + 1);
        bool audio = name.starts_with("libmedia_audio_servers") ||
            name.starts_with("libpipewire") || name.starts_with("libpulse");
        if (audio && (found.empty() || found.back() != name))
            found.push_back(name);
    }
    return found;
}

// Runs `command` with /bin/sh in `folder`, so that a default output's file
// lands there.
std::vector<std::string> Shell(const TempDir& folder, const std::string& command)
{
    return {"/bin/sh", "-c", "cd '" + folder.Path().string() + "' && exec env " + command};
}

TEST(AudioServerModuleTest, AFileOrNullRunMapsNoAudioServerCode)
{
    TempDir folder;
    std::string socket = " --socket " + folder / "socket";
    struct Case {
        const char* name;
        std::string args;
        const char* running;  // a line said once everything is loaded
    } cases[] = {
        // The render cannot end while nobody reads the stream it writes.
        {"offline to standard output", "--offline --seconds 600 --output -", "streaming from"},
        {"real time to null", "--seconds 60 --output null", "streaming from"},
        {"real time to a WAV file", "--seconds 60 --output wav:x.wav", "streaming from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int audio[2];
        ASSERT_EQ(pipe2(audio, O_CLOEXEC), 0);
        ChildProcess server(Shell(folder, kServer + socket + " " + c.args), {.stdoutFD = audio[1]});
        ASSERT_TRUE(server.WaitForError(c.running)) << server.Finish().err;
        EXPECT_EQ(AudioServerMappings(server.Pid()), std::vector<std::string>{});
        close(audio[0]);
        close(audio[1]);
    }
}

TEST(AudioServerModuleTest, TheDefaultOutputLoadsTheModuleAndFallsBackToAFile)
{
    TempDir folder;
    ChildProcess server(
        Shell(folder, kNoServers + kServer + " --socket " + folder / "socket" + " --seconds 60"));
    ASSERT_TRUE(server.WaitForError("streaming from")) << server.Finish().err;
    std::vector<std::string> mapped = AudioServerMappings(server.Pid());
    EXPECT_NE(std::find(mapped.begin(), mapped.end(), "libmedia_audio_servers.so"), mapped.end());
    kill(server.Pid(), SIGTERM);
    Finished done = server.Finish();
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_NE(done.err.find("media_server: no --output given and no PipeWire daemon or PulseAudio "
                            "server answers: writing wav:orvalin.wav\n"),
              std::string::npos)
        << done.err;
}

TEST(AudioServerModuleTest, AMissingOrBrokenModuleIsOneLine)
{
    TempDir folder;
    std::string socket = " --socket " + folder / "socket";
    // A file that is no module, and a library without the entry.
    std::ofstream garbageFile(folder / "garbage.so");
    for (int i = 0; i < 100; i++)
        garbageFile << "not a shared object\n";
    garbageFile.close();
    const std::string missing = folder / "missing.so";
    const std::string garbage = folder / "garbage.so";
    const std::string noEntry = "/lib/x86_64-linux-gnu/libm.so.6";
    struct Case {
        std::string module;
        std::string args;
        int exitCode;
        std::string line;  // the whole of one line on standard error
        const char* out = "";  // on standard output
    } cases[] = {
        {missing, "--output pulse --seconds 1", 1,
         "media_server: the PipeWire and PulseAudio outputs cannot be loaded: " + missing +
             ": cannot open shared object file: No such file or directory"},
        {garbage, "--output pipewire:x --seconds 1", 1,
         "media_server: the PipeWire and PulseAudio outputs cannot be loaded: " + garbage +
             ": invalid ELF header"},
        {noEntry, "--list-outputs", 0,
         "media_server: the PipeWire and PulseAudio outputs cannot be loaded from " + noEntry +
             ": it has no orvalin_audio_servers",
         "\nwav:PATH "},
        {missing, "--seconds 0.2 --trace none", 0,
         "media_server: no --output given and the PipeWire and PulseAudio outputs cannot be "
         "loaded: " +
             missing +
             ": cannot open shared object file: No such file or directory: writing "
             "wav:orvalin.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + " with " + c.module);
        Finished done = ChildProcess(Shell(folder,
                                           "ORVALIN_AUDIO_SERVERS_MODULE=" + c.module + " " +
                                               kServer + socket + " " + c.args))
                            .Finish();
        EXPECT_EQ(done.exitCode, c.exitCode) << done.err;
        EXPECT_NE(("\n" + done.err).find("\n" + c.line + "\n"), std::string::npos) << done.err;
        // No other line speaks of the audio servers.
        EXPECT_EQ(done.err.find("pulse:"), std::string::npos) << done.err;
        EXPECT_NE(("\n" + done.out).find(c.out), std::string::npos) << done.out;
    }
    // The default output wrote its file all the same.
    EXPECT_TRUE(std::filesystem::exists(folder / "orvalin.wav"));
}

}  // namespace
