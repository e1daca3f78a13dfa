#pragma once
// A private PulseAudio server for tests: its own socket, home and runtime
// directory in a fresh temporary folder, one null sink, no other clients.
// While it runs, PULSE_SERVER points this process at it.
//
// The null sink does not rewind. A sink that rewinds re-renders the start of
// each new stream over silence it rendered ahead, and its monitor has handed
// part of that silence to recorders already: a recording would lose the
// first milliseconds of every stream that the sink plays.

#include <sys/types.h>

#include <memory>
#include <string>

class PulseServer {
public:
    // The null sink's name; its monitor source is kSinkName + ".monitor".
    static constexpr const char* kSinkName = "orvalin_test";
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;

    // True when the pulseaudio program is on the PATH.
    static bool Installed();
    // Starts the server and waits until its socket takes connections. Null,
    // with the reason in `whyNot`, when it did not come up.
    // Its null sink runs at `rate` frames per second.
    static std::unique_ptr<PulseServer> Start(std::string* whyNot, int rate = kRate);

    // Stops the server, removes its folder, restores PULSE_SERVER.
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // "unix:<folder>/native".
    const std::string& Address() const { return fAddress; }
    // Kills the server now, as a crash would; its clients lose their
    // connection.
    void Kill();
    // Stops the server where it stands (SIGSTOP), as a machine that does not
    // schedule it for a while would, and lets it go on (SIGCONT).
    void Freeze();
    void Thaw();

private:
    PulseServer() = default;
    bool Launch(std::string* whyNot);
    bool WaitUntilReady(std::string* whyNot);

    std::string fFolder;
    std::string fAddress;
    int fRate = kRate;  // frames per second of the null sink
    pid_t fPid = -1;
    bool fEnvSet = false;
    bool fHadServer = false;
    std::string fOldServer;
};
