/*
 * Runs a connection to the PipeWire daemon on a loop thread and turns its asynchronous events into
 * calls that block with a timeout. Start makes the loop, the context and the core, then finishes
 * with a Roundtrip. The core's callbacks run on the loop thread under the loop's lock, write
 * fInfo, fAnswered and fError, and signal the waiting thread, which checks those fields again.
 * Handles stay null until they are made, so the destructor can clean up after a Start that failed
 * at any step.
 */
#include "outputs/PipeWireClient.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include "linux/StopRequest.h"
#include "outputs/FileSink.h"

namespace platform {

namespace {

constexpr const char* kAppName = "Orvalin";

Error Reason(std::string why)
{
    return Error{B_MEDIA_SYSTEM_FAILURE, std::move(why)};
}

std::string DescribeTimeout(bigtime_t timeout)
{
    if (timeout == 1000000)
        return "a second";
    char text[32];
    // %g drops trailing zeros: 2500000 gives "2.5 s" and 3000000 gives "3 s".
    std::snprintf(text, sizeof(text), "%g s", static_cast<double>(timeout) / 1e6);
    return text;
}

}  // namespace

// The core's listener list links to this hook in place, so it must keep its address until
// spa_hook_remove.
struct PipeWireClient::Hooks {
    spa_hook core{};
};

PipeWireLibraryUse::PipeWireLibraryUse()
{
    pw_init(nullptr, nullptr);
}

PipeWireLibraryUse::~PipeWireLibraryUse()
{
    pw_deinit();
}

PipeWireClient::PipeWireClient(ErrorHandler onError)
    : fOnError(std::move(onError)), fHooks(std::make_unique<Hooks>())
{
}

ErrorOr<std::unique_ptr<PipeWireClient>> PipeWireClient::Connect(const char* threadName,
                                                                 const char* config,
                                                                 ErrorHandler onError,
                                                                 bigtime_t timeout)
{
    // Owned before Start runs, so that an early return by TRY destroys the client and frees
    // whatever Start had made.
    std::unique_ptr<PipeWireClient> client(new PipeWireClient(std::move(onError)));
    TRY(client->Start(threadName, config, timeout));
    return client;
}

ErrorOr<void> PipeWireClient::Start(const char* threadName, const char* config, bigtime_t timeout)
{
    fLoop = pw_thread_loop_new(threadName, nullptr);
    if (fLoop == nullptr)
        return Reason(std::strerror(errno));
    fContext = pw_context_new(
        pw_thread_loop_get_loop(fLoop),
        pw_properties_new(PW_KEY_CONFIG_NAME, config, PW_KEY_APP_NAME, kAppName, nullptr), 0);
    if (fContext == nullptr)
        return Reason(std::strerror(errno));
    WatchStopRequest();
    if (pw_thread_loop_start(fLoop) < 0)
        return Reason(std::strerror(errno));

    // The loop thread runs from here on. Holding the lock keeps it from dispatching an event
    // before the listener is added.
    Lock lock(*this);
    fCore = pw_context_connect(fContext, nullptr, 0);
    if (fCore == nullptr)
        return Reason(std::strerror(errno));
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.info = [](void* data, const pw_core_info* info) {
            auto* self = static_cast<PipeWireClient*>(data);
            self->fInfo = pw_core_info_update(self->fInfo, info);
        };
        e.done = [](void* data, uint32_t id, int seq) {
            auto* self = static_cast<PipeWireClient*>(data);
            // The answer to an earlier sync that timed out carries another number and must not end
            // the present wait.
            if (id == PW_ID_CORE && seq == self->fSyncSeq) {
                self->fAnswered = true;
                pw_thread_loop_signal(self->fLoop, false);
            }
        };
        e.error = [](void* data, uint32_t id, int, int res, const char* message) {
            auto* self = static_cast<PipeWireClient*>(data);
            if (id != PW_ID_CORE)
                return;
            std::string why = message != nullptr && *message != '\0' ? message : spa_strerror(res);
            // The first error is kept for good, so each later Roundtrip fails at once with it; the
            // handler still hears of the ones that follow.
            if (self->fError.empty())
                self->fError = why;
            if (self->fOnError)
                self->fOnError(res, why);
            pw_thread_loop_signal(self->fLoop, false);
        };
        return e;
    }();
    pw_core_add_listener(fCore, &fHooks->core, &events, this);
    return Roundtrip(timeout);
}

void PipeWireClient::WatchStopRequest()
{
    int descriptor = stop::Descriptor();
    // Without a descriptor, Roundtrip notices a stop only when something else wakes it or its time
    // is up.
    if (descriptor < 0)
        return;
    // Before the loop thread starts: no lock needed yet. The descriptor
    // stays readable once a stop is asked for, so the watch ends at the
    // first wake.
    fStopSource = pw_loop_add_io(
        pw_thread_loop_get_loop(fLoop), descriptor, SPA_IO_IN, false,
        [](void* data, int, uint32_t) {
            auto* self = static_cast<PipeWireClient*>(data);
            // An empty mask ends the polling but keeps the source, which the destructor destroys.
            pw_loop_update_io(pw_thread_loop_get_loop(self->fLoop), self->fStopSource, 0);
            pw_thread_loop_signal(self->fLoop, false);
        },
        this);
}

ErrorOr<void> PipeWireClient::Roundtrip(bigtime_t timeout)
{
    if (!fError.empty())
        return Reason(fError);
    // The lock is held from this reset until fSyncSeq is stored, so the answer cannot arrive in
    // between and be missed.
    fAnswered = false;
    fSyncSeq = pw_core_sync(fCore, PW_ID_CORE, 0);
    if (fSyncSeq < 0)
        return Reason(spa_strerror(fSyncSeq));
    // One absolute deadline serves the whole loop, so unrelated wakes do not lengthen the wait.
    // The default 1000000 becomes 1000000000 ns.
    timespec deadline{};
    // Nanoseconds; a timeout past their range waits as long as they reach.
    pw_thread_loop_get_time(fLoop, &deadline,
                            timeout >= INT64_MAX / 1000 ? INT64_MAX : timeout * 1000);
    bool timedOut = false;
    while (!fAnswered && fError.empty() && stop::Signal() == 0 && !timedOut)
        timedOut = pw_thread_loop_timed_wait_full(fLoop, &deadline) == -ETIMEDOUT;
    // An error outranks an answer, an answer outranks a stop, and a stop outranks the timeout.
    if (!fError.empty())
        return Reason(fError);
    if (fAnswered)
        return {};
    TRY(PipeWireStopped());
    return Reason("it did not answer within " + DescribeTimeout(timeout));
}

void PipeWireClient::StopLoop()
{
    if (fLoop != nullptr)
        pw_thread_loop_stop(fLoop);
}

PipeWireClient::~PipeWireClient()
{
    // With the loop thread ended, no callback can run and the rest needs no lock. The source and
    // the context use the loop, so they go before it. fLibrary is the first member and so is
    // destroyed last, which puts pw_deinit after all of this.
    StopLoop();
    if (fCore != nullptr) {
        spa_hook_remove(&fHooks->core);
        pw_core_disconnect(fCore);
    }
    if (fStopSource != nullptr)
        pw_loop_destroy_source(pw_thread_loop_get_loop(fLoop), fStopSource);
    if (fContext != nullptr)
        pw_context_destroy(fContext);
    if (fLoop != nullptr)
        pw_thread_loop_destroy(fLoop);
    if (fInfo != nullptr)
        pw_core_info_free(fInfo);
}

PipeWireClient::Lock::Lock(const PipeWireClient& client) : fLoop(client.fLoop)
{
    pw_thread_loop_lock(fLoop);
}

PipeWireClient::Lock::~Lock()
{
    pw_thread_loop_unlock(fLoop);
}

ErrorOr<void> PipeWireStopped()
{
    if (stop::Signal() == 0)
        return {};
    return Error{kOutputStopped,
                 std::string("stopped by ") + stop::SignalName(stop::Signal()) +
                     " while waiting for the PipeWire daemon"};
}

Error ClientErrorLine(Error error, const std::string& before, const std::string& after)
{
    if (error.code == kOutputStopped)
        return error;
    // For example, "cannot connect to the PipeWire daemon: " before "it did not answer within a
    // second".
    return Error{error.code, before + error.message + after};
}

}  // namespace platform
