#include "linux/Port.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "kit/FrameTime.h"
#include "kit/TimeSource.h"
#include "linux/Clock.h"

namespace platform {

// One cell of the ring; its sequence, which tells writers and the reader
// whose turn the cell is (the bounded queue of Dmitry Vyukov), is kept apart
// in fSequences. Cells are left unwritten until a message fills them, so that
// the pages of a large, quiet port never become resident.
struct Port::Slot {
    int32 code;
    uint32 size;
    unsigned char data[kMaxMessageSize];
};

namespace {

struct Registry {
    std::mutex lock;
    std::map<port_id, std::weak_ptr<Port>> ports;
    port_id nextID = 1;
};

Registry& ThePorts()
{
    static Registry* instance = new Registry;  // outlives every static port holder
    return *instance;
}

// Copies a payload. Most are a few words (a buffer's message is 16 bytes),
// which two fixed moves that may overlap copy faster than a call of memcpy
// with a size it cannot know.
void CopyPayload(void* to, const void* from, size_t size)
{
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    if (size >= 8 && size <= 16) {
        std::memcpy(out, in, 8);
        std::memcpy(out + size - 8, in + size - 8, 8);
    } else if (size > 16 && size <= 32) {
        std::memcpy(out, in, 16);
        std::memcpy(out + size - 16, in + size - 16, 16);
    } else {
        std::memcpy(out, in, size);
    }
}

// How long a writer waiting for room sleeps between two looks when the
// kernel gives no process-wide barrier, in microseconds: without it a wake
// may be missed (see WaitForRoom), and the look finds the room instead.
constexpr bigtime_t kUnfencedRoomLook = 1000;

// The process's claim to the barrier below, made as the library loads: the
// kernel registers a process of one thread at once (3 us here), but makes
// one of several wait for a grace period of its own (15 to 25 ms here).
const bool gBarrierRegistered =
    syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;

// Makes every thread of the process pass a full memory barrier (one
// membarrier(2) call, which interrupts the CPUs running them), so that the
// reader's look for waiting writers after a read needs none of its own.
// False when the kernel refuses it.
bool ProcessWideBarrier()
{
    return gBarrierRegistered &&
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// The ring's slots for `n` messages. At least two: a slot's sequence tells
// a full slot from a free one by the lap, and in a ring of one a full slot
// reads as free to the next writer, which wrote over the message.
uint32 RingSize(int32 n)
{
    uint32 size = 2;
    while (size < static_cast<uint32>(n))
        size <<= 1;
    return size;
}

}  // namespace

std::shared_ptr<Port> Port::Create(const char* name, int32 capacity)
{
    if (capacity < 1)
        return nullptr;
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return nullptr;
    Registry& reg = ThePorts();
    std::lock_guard guard(reg.lock);
    port_id id = reg.nextID++;
    std::shared_ptr<Port> port(new Port(id, name ? name : "", capacity, fd));
    reg.ports[id] = port;
    return port;
}

Port::Port(port_id id, const char* name, int32 capacity, int eventFD)
    : fID(id), fName(name), fEventFD(eventFD), fMask(RingSize(capacity) - 1),
      fSlots(new Slot[fMask + 1]), fSequences(new std::atomic<uint64>[fMask + 1])
{
    for (uint32 i = 0; i <= fMask; i++)
        fSequences[i].store(i, std::memory_order_relaxed);
}

Port::~Port()
{
    {
        Registry& reg = ThePorts();
        std::lock_guard guard(reg.lock);
        auto it = reg.ports.find(fID);
        if (it != reg.ports.end() && it->second.expired())
            reg.ports.erase(it);
    }
    close(fEventFD);
}

status_t Port::Write(int32 code, const void* data, size_t size)
{
    if (size > kMaxMessageSize || (size > 0 && data == nullptr))
        return B_BAD_VALUE;
    if (IsClosed())
        return B_BAD_PORT_ID;
    if (fDirectReader.load(std::memory_order_relaxed) != nullptr &&
        code == fDirectCode.load(std::memory_order_relaxed)) {
        if (DirectWrite written = WriteDirect(code, data, size); written != DirectWrite::kGone)
            return written == DirectWrite::kTaken ? B_OK : B_BUSY;
    }
    uint64 position = fEnqueue.load(std::memory_order_relaxed);
    Slot* slot;
    for (;;) {
        slot = &fSlots[position & fMask];
        uint64 sequence = fSequences[position & fMask].load(std::memory_order_acquire);
        int64 diff = static_cast<int64>(sequence) - static_cast<int64>(position);
        if (diff == 0) {
            // Sequentially consistent, with the look at fSleeping below and
            // the reader's announcement of its sleep in Poll: either the
            // reader sees this message or this writer sees it asleep. On
            // x86 the exchange is the one locked instruction of a write.
            if (fEnqueue.compare_exchange_weak(position, position + 1, std::memory_order_seq_cst,
                                               std::memory_order_relaxed))
                break;
        } else if (diff < 0) {
            return B_WOULD_BLOCK;
        } else {
            position = fEnqueue.load(std::memory_order_relaxed);
        }
    }
    slot->code = code;
    slot->size = static_cast<uint32>(size);
    if (size > 0)
        CopyPayload(slot->data, data, size);
    fSequences[position & fMask].store(position + 1, std::memory_order_release);
    // A reader that is not asleep sees the message without a system call.
    int32 sleeping = fSleeping.load(std::memory_order_seq_cst);
    if (sleeping == kAwake)
        return B_OK;
    if (sleeping == kAsleepUnhurried && code == fUnhurriedCode.load(std::memory_order_relaxed) &&
        Defer())
        return B_OK;
    Wake();
    return B_OK;
}

Port::DirectWrite Port::WriteDirect(int32 code, const void* data, size_t size)
{
    // Sequentially consistent, with the reader's store of a null reader and
    // its look at the count in SetDirectReader: either this writer sees the
    // reader gone, or the reader sees this writer inside and waits for it.
    // A writer that finds another inside is refused rather than let in
    // beside it, so that the reader takes one message at a time whoever
    // writes, and nobody waits.
    DirectWrite result = DirectWrite::kBusy;
    if (fDirectWriters.fetch_add(1, std::memory_order_seq_cst) == 0) {
        DirectReader* reader = fDirectReader.load(std::memory_order_seq_cst);
        if (reader != nullptr && code == fDirectCode.load(std::memory_order_relaxed)) {
            reader->TakeMessage(code, data, size);
            result = DirectWrite::kTaken;
        } else {
            result = DirectWrite::kGone;
        }
    }
    if (fDirectWriters.fetch_sub(1, std::memory_order_release) == 1)
        fDirectWriters.notify_all();  // no system call unless someone waits
    return result;
}

void Port::SetDirectReader(int32 code, DirectReader* reader)
{
    if (reader != nullptr) {
        fDirectCode.store(code, std::memory_order_relaxed);
        // Release: a writer that sees the reader sees what the reader's
        // thread made ready for it.
        fDirectReader.store(reader, std::memory_order_seq_cst);
        return;
    }
    fDirectReader.store(nullptr, std::memory_order_seq_cst);
    for (int32 inside = fDirectWriters.load(std::memory_order_seq_cst); inside != 0;
         inside = fDirectWriters.load(std::memory_order_acquire))
        fDirectWriters.wait(inside, std::memory_order_acquire);
}

ssize_t Port::TryRead(int32* outCode, void* buffer, size_t capacity)
{
    uint64 position = fDequeue.load(std::memory_order_relaxed);
    Slot* slot = &fSlots[position & fMask];
    uint64 sequence = fSequences[position & fMask].load(std::memory_order_acquire);
    if (static_cast<int64>(sequence) - static_cast<int64>(position + 1) < 0)
        return IsClosed() ? B_BAD_PORT_ID : B_WOULD_BLOCK;
    if (slot->size > capacity)
        return B_BAD_VALUE;
    *outCode = slot->code;
    size_t size = slot->size;
    if (size > 0)
        CopyPayload(buffer, slot->data, size);
    fDequeue.store(position + 1, std::memory_order_relaxed);
    fSequences[position & fMask].store(position + fMask + 1, std::memory_order_release);
    // A writer waiting for room is told. The look is a plain load: a writer
    // that starts to wait makes the process-wide barrier that orders it
    // after the store above, so that either the writer sees the free slot
    // or this load sees the writer. Only the compiler must keep the order.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (fRoomWaiters.load(std::memory_order_relaxed) != 0) [[unlikely]]
        WakeRoomWaiters();
    return static_cast<ssize_t>(size);
}

bool Port::HasRoom() const
{
    uint64 position = fEnqueue.load(std::memory_order_relaxed);
    uint64 sequence = fSequences[position & fMask].load(std::memory_order_acquire);
    // Behind the position: the slot still holds a message the reader has
    // not taken. Ahead of it: another writer took it, and moved on.
    return static_cast<int64>(sequence - position) >= 0;
}

static_assert(sizeof(std::atomic<uint32>) == sizeof(uint32) &&
                  std::atomic<uint32>::is_always_lock_free,
              "a futex sleeps on the atomic's own word");

bool Port::WaitForRoom(bigtime_t timeout)
{
    const bigtime_t deadline = SaturatingAdd(clock::Monotonic(), std::max<bigtime_t>(timeout, 0));
    fRoomWaiters.fetch_add(1, std::memory_order_seq_cst);
    const bool fenced = ProcessWideBarrier();
    auto* word = reinterpret_cast<uint32*>(&fRoomGeneration);
    bool room = false;
    for (;;) {
        // The generation before the look: a read after the look moves it,
        // and the futex then does not sleep.
        uint32 generation = fRoomGeneration.load(std::memory_order_acquire);
        if (HasRoom() || IsClosed()) {
            room = true;
            break;
        }
        bigtime_t left = deadline - clock::Monotonic();
        if (left <= 0)
            break;
        if (!fenced)
            left = std::min(left, kUnfencedRoomLook);
        // FUTEX_WAIT's timeout is relative, on the monotonic clock.
        struct timespec ts = clock::TimespecOf(left);
        syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, generation, &ts, nullptr, 0);
    }
    fRoomWaiters.fetch_sub(1, std::memory_order_relaxed);
    return room;
}

void Port::WakeRoomWaiters()
{
    fRoomGeneration.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32*>(&fRoomGeneration), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

ssize_t Port::Read(int32* outCode, void* buffer, size_t capacity, bigtime_t deadline)
{
    for (;;) {
        ssize_t result = TryRead(outCode, buffer, capacity);
        if (result != B_WOULD_BLOCK)
            return result;
        if (!Wait(deadline))
            return B_TIMED_OUT;
    }
}

bool Port::Wait(bigtime_t deadline, bool unhurried)
{
    const Sleep how = unhurried ? kAsleepUnhurried : kAsleep;
    // A thread about to sleep owes its deferred wakes first.
    FlushDeferredWakes();
    // Clear the wake-up before looking at the ring, so that a message written
    // after the look still wakes the poll below.
    ClearWake();
    if (CountMessages() > 0 || IsClosed())
        return true;
    for (;;) {
        bigtime_t now = system_time();
        if (deadline != B_INFINITE_TIMEOUT && now >= deadline)
            return false;
        if (deadline == B_INFINITE_TIMEOUT || clock::IsManual()) {
            // A manual clock moves only when a test moves it, and wakes every
            // port when it does.
            if (Poll(nullptr, how))
                return true;
        } else {
            bigtime_t wait = deadline - now;
            struct timespec ts = clock::TimespecOf(wait);
            if (Poll(&ts, how))
                return true;
        }
    }
}

bool Port::WaitFor(bigtime_t timeout)
{
    FlushDeferredWakes();
    ClearWake();
    if (CountMessages() > 0 || IsClosed())
        return true;
    bigtime_t deadline = SaturatingAdd(clock::Monotonic(), timeout);
    for (;;) {
        bigtime_t wait = deadline - clock::Monotonic();
        if (wait <= 0)
            return false;
        struct timespec ts = clock::TimespecOf(wait);
        if (Poll(&ts))
            return true;
    }
}

bool Port::Poll(const struct timespec* timeout, Sleep how)
{
    // Announce the sleep, then look once more: a writer either sees the flag
    // and wakes us, or wrote before the look and we see its message.
    fSleeping.store(how, std::memory_order_seq_cst);
    if (fEnqueue.load(std::memory_order_seq_cst) != fDequeue.load(std::memory_order_relaxed) ||
        IsClosed()) {
        fSleeping.store(kAwake, std::memory_order_relaxed);
        return true;
    }
    struct pollfd pfd = {fEventFD, POLLIN, 0};
    int result = ppoll(&pfd, 1, timeout, nullptr);
    fSleeping.store(kAwake, std::memory_order_relaxed);
    // The descriptor is readable: whoever cleared the flag before the write
    // landed left it so, and the next ClearWake must read it.
    if (result > 0)
        fWakePending.store(true, std::memory_order_release);
    return result > 0 || (result < 0 && errno != EINTR);
}

namespace {

// The wakes the calling thread owes, and whether it defers them at all. A
// reference to each port keeps it alive until the flush; a full list makes
// the next writer wake at once instead.
struct DeferredWakes {
    bool enabled = false;
    int count = 0;
    std::shared_ptr<Port> ports[8];
};

thread_local DeferredWakes tDeferred;

}  // namespace

bool Port::Defer()
{
    DeferredWakes& deferred = tDeferred;
    if (!deferred.enabled)
        return false;
    for (int i = 0; i < deferred.count; i++) {
        if (deferred.ports[i].get() == this)
            return true;
    }
    if (deferred.count == static_cast<int>(std::size(deferred.ports)))
        return false;
    // Taken once per port and flush, not per message.
    std::shared_ptr<Port> self = weak_from_this().lock();
    if (!self)
        return false;
    deferred.ports[deferred.count++] = std::move(self);
    return true;
}

void Port::DeferWakesOnThisThread()
{
    tDeferred.enabled = true;
}

void Port::FlushDeferredWakes()
{
    DeferredWakes& deferred = tDeferred;
    for (int i = 0; i < deferred.count; i++) {
        deferred.ports[i]->Wake();
        deferred.ports[i].reset();
    }
    deferred.count = 0;
}

void Port::Wake()
{
    fWakePending.store(true, std::memory_order_release);
    uint64 one = 1;
    ssize_t written = write(fEventFD, &one, sizeof(one));
    (void)written;  // a full counter is still readable
}

void Port::ClearWake()
{
    // Only a wake that was written needs a read to clear it.
    if (!fWakePending.exchange(false, std::memory_order_acq_rel))
        return;
    uint64 value;
    ssize_t got = read(fEventFD, &value, sizeof(value));
    (void)got;  // EAGAIN: a reader before us cleared it
}

void Port::Close()
{
    fClosed.store(true, std::memory_order_seq_cst);
    Wake();
    // A writer waiting for room learns that none will come.
    WakeRoomWaiters();
}

int32 Port::CountMessages() const
{
    uint64 in = fEnqueue.load(std::memory_order_acquire);
    uint64 out = fDequeue.load(std::memory_order_acquire);
    return static_cast<int32>(in - out);
}

std::shared_ptr<Port> FindPort(port_id id)
{
    Registry& reg = ThePorts();
    std::lock_guard guard(reg.lock);
    auto it = reg.ports.find(id);
    return it == reg.ports.end() ? nullptr : it->second.lock();
}

void WakeAllPorts()
{
    Registry& reg = ThePorts();
    std::lock_guard guard(reg.lock);
    for (auto& [id, weak] : reg.ports) {
        if (auto port = weak.lock())
            port->Wake();
    }
}

}  // namespace platform

namespace {

// Ports made through the C calls are kept alive here until deleted.
std::mutex gOwnedLock;
std::map<port_id, std::shared_ptr<platform::Port>> gOwned;

}  // namespace

port_id create_port(int32 capacity, const char* name)
{
    auto port = platform::Port::Create(name, capacity);
    if (!port)
        return B_NO_MEMORY;
    std::lock_guard guard(gOwnedLock);
    gOwned[port->ID()] = port;
    return port->ID();
}

status_t delete_port(port_id id)
{
    std::shared_ptr<platform::Port> port;
    {
        std::lock_guard guard(gOwnedLock);
        auto it = gOwned.find(id);
        if (it == gOwned.end())
            return B_BAD_PORT_ID;
        port = it->second;
        gOwned.erase(it);
    }
    port->Close();
    return B_OK;
}

status_t write_port(port_id id, int32 code, const void* buffer, size_t bufferSize)
{
    auto port = platform::FindPort(id);
    return port ? port->Write(code, buffer, bufferSize) : B_BAD_PORT_ID;
}

ssize_t read_port_etc(port_id id, int32* code, void* buffer, size_t bufferSize, bigtime_t timeout)
{
    auto port = platform::FindPort(id);
    if (!port)
        return B_BAD_PORT_ID;
    bigtime_t deadline = timeout == B_INFINITE_TIMEOUT
        ? B_INFINITE_TIMEOUT
        : platform::SaturatingAdd(system_time(), timeout);
    return port->Read(code, buffer, bufferSize, deadline);
}
