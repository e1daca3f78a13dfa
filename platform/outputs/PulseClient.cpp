/*
 * Turns libpulse's callbacks into waits on the caller's thread. The constructor builds the loop,
 * context, timer and stop watch without running them; Connect starts the loop's thread and waits
 * for the context to be ready. The callbacks for state, timer and stop only wake the waiting
 * thread, which then looks again at its condition, the timer flag and the connection. All waits
 * share one timer and one flag, so a client serves one wait at a time.
 */
#include "outputs/PulseClient.h"

#include <pulse/rtclock.h>

#include <string>

#include "linux/StopRequest.h"
#include "outputs/FileSink.h"

namespace platform {

PulseClient::PulseClient(const char* name, const pa_proplist* properties)
    : fLoop(pa_threaded_mainloop_new())
{
    if (fLoop == nullptr)
        return;
    pa_mainloop_api* api = Api();
    fContext = properties != nullptr ? pa_context_new_with_proplist(api, name, properties)
                                     : pa_context_new(api, name);
    if (fContext == nullptr)
        return;
    pa_context_set_state_callback(fContext, &PulseClient::StateChanged, this);
    // Created disarmed; StartTimer reuses this one event for every wait.
    fTimer = pa_context_rttime_new(fContext, PA_USEC_INVALID, &PulseClient::TimerFired, this);
    if (stop::Descriptor() >= 0)
        fStopWatch = api->io_new(api, stop::Descriptor(), PA_IO_EVENT_INPUT,
                                 &PulseClient::StopSignalled, this);
}

PulseClient::~PulseClient()
{
    if (fLoop == nullptr)
        return;
    if (fContext != nullptr) {
        // The lock must go before the loop is stopped below: stopping joins the loop's thread,
        // which needs the lock to finish.
        Lock lock(*this);
        if (fTimer != nullptr)
            Api()->time_free(fTimer);
        if (fStopWatch != nullptr)
            Api()->io_free(fStopWatch);
        // Disconnecting changes the context's state, which would otherwise call back into an
        // object being destroyed.
        pa_context_set_state_callback(fContext, nullptr, nullptr);
        pa_context_disconnect(fContext);
        pa_context_unref(fContext);
    }
    if (fStarted)
        pa_threaded_mainloop_stop(fLoop);
    pa_threaded_mainloop_free(fLoop);
}

ErrorOr<void> PulseClient::Connect(bigtime_t timeout)
{
    // Covers the early returns, where libpulse has no code of its own to give.
    fConnectError = PA_ERR_INTERNAL;
    if (fContext == nullptr || fStarted)
        return ConnectionError(fConnectError);
    if (pa_threaded_mainloop_start(fLoop) < 0)
        return ConnectionError(fConnectError);
    fStarted = true;
    // Held from the connect call into the wait, so no state change slips by unseen; the wait gives
    // the lock up while it sleeps.
    Lock lock(*this);
    if (pa_context_connect(fContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        fConnectError = pa_context_errno(fContext);
        return ConnectionError(fConnectError);
    }
    bool ready =
        Await([this] { return pa_context_get_state(fContext) == PA_CONTEXT_READY; }, timeout);
    int error = pa_context_errno(fContext);
    // A refused connection keeps libpulse's code. If the wait ends while the context is still
    // connecting, its code is PA_OK, and PA_ERR_TIMEOUT stands in.
    fConnectError = ready ? PA_OK : error != PA_OK ? error : PA_ERR_TIMEOUT;
    if (ready)
        return {};
    TRY(Stopped());
    return ConnectionError(fConnectError);
}

bool PulseClient::AwaitOperation(pa_operation* operation, bigtime_t timeout, bool endsOnStop,
                                 pa_stream* stream)
{
    if (operation == nullptr)
        return false;
    // A cancelled operation has left the running state too, so true means ended, not succeeded.
    bool done = Await([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                      timeout, endsOnStop, stream);
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

ErrorOr<void> PulseClient::Stopped()
{
    if (!StopAsked())
        return {};
    return Error{kOutputStopped,
                 std::string("stopped by ") + stop::SignalName(stop::Signal()) +
                     " while waiting for the PulseAudio server"};
}

Error PulseClient::ConnectionError(int error)
{
    return Error{B_MEDIA_SYSTEM_FAILURE,
                 std::string("cannot connect to the PulseAudio server: ") + pa_strerror(error)};
}

bool PulseClient::Alive(pa_stream* stream) const
{
    // A context or stream still coming up counts as good, which lets Connect wait on it.
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(fContext)) &&
        (stream == nullptr || PA_STREAM_IS_GOOD(pa_stream_get_state(stream)));
}

bool PulseClient::StopAsked()
{
    return stop::Signal() != 0;
}

void PulseClient::StartTimer(bigtime_t timeout)
{
    // Cleared first, or an earlier wait's expiry would end this one. The deadline is absolute, so
    // wakes in between do not extend it.
    fTimerFired = false;
    pa_context_rttime_restart(fContext, fTimer,
                              timeout < 0 ? PA_USEC_INVALID
                                          : pa_rtclock_now() + static_cast<pa_usec_t>(timeout));
}

void PulseClient::StateChanged(pa_context*, void* self)
{
    static_cast<PulseClient*>(self)->Signal();
}

void PulseClient::TimerFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* client = static_cast<PulseClient*>(self);
    client->fTimerFired = true;
    client->Signal();
}

// The stop descriptor stays readable once raised: one wake is enough.
void PulseClient::StopSignalled(pa_mainloop_api* api, pa_io_event* event, int, pa_io_event_flags_t,
                                void* self)
{
    // Left enabled, the event would fire at every pass of the loop. Later waits still notice the
    // stop, as Await asks for it before sleeping.
    api->io_enable(event, PA_IO_EVENT_NULL);
    static_cast<PulseClient*>(self)->Signal();
}

void PulseClient::DropStream(pa_stream** stream)
{
    if (*stream == nullptr)
        return;
    // Callbacks go before the disconnect, which changes the stream's state and would run them once
    // more.
    pa_stream_set_state_callback(*stream, nullptr, nullptr);
    pa_stream_set_write_callback(*stream, nullptr, nullptr);
    pa_stream_set_read_callback(*stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(*stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(*stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(*stream, nullptr, nullptr);
    pa_stream_disconnect(*stream);
    pa_stream_unref(*stream);
    *stream = nullptr;
}

}  // namespace platform
