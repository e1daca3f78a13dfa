// Ports and buffer groups under contention: writers on several threads
// against one reader that sleeps whenever the port runs dry, and requests
// and recycles on several threads against a group too small for all of
// them. The outcomes are exact counts; the waits are bounded by a guard that
// only a fault reaches, and no result depends on the machine's speed.

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ThreadState.h"
#include "kit/BufferGroup.h"
#include "kit/FrameTime.h"
#include "kit/TimeSource.h"
#include "linux/Port.h"

namespace {

using platform::Port;

constexpr bigtime_t kGuard = 10'000'000;  // microseconds

// What each writer sends: who it is, how many it sent before, and a check
// of both that a torn copy would not keep.
struct Stamp {
    uint32 writer;
    uint32 sequence;
    uint64 check;
};

uint64 CheckOf(uint32 writer, uint32 sequence)
{
    return ((uint64(writer) << 32) | sequence) * 0x9e3779b97f4a7c15ull;
}

// Waits until `value` reaches `target`, without a timeout: whoever moves
// it on a failure moves it to INT_MAX.
void AwaitAtLeast(std::atomic<int>& value, int target)
{
    for (int seen; (seen = value.load(std::memory_order_acquire)) < target;)
        value.wait(seen, std::memory_order_acquire);
}

TEST(PortThreaded, WritersToASleepingReaderLoseAndRepeatNothing)
{
    // Each round, every writer sends a burst that alone fills the port
    // twice, so writers also meet a full port. On even rounds they start
    // only once the reader sleeps in its poll; on odd rounds as soon as it
    // has read the round before, racing it on its way to sleep.
    constexpr int kWriters = 4;
    constexpr int kRounds = 200;
    constexpr int kBurst = 16;
    constexpr int kPerRound = kWriters * kBurst;
    constexpr int kTotal = kPerRound * kRounds;
    auto port = Port::Create("contended", 8);
    ASSERT_TRUE(port);

    std::atomic<int> received{0};  // moved on once a round, INT_MAX on a failure
    std::atomic<int> round{0};  // the rounds writers may write; INT_MAX on a failure
    std::atomic<pid_t> readerID{0};
    std::atomic<bool> failed{false};

    struct Read {
        int count = 0;
        int wrong = 0;  // out of order, repeated, torn or from nobody
        ssize_t error = 0;  // the Read that failed, if one did
    } read;
    std::thread reader([&] {
        readerID.store(ThisThreadID(), std::memory_order_release);
        readerID.notify_all();
        std::vector<uint32> next(kWriters, 0);
        while (read.count < kTotal) {
            Stamp stamp;
            int32 code = -1;
            ssize_t size = port->Read(&code, &stamp, sizeof stamp,
                                      platform::SaturatingAdd(system_time(), kGuard));
            if (size != static_cast<ssize_t>(sizeof stamp)) {
                read.error = size;
                break;
            }
            const bool known = code >= 0 && code < kWriters && stamp.writer == uint32(code);
            if (!known || stamp.sequence != next[stamp.writer] ||
                stamp.check != CheckOf(stamp.writer, stamp.sequence))
                read.wrong++;
            else
                next[stamp.writer]++;
            if (++read.count % kPerRound == 0) {
                received.store(read.count, std::memory_order_release);
                received.notify_all();
            }
        }
        if (read.count < kTotal) {
            failed.store(true);
            received.store(INT_MAX, std::memory_order_release);
            received.notify_all();
        }
    });

    std::atomic<int> badWrites{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; w++) {
        writers.emplace_back([&, w] {
            for (int r = 0; r < kRounds; r++) {
                AwaitAtLeast(round, r + 1);
                if (failed.load())
                    return;
                for (int k = 0; k < kBurst; k++) {
                    Stamp stamp{uint32(w), uint32(r * kBurst + k), 0};
                    stamp.check = CheckOf(stamp.writer, stamp.sequence);
                    status_t status;
                    while ((status = port->Write(w, &stamp, sizeof stamp)) == B_WOULD_BLOCK) {
                        if (failed.load())
                            return;
                        std::this_thread::yield();
                    }
                    if (status != B_OK) {
                        badWrites++;
                        return;
                    }
                }
            }
        });
    }

    for (pid_t seen; (seen = readerID.load(std::memory_order_acquire)) == 0;)
        readerID.wait(seen);
    int asleep = 0;
    for (int r = 0; r < kRounds && !failed.load(); r++) {
        AwaitAtLeast(received, r * kPerRound);
        if (r % 2 == 0 && !failed.load())
            asleep += WaitUntilBlockedIn(readerID.load(), SYS_ppoll, kGuard);
        round.store(r + 1, std::memory_order_release);
        round.notify_all();
    }
    if (failed.load()) {
        round.store(INT_MAX, std::memory_order_release);
        round.notify_all();
    }
    for (std::thread& writer : writers)
        writer.join();
    reader.join();

    EXPECT_EQ(read.count, kTotal) << "the reader's last Read answered " << read.error;
    EXPECT_EQ(read.wrong, 0);
    EXPECT_EQ(badWrites.load(), 0);
    EXPECT_EQ(asleep, kRounds / 2) << "the reader did not always fall asleep on an empty port";
    EXPECT_EQ(port->CountMessages(), 0);
    int32 code;
    Stamp extra;
    EXPECT_EQ(port->TryRead(&code, &extra, sizeof extra), B_WOULD_BLOCK);
}

// Lends one of the group's buffers at a time to whoever holds it, and
// tells when two hold the same one.
class Holders {
public:
    explicit Holders(BBufferGroup& group)
    {
        // The group lends each of its buffers once before it runs dry.
        int32 count = 0;
        group.CountBuffers(&count);
        for (int32 i = 0; i < count; i++)
            fBuffers.push_back(group.RequestBuffer(1, 0));
        for (BBuffer* buffer : fBuffers)
            buffer->Recycle();
        fHolder = std::vector<std::atomic<int>>(fBuffers.size());
    }

    size_t Count() const { return fBuffers.size(); }

    // Marks `buffer` as held by `who` (from 1) and fills it with that mark;
    // false when it is none of the group's or someone held it already.
    bool Take(BBuffer* buffer, int who)
    {
        int index = IndexOf(buffer);
        int none = 0;
        if (index < 0 || !fHolder[index].compare_exchange_strong(none, who))
            return false;
        std::memset(buffer->Data(), who, buffer->SizeAvailable());
        return true;
    }

    // Gives `buffer` up; false when its contents changed while `who` held it.
    bool Give(BBuffer* buffer, int who)
    {
        auto* bytes = static_cast<const unsigned char*>(buffer->Data());
        bool intact = std::all_of(bytes, bytes + buffer->SizeAvailable(),
                                  [who](unsigned char b) { return b == who; });
        fHolder[IndexOf(buffer)].store(0);
        return intact;
    }

private:
    int IndexOf(BBuffer* buffer) const
    {
        auto it = std::find(fBuffers.begin(), fBuffers.end(), buffer);
        return it == fBuffers.end() ? -1 : static_cast<int>(it - fBuffers.begin());
    }

    std::vector<BBuffer*> fBuffers;
    std::vector<std::atomic<int>> fHolder;
};

// Every buffer back in the group and lent once more: all of them, each once.
void ExpectWhole(BBufferGroup& group, size_t count)
{
    EXPECT_TRUE(group.AllReclaimed());
    EXPECT_EQ(group.CountFree(), static_cast<int32>(count));
    std::vector<BBuffer*> all;
    for (size_t i = 0; i < count; i++)
        all.push_back(group.RequestBuffer(1, 0));
    EXPECT_EQ(std::count(all.begin(), all.end(), nullptr), 0);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    EXPECT_EQ(group.RequestBuffer(1, 0), nullptr);
    for (BBuffer* buffer : all)
        if (buffer != nullptr)
            buffer->Recycle();
}

// A direct reader that holds the writer inside until it is let go.
class HoldingReader final : public platform::DirectReader {
public:
    void TakeMessage(int32 code, const void* data, size_t size) override
    {
        taken.fetch_add(1, std::memory_order_acq_rel);
        taken.notify_all();
        AwaitAtLeast(letGo, 1);
    }
    std::atomic<int> taken{0};
    std::atomic<int> letGo{0};
};

TEST(PortThreaded, ADirectReaderTakesOneWriterAtATimeAndItsEndWaitsForIt)
{
    // The writer is inside the reader when another writes, and when the
    // reader's end is asked for: the other is refused, and the end blocks
    // until the writer has left, so that the reader's state is its
    // own again when the call returns; the code then queues once more.
    constexpr int32 kDirect = 9;
    auto port = Port::Create("direct");
    ASSERT_TRUE(port);
    HoldingReader reader;
    port->SetDirectReader(kDirect, &reader);
    const char byte = 1;
    std::thread writer([&] { EXPECT_EQ(port->Write(kDirect, &byte, sizeof byte), B_OK); });
    AwaitAtLeast(reader.taken, 1);
    EXPECT_EQ(port->CountMessages(), 0);
    // One message at a time: a second writer is refused, not let in.
    EXPECT_EQ(port->Write(kDirect, &byte, sizeof byte), B_BUSY);
    EXPECT_EQ(port->CountMessages(), 0);

    std::atomic<pid_t> enderID{0};
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        enderID.store(ThisThreadID(), std::memory_order_release);
        port->SetDirectReader(kDirect, nullptr);
        ended.store(true, std::memory_order_release);
    });
    while (enderID.load(std::memory_order_acquire) == 0)
        std::this_thread::yield();
    EXPECT_TRUE(WaitUntilBlockedIn(enderID.load(), SYS_futex, kGuard));
    EXPECT_FALSE(ended.load(std::memory_order_acquire)) << "the end did not wait for the writer";
    reader.letGo.store(1, std::memory_order_release);
    reader.letGo.notify_all();
    writer.join();
    ender.join();
    EXPECT_TRUE(ended.load());

    EXPECT_FALSE(port->IsDirect(kDirect));
    EXPECT_EQ(port->Write(kDirect, &byte, sizeof byte), B_OK);
    EXPECT_EQ(port->CountMessages(), 1);
    EXPECT_EQ(reader.taken.load(), 1);
}

TEST(PortThreaded, AWriterThatDefersWakesAnUnhurriedReaderOnceItFlushes)
{
    // A writer that defers its wakes leaves an unhurried reader asleep for
    // a message of the unhurried code: the reader's first wait runs to its
    // deadline with the message waiting. The writer's flush ends the second
    // wait, and a message of any other code the third, each at once (their
    // deadlines lie twice the guard away).
    constexpr int32 kUnhurried = 7;
    constexpr int32 kUrgent = 8;
    constexpr bigtime_t kShortWait = 200'000;  // microseconds
    auto port = Port::Create("unhurried");
    ASSERT_TRUE(port);
    port->SetUnhurriedCode(kUnhurried);

    std::atomic<pid_t> readerID{0};
    std::atomic<int> phase{0};  // the reader's waits that are over
    bool woken[3] = {true, false, false};
    int32 waitingAfterFirst = -1;
    std::thread reader([&] {
        readerID.store(ThisThreadID(), std::memory_order_release);
        for (int i = 0; i < 3; i++) {
            bigtime_t deadline = i == 0 ? system_time() + kShortWait
                                        : platform::SaturatingAdd(system_time(), 2 * kGuard);
            woken[i] = port->Wait(deadline, true);
            if (i == 0)
                waitingAfterFirst = port->CountMessages();
            int32 code;
            char byte;
            port->TryRead(&code, &byte, sizeof byte);
            phase.store(i + 1, std::memory_order_release);
            phase.notify_all();
        }
    });
    bool asleep[3] = {};
    std::thread writer([&] {
        Port::DeferWakesOnThisThread();
        while (readerID.load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
        const char byte = 1;
        for (int i = 0; i < 3; i++) {
            AwaitAtLeast(phase, i);
            asleep[i] = WaitUntilBlockedIn(readerID.load(), SYS_ppoll, kGuard);
            port->Write(i < 2 ? kUnhurried : kUrgent, &byte, sizeof byte);
            if (i == 1)
                Port::FlushDeferredWakes();
        }
        AwaitAtLeast(phase, 3);
    });
    writer.join();
    reader.join();
    EXPECT_TRUE(asleep[0] && asleep[1] && asleep[2]);
    EXPECT_FALSE(woken[0]) << "a deferred message woke the reader";
    EXPECT_EQ(waitingAfterFirst, 1);
    EXPECT_TRUE(woken[1]) << "the flush did not wake the reader";
    EXPECT_TRUE(woken[2]) << "a message of another code did not wake the reader";
}

TEST(PortThreaded, AWriterWaitingForRoomSleepsUntilTheReaderTakesOneOrThePortCloses)
{
    // The writer finds the port full and waits with a limit twice the
    // guard away; only what the reader does ends its sleep. A read leaves
    // room for the message; a close leaves none, and the write says so.
    enum class Release { kRead, kClose };
    for (Release release : {Release::kRead, Release::kClose}) {
        SCOPED_TRACE(release == Release::kRead ? "read" : "close");
        auto port = Port::Create("full", 2);
        ASSERT_TRUE(port);
        const char byte = 1;
        while (port->Write(1, &byte, sizeof byte) == B_OK) {}
        ASSERT_EQ(port->CountMessages(), 2);

        std::atomic<pid_t> writerID{0};
        bool room = false;
        status_t written = B_ERROR;
        std::thread writer([&] {
            writerID.store(ThisThreadID(), std::memory_order_release);
            room = port->WaitForRoom(2 * kGuard);
            written = port->Write(2, &byte, sizeof byte);
        });
        while (writerID.load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
        EXPECT_TRUE(WaitUntilBlockedIn(writerID.load(), SYS_futex, kGuard));
        int32 code = 0;
        char got;
        if (release == Release::kRead)
            EXPECT_EQ(port->TryRead(&code, &got, sizeof got), 1);
        else
            port->Close();
        writer.join();
        EXPECT_TRUE(room);
        if (release == Release::kRead) {
            EXPECT_EQ(written, B_OK);
            EXPECT_EQ(port->TryRead(&code, &got, sizeof got), 1);
            EXPECT_EQ(port->TryRead(&code, &got, sizeof got), 1);
            EXPECT_EQ(code, 2);
        } else {
            EXPECT_EQ(written, B_BAD_PORT_ID);
        }
    }
}

TEST(PortThreaded, WritersWaitingForRoomInATinyPortAreEachWokenAndLoseNothing)
{
    // Writers that meet the port full wait for room, with a limit only a
    // missed wake reaches; the reader drains it and sleeps whenever it runs
    // dry, which is when a missed wake would leave both sides asleep.
    constexpr int kWriters = 4;
    constexpr int kEach = 2000;
    auto port = Port::Create("tiny", 2);
    ASSERT_TRUE(port);
    std::atomic<int> timedOut{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; w++) {
        writers.emplace_back([&, w] {
            for (uint32 i = 0; i < kEach; i++) {
                Stamp stamp{static_cast<uint32>(w), i, CheckOf(w, i)};
                while (port->Write(1, &stamp, sizeof stamp) == B_WOULD_BLOCK) {
                    if (!port->WaitForRoom(kGuard)) {
                        timedOut.fetch_add(1);
                        return;
                    }
                }
            }
        });
    }
    std::vector<uint32> next(kWriters, 0);
    int read = 0;
    int wrong = 0;
    while (read < kWriters * kEach) {
        int32 code;
        Stamp stamp;
        if (port->Read(&code, &stamp, sizeof stamp, system_time() + kGuard) !=
            static_cast<ssize_t>(sizeof stamp))
            break;
        if (stamp.writer >= kWriters || stamp.sequence != next[stamp.writer]++ ||
            stamp.check != CheckOf(stamp.writer, stamp.sequence))
            wrong++;
        read++;
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(timedOut.load(), 0) << "a writer waiting for room was never woken";
    EXPECT_EQ(read, kWriters * kEach);
    EXPECT_EQ(wrong, 0);
}

TEST(PortThreaded, AWaitForRoomThatNobodyMakesEndsAtItsLimit)
{
    auto port = Port::Create("full", 2);
    ASSERT_TRUE(port);
    const char byte = 1;
    while (port->Write(1, &byte, sizeof byte) == B_OK) {}
    EXPECT_FALSE(port->WaitForRoom(2000));
    EXPECT_FALSE(port->WaitForRoom(-1)) << "a limit in the past waits not at all";
    // A port with room answers at once, whatever the limit.
    int32 code;
    char got;
    port->TryRead(&code, &got, sizeof got);
    EXPECT_TRUE(port->WaitForRoom(B_INFINITE_TIMEOUT));
}

TEST(BufferGroupThreaded, ThreadsSharingTooFewBuffersEachGetEveryRequestAlone)
{
    // Six threads for three buffers: most requests wait for a recycle.
    constexpr int kThreads = 6;
    constexpr int kCycles = 2000;
    BBufferGroup group(256, 3);
    ASSERT_EQ(group.InitCheck(), B_OK);
    Holders holders(group);

    struct Tally {
        int lent = 0;
        int missing = 0;  // requests that came back empty within the guard
        int shared = 0;  // buffers lent while another thread held them
    };
    std::vector<Tally> tallies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            Tally& tally = tallies[t];
            for (int c = 0; c < kCycles; c++) {
                BBuffer* buffer = group.RequestBuffer(256, kGuard);
                if (buffer == nullptr) {
                    tally.missing++;
                    continue;
                }
                tally.lent++;
                if (!holders.Take(buffer, t + 1)) {
                    tally.shared++;
                    continue;  // someone else holds it and gives it back
                }
                std::this_thread::yield();
                tally.shared += !holders.Give(buffer, t + 1);
                buffer->Recycle();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; t++) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(tallies[t].lent, kCycles);
        EXPECT_EQ(tallies[t].missing, 0);
        EXPECT_EQ(tallies[t].shared, 0);
    }
    ExpectWhole(group, holders.Count());
}

TEST(BufferGroupThreaded, WaitersAsleepOnAnEmptyGroupAreServedByEachRecycle)
{
    // The test holds all three buffers until six requests sleep on the
    // empty group, then gives them back: each recycle wakes one waiter,
    // which recycles in turn, until every waiter got a buffer. The waiters
    // would give up only after twice the guard, so a recycle that woke
    // nobody shows as waiters still asleep when the guard runs out.
    constexpr int kWaiters = 6;
    BBufferGroup group(256, 3);
    ASSERT_EQ(group.InitCheck(), B_OK);
    std::vector<BBuffer*> held;
    for (int i = 0; i < 3; i++)
        held.push_back(group.RequestBuffer(256, 0));
    ASSERT_EQ(std::count(held.begin(), held.end(), nullptr), 0);

    std::vector<std::atomic<pid_t>> ids(kWaiters);
    std::vector<BBuffer*> got(kWaiters, nullptr);
    std::mutex lock;
    std::condition_variable changed;
    int served = 0;
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; w++) {
        waiters.emplace_back([&, w] {
            ids[w].store(ThisThreadID());
            got[w] = group.RequestBuffer(256, 2 * kGuard);
            if (got[w] != nullptr)
                got[w]->Recycle();
            std::lock_guard guard(lock);
            served++;
            changed.notify_all();
        });
    }
    int asleep = 0;
    for (int w = 0; w < kWaiters; w++) {
        while (ids[w].load() == 0)
            std::this_thread::yield();
        asleep += WaitUntilBlockedIn(ids[w].load(), SYS_futex, kGuard);
    }
    EXPECT_EQ(asleep, kWaiters);
    EXPECT_EQ(group.CountFree(), 0);
    for (BBuffer* buffer : held)
        buffer->Recycle();
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::microseconds(kGuard),
                                     [&] { return served == kWaiters; }))
            << served << " of " << kWaiters << " waiters woken";
    }
    for (std::thread& waiter : waiters)
        waiter.join();

    EXPECT_EQ(std::count(got.begin(), got.end(), nullptr), 0);
    ExpectWhole(group, 3);
}

}  // namespace
