#pragma once
// One client connection to the PipeWire daemon: libpipewire's loop on a
// thread of its own, a context and a core, set up with a timeout and torn
// down in order in one place, for the output's stream, the probes and the
// tests' private daemon.

#include <functional>
#include <memory>
#include <string>

#include "kit/SupportDefs.h"
#include "linux/ErrorOr.h"

struct pw_context;
struct pw_core;
struct pw_core_info;
struct pw_thread_loop;
struct spa_source;

namespace platform {

// libpipewire's global state, held for as long as one of ours uses it.
// libpipewire counts its users: the last pw_deinit frees what pw_init set
// up, so that nothing stays behind at exit.
class PipeWireLibraryUse {
public:
    PipeWireLibraryUse();
    ~PipeWireLibraryUse();
    PipeWireLibraryUse(const PipeWireLibraryUse&) = delete;
    PipeWireLibraryUse& operator=(const PipeWireLibraryUse&) = delete;
};

class PipeWireClient {
public:
    // Told of an error that the daemon reports on the core: `res` a
    // negative errno (-EPIPE once the daemon is gone), `why` the daemon's
    // message or the errno's text. On the loop's thread, with its lock held.
    using ErrorHandler = std::function<void(int res, const std::string& why)>;

    // How long, in microseconds, a question waits for the daemon's answer
    // unless it says otherwise.
    static constexpr bigtime_t kAnswerTimeout = 1000000;

    // Starts a loop thread named `threadName`, makes a context with the
    // client configuration `config` ("client.conf"; "client-rt.conf" gives a
    // stream's data thread real-time scheduling where the system grants it),
    // connects to the daemon that libpipewire finds ($PIPEWIRE_REMOTE in
    // $PIPEWIRE_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else the user's) and
    // waits at most `timeout` for its first answer. The error's message is
    // the reason, for the caller's sentence (an errno's text, the daemon's
    // error, or "it did not answer within a second"); a SIGINT or SIGTERM
    // ends the wait with kOutputStopped and a whole line (ClientErrorLine).
    static ErrorOr<std::unique_ptr<PipeWireClient>> Connect(const char* threadName,
                                                            const char* config,
                                                            ErrorHandler onError = {},
                                                            bigtime_t timeout = kAnswerTimeout);
    // StopLoop, then the core, the context and the loop, in that order.
    ~PipeWireClient();
    PipeWireClient(const PipeWireClient&) = delete;
    PipeWireClient& operator=(const PipeWireClient&) = delete;

    pw_thread_loop* Loop() const { return fLoop; }
    pw_core* Core() const { return fCore; }
    // What the daemon said of itself (its version, its properties such as
    // default.clock.rate); null when it said nothing. With the lock held.
    const pw_core_info* Info() const { return fInfo; }

    // Holds the loop's lock for a scope: libpipewire's objects are used only
    // so while the loop thread runs. The lock is recursive.
    class Lock {
    public:
        explicit Lock(const PipeWireClient& client);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* fLoop;
    };

    // Waits until the daemon has answered everything asked of it before
    // the call (the objects a registry announces, a bound proxy's info), at
    // most `timeout` microseconds; an error of the daemon and a stop end
    // the wait too, errors as Connect's. With the lock held once (not
    // twice), which the wait lets go meanwhile, so that the loop thread runs
    // the answers.
    ErrorOr<void> Roundtrip(bigtime_t timeout = kAnswerTimeout);

    // Stops the loop thread: objects made on the core (streams, proxies)
    // may then be destroyed without the lock, before the client is. Harmless
    // twice. Not with the lock held.
    void StopLoop();

private:
    explicit PipeWireClient(ErrorHandler onError);
    ErrorOr<void> Start(const char* threadName, const char* config, bigtime_t timeout);
    void WatchStopRequest();

    PipeWireLibraryUse fLibrary;
    ErrorHandler fOnError;
    pw_thread_loop* fLoop = nullptr;
    pw_context* fContext = nullptr;
    pw_core* fCore = nullptr;
    struct Hooks;
    std::unique_ptr<Hooks> fHooks;
    // The process's stop descriptor, watched by the loop until it fires.
    spa_source* fStopSource = nullptr;
    // The loop thread's, read with the lock held.
    pw_core_info* fInfo = nullptr;
    int fSyncSeq = -1;
    bool fAnswered = false;
    std::string fError;  // the first error the daemon reported
};

// The error of a wait for the daemon that a SIGINT or SIGTERM ended
// (kOutputStopped), or nothing when none came.
ErrorOr<void> PipeWireStopped();

// The line that shows a client's error: `before`, the reason, then `after`;
// a stop's line as it is.
Error ClientErrorLine(Error error, const std::string& before, const std::string& after = {});

}  // namespace platform
