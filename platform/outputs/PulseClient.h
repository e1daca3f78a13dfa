#pragma once
// One connection to a PulseAudio server, set up and torn down in one place:
// a threaded mainloop of its own, a context on it that connects within a
// timeout which a SIGINT or SIGTERM ends too, and a tear-down in order (the
// context left under the loop's lock, then the loop stopped and freed). The
// output's stream, the probe's questions and the tests' recorder ride on it.

#include <pulse/pulseaudio.h>

#include "kit/SupportDefs.h"
#include "linux/ErrorOr.h"

namespace platform {

class PulseClient {
public:
    // `properties` describe the client to the server; null: only `name`.
    // Starts nothing: Connect does.
    explicit PulseClient(const char* name, const pa_proplist* properties = nullptr);
    // Disconnects, then stops the loop; whatever rode on the connection has
    // been let go under the lock before.
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // Starts the loop and connects to the server libpulse finds
    // ($PULSE_SERVER, else the user's), never starting one, within
    // `timeout` microseconds. The error says why not, as the line to show:
    // "cannot connect to the PulseAudio server: REASON", or the stop that
    // ended the wait. Not under the lock; once.
    ErrorOr<void> Connect(bigtime_t timeout);
    // The PA_ERR_ code of why Connect failed (PA_ERR_TIMEOUT when the wait
    // ended first); PA_OK before.
    int ConnectError() const { return fConnectError; }

    pa_threaded_mainloop* Loop() const { return fLoop; }
    pa_context* Context() const { return fContext; }
    pa_mainloop_api* Api() const { return pa_threaded_mainloop_get_api(fLoop); }

    // Holds the loop's lock for a scope; the loop's callbacks run with it
    // held. Nothing to hold when no loop could be made.
    class Lock {
    public:
        explicit Lock(const PulseClient& client) : fLoop(client.fLoop)
        {
            if (fLoop != nullptr)
                pa_threaded_mainloop_lock(fLoop);
        }
        ~Lock()
        {
            if (fLoop != nullptr)
                pa_threaded_mainloop_unlock(fLoop);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* fLoop;
    };

    // With the lock held: waits until `done` holds, the connection (or
    // `stream`, when given) fails, `timeout` microseconds pass or, with
    // `endsOnStop`, a SIGINT or SIGTERM asks for a stop; true when `done`
    // held. The callbacks that change what `done` looks at call Signal.
    template <typename Done>
    bool Await(Done done, bigtime_t timeout, bool endsOnStop = true, pa_stream* stream = nullptr)
    {
        StartTimer(timeout);
        while (!done() && !fTimerFired && Alive(stream) && !(endsOnStop && StopAsked()))
            pa_threaded_mainloop_wait(fLoop);
        StartTimer(-1);
        return done();
    }
    // Awaits the operation's end and lets it go, cancelled first when it
    // has not ended; true when it ended. Null: false.
    bool AwaitOperation(pa_operation* operation, bigtime_t timeout, bool endsOnStop = true,
                        pa_stream* stream = nullptr);
    // Wakes Await. Loop thread.
    void Signal() { pa_threaded_mainloop_signal(fLoop, 0); }

    // The error of a wait that a stop ended, or nothing when none was
    // asked for: "stopped by SIGTERM while waiting for the PulseAudio
    // server".
    static ErrorOr<void> Stopped();
    // "cannot connect to the PulseAudio server: " and libpulse's text for
    // the PA_ERR_ code `error`.
    static Error ConnectionError(int error);
    // Ends `*stream`, if any: no callback of it runs again, it is
    // disconnected and released, and `*stream` is null. Under the lock.
    static void DropStream(pa_stream** stream);

private:
    bool Alive(pa_stream* stream) const;
    static bool StopAsked();
    // Arms the timer that ends Await after `timeout` microseconds; a
    // negative one disarms it.
    void StartTimer(bigtime_t timeout);
    static void StateChanged(pa_context*, void* self);
    static void TimerFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void StopSignalled(pa_mainloop_api* api, pa_io_event* event, int, pa_io_event_flags_t,
                              void* self);

    pa_threaded_mainloop* fLoop = nullptr;
    pa_context* fContext = nullptr;
    pa_time_event* fTimer = nullptr;
    pa_io_event* fStopWatch = nullptr;  // wakes Await at a stop
    bool fTimerFired = false;
    bool fStarted = false;
    int fConnectError = PA_OK;
};

}  // namespace platform
