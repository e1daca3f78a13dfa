#pragma once
// A private PipeWire daemon for tests: pipewire and wireplumber on a session
// bus of their own (dbus-run-session), in a fresh temporary folder that
// holds their runtime directory, home and configuration, with one null
// sink as the only device. While it runs, PIPEWIRE_RUNTIME_DIR and
// PIPEWIRE_REMOTE point this process at it.

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outputs/PipeWireClient.h"

struct pw_stream;

class PipeWireServer {
public:
    // The null sink's node name. It runs the graph at kRate (or the rate
    // given to Start), in float32 stereo, as the driver.
    static constexpr const char* kSinkName = "orvalin_test";
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;

    // True when pipewire, wireplumber and dbus-run-session are on the PATH;
    // else `missing` names the first that is not.
    static bool Installed(std::string* missing);
    // Starts the daemons and waits until the session manager has made the
    // null sink the default. Null, with the reason in `whyNot`, when they
    // did not come up.
    static std::unique_ptr<PipeWireServer> Start(std::string* whyNot, int rate = kRate);

    // Stops every process of the session, removes the folder, and restores
    // the environment.
    ~PipeWireServer();
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    // Kills the daemon at once, as a crash would; the session manager
    // follows it out.
    void KillDaemon();
    // Stops the daemon where it stands (SIGSTOP), as a machine that does not
    // schedule it for a while would, and lets it go on (SIGCONT).
    void FreezeDaemon();
    void ThawDaemon();
    // Stops the session manager and waits until it has gone: the daemon
    // then links no new stream.
    void StopSessionManager();
    // Destroys the null sink: the daemon then has no device.
    bool RemoveNullSink();
    // The daemons' output so far, for a failure's message.
    std::string Log() const;

private:
    PipeWireServer() = default;
    bool WriteConfig(std::string* whyNot);
    bool Launch(std::string* whyNot);
    bool WaitUntilReady(std::string* whyNot);
    void PointEnvironmentAtIt();
    void Stop();

    std::string fFolder;
    std::string fRuntime;
    int fRate = kRate;  // frames per second of the graph
    pid_t fKeeper = -1;  // leads the session's process group and reaps it
    pid_t fDaemon = -1;
    pid_t fSessionManager = -1;
    // Descriptors of those two processes, opened while they run. The keeper
    // reaps them as soon as they end, and the machine may then give their
    // IDs to any process: a signal goes through these, which reach the
    // process they were opened on or none.
    int fDaemonHandle = -1;
    int fSessionManagerHandle = -1;
    struct SavedVariable {
        std::string name;
        bool set = false;
        std::string value;
    };
    std::vector<SavedVariable> fSaved;
};

// The properties of the node named `name`, from its full info; empty when
// the daemon has no such node.
std::map<std::string, std::string> PipeWireNodeProperties(const std::string& name);

// Records what the null sink plays, from its monitor, through a capture
// stream of its own in float32 stereo at the sink's rate.
class PipeWireMonitor {
public:
    PipeWireMonitor();
    ~PipeWireMonitor();
    PipeWireMonitor(const PipeWireMonitor&) = delete;
    PipeWireMonitor& operator=(const PipeWireMonitor&) = delete;

    // Returns once the monitor delivers audio, so that nothing played after
    // it returns is missed. Holds up to `seconds` of audio at `rate`
    // frames per second, the sink's.
    bool Start(double seconds, std::string* whyNot, int rate = PipeWireServer::kRate);
    // Records `tail` more seconds (what was played last needs a cycle or
    // two to reach the monitor), then stops: the interleaved samples.
    std::vector<float> Stop(double tail = 0.15);
    // True when more came than Start made room for.
    bool Overflowed() const { return fOverflow.load(); }

private:
    void Process();
    void Teardown();

    std::unique_ptr<platform::PipeWireClient> fClient;
    pw_stream* fStream = nullptr;
    struct Hooks;
    std::unique_ptr<Hooks> fHooks;
    int fRate = PipeWireServer::kRate;  // frames per second
    std::vector<float> fSamples;  // sized at Start; the data thread fills it
    std::atomic<size_t> fCount{0};
    std::atomic<bool> fOverflow{false};
    std::atomic<bool> fFailed{false};
};
