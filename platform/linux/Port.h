#pragma once
// A node's control port: a bounded queue of small messages that any thread
// may write and one thread reads, with a file descriptor that becomes
// readable when a message waits.

#include <atomic>
#include <memory>
#include <string>

#include "kit/SupportDefs.h"

namespace platform {

// A port's reader that takes messages of one code on the writing thread, in
// place of the queue, when it can do with them what its own thread would,
// at once and without waiting for anything of that thread's.
class DirectReader {
public:
    virtual void TakeMessage(int32 code, const void* data, size_t size) = 0;

protected:
    ~DirectReader() = default;
};

class Port : public std::enable_shared_from_this<Port> {
public:
    // The largest payload one message carries, in bytes.
    static constexpr size_t kMaxMessageSize = 256;
    static constexpr int32 kDefaultCapacity = 64;

    // A new port with its ID in the port registry, or null when the kernel
    // gives no event descriptor. It holds `capacity` messages rounded up to
    // a power of two, and at least two.
    ORVALIN_EXPORT static std::shared_ptr<Port> Create(const char* name,
                                                       int32 capacity = kDefaultCapacity);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    port_id ID() const { return fID; }
    const std::string& Name() const { return fName; }

    // Queues a message without blocking and without allocating (or hands it
    // to the direct reader, on the calling thread, when its code is the
    // direct one; B_BUSY while another thread's message is inside it): B_OK,
    // B_WOULD_BLOCK when the port is full, B_BAD_VALUE for a payload over
    // kMaxMessageSize, B_BAD_PORT_ID once the port is closed.
    ORVALIN_EXPORT status_t Write(int32 code, const void* data, size_t size);

    // Takes the oldest message without waiting. Answers its payload size, or
    // B_WOULD_BLOCK when none waits, B_BAD_VALUE when `capacity` is too small
    // (the message stays queued), B_BAD_PORT_ID once closed and empty.
    ORVALIN_EXPORT ssize_t TryRead(int32* outCode, void* buffer, size_t capacity);
    // Waits for a message until `deadline`, a system time in microseconds
    // (B_INFINITE_TIMEOUT: no limit), then reads it as TryRead does; answers
    // B_TIMED_OUT when none came. Only one thread reads a port.
    ORVALIN_EXPORT ssize_t Read(int32* outCode, void* buffer, size_t capacity, bigtime_t deadline);
    // Waits until a message may be waiting, the port is woken, or `deadline`
    // passes. True unless the deadline passed. During an `unhurried` wait, a
    // message of the unhurried code from a thread that defers its wakes
    // (DeferWakesOnThisThread) wakes the reader only when that thread next
    // flushes them: a burst of buffers then costs its writer one system call
    // and the reader one wake-up.
    ORVALIN_EXPORT bool Wait(bigtime_t deadline, bool unhurried = false);
    // The code of the messages whose wakes an unhurried wait lets writers
    // defer (0: none). The reader's thread, before it waits.
    void SetUnhurriedCode(int32 code) { fUnhurriedCode.store(code, std::memory_order_relaxed); }

    // From now on, messages of `code` go straight to `reader` on the thread
    // that writes them, without a wake of the port's reader. A null reader
    // ends that, and returns once no writer is still inside the old one, so
    // that the reader can be taken apart or its state changed safely. The
    // reader's thread, never from inside the reader; `reader` outlives its
    // time here.
    ORVALIN_EXPORT void SetDirectReader(int32 code, DirectReader* reader);
    // True while messages of `code` go to a direct reader. Any thread.
    bool IsDirect(int32 code) const
    {
        return fDirectReader.load(std::memory_order_relaxed) != nullptr &&
            fDirectCode.load(std::memory_order_relaxed) == code;
    }

    // Makes the calling thread defer the wakes that its messages of a port's
    // unhurried code owe to that port's unhurried reader, until it calls
    // FlushDeferredWakes. A thread that does so must flush before it
    // sleeps or blocks, and before it ends.
    ORVALIN_EXPORT static void DeferWakesOnThisThread();
    // Wakes every reader that the calling thread's messages left asleep.
    ORVALIN_EXPORT static void FlushDeferredWakes();
    // The same, for at most `timeout` microseconds of the monotonic clock,
    // whatever clock system_time() reads.
    bool WaitFor(bigtime_t timeout);
    // Waits until the port may have room for a message (its reader took
    // one since the port was found full) or is closed, for at most `timeout`
    // microseconds of the monotonic clock: true unless the time ran out.
    // Any thread but the reader's, which would wait for itself; the reader
    // pays for the wake only while a writer waits.
    ORVALIN_EXPORT bool WaitForRoom(bigtime_t timeout);
    // Makes a waiting reader return from Wait.
    void Wake();
    // Refuses further writes and wakes the reader.
    ORVALIN_EXPORT void Close();
    bool IsClosed() const { return fClosed.load(std::memory_order_acquire); }
    ORVALIN_EXPORT int32 CountMessages() const;
    // False when no message waits, without a call: what the reader asks
    // before every TryRead on the buffer path. True may still find a message
    // that its writer has not finished.
    bool MayHaveMessage() const
    {
        return fEnqueue.load(std::memory_order_acquire) != fDequeue.load(std::memory_order_relaxed);
    }

private:
    struct Slot;
    Port(port_id id, const char* name, int32 capacity, int eventFD);
    void ClearWake();
    // True when the next write may find a free slot.
    bool HasRoom() const;
    // Wakes every writer in WaitForRoom. Never blocks, never allocates.
    void WakeRoomWaiters();
    // Owes the wake of this port's reader to the calling thread's next
    // flush: false when the thread does not defer, or owes too many.
    bool Defer();
    // The reader's state, seen by writers.
    enum Sleep : int32 { kAwake, kAsleep, kAsleepUnhurried };
    // Polls the event descriptor; null waits for ever. True when it fired.
    bool Poll(const struct timespec* timeout, Sleep how = kAsleep);
    // Hands a message to the direct reader: taken, refused while another
    // writer is inside it, or not taken since it is gone.
    enum class DirectWrite { kTaken, kBusy, kGone };
    DirectWrite WriteDirect(int32 code, const void* data, size_t size);

    port_id fID;
    std::string fName;
    int fEventFD;
    uint32 fMask;
    std::unique_ptr<Slot[]> fSlots;
    std::unique_ptr<std::atomic<uint64>[]> fSequences;  // one per slot
    alignas(64) std::atomic<uint64> fEnqueue{0};
    alignas(64) std::atomic<uint64> fDequeue{0};
    // The writers in WaitForRoom, beside the reader's own position so that
    // its look at them after every read costs no other cache line; writers
    // touch it only when the port is full.
    std::atomic<int32> fRoomWaiters{0};
    // Moved by the reader each time it frees room for a waiting writer: the
    // futex word those writers sleep on.
    std::atomic<uint32> fRoomGeneration{0};
    std::atomic<bool> fClosed{false};
    // Not kAwake while the reader waits in Poll: only then does a writer pay
    // for the wake-up, and a deferring writer of fUnhurriedCode pays it only
    // once for all it wrote, when it flushes, while the sleep is unhurried.
    std::atomic<int32> fSleeping{kAwake};
    std::atomic<int32> fUnhurriedCode{0};
    // True from a Wake until the reader clears it: spares a read otherwise.
    std::atomic<bool> fWakePending{false};
    // The direct reader and its code, and the writers inside it now: on a
    // line of their own, since the port's other writers and its reader
    // never touch them on the way of a direct message.
    alignas(64) std::atomic<DirectReader*> fDirectReader{nullptr};
    std::atomic<int32> fDirectCode{0};
    std::atomic<int32> fDirectWriters{0};
};

// The port with this ID, or null. Takes the registry's lock: resolve once and
// keep the result on paths that must not lock.
ORVALIN_EXPORT std::shared_ptr<Port> FindPort(port_id id);
// Wakes the reader of every port, for a manual clock that moved.
void WakeAllPorts();

}  // namespace platform

// The kit's port calls, on the registry above.
port_id create_port(int32 capacity, const char* name);
status_t delete_port(port_id port);
ORVALIN_EXPORT status_t write_port(port_id port, int32 code, const void* buffer, size_t bufferSize);
// `timeout` in microseconds from now (B_INFINITE_TIMEOUT: no limit).
ssize_t read_port_etc(port_id port, int32* code, void* buffer, size_t bufferSize,
                      bigtime_t timeout);
