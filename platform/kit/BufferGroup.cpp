#include "kit/BufferGroup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "linux/Port.h"

namespace platform {

namespace {

// Gives a header the values of a new one, field by field: the compiler makes
// an assignment of a whole new header into a string store (rep stos), whose
// start-up alone costs more than these few stores. A field added to the
// header must be reset here too.
void ResetHeader(media_header* header, int32 id)
{
    static_assert(sizeof(media_header) == 120, "ResetHeader resets every field of the header");
    const media_header fresh{};
    header->type = fresh.type;
    header->buffer = id;
    header->destination = fresh.destination;
    header->time_source = fresh.time_source;
    header->_deprecated_ = 0;
    header->size_used = 0;
    header->start_time = 0;
    header->owner = fresh.owner;
    header->user_data_type = 0;
    std::memset(header->user_data, 0, sizeof(header->user_data));
    std::memset(header->_reserved_, 0, sizeof(header->_reserved_));
    header->flags = 0;
    header->data_offset = 0;
}

}  // namespace

// The memory and free list behind a group. The free list is a stack of
// buffer indices behind one atomic word, so that a request and a recycle
// cost a compare-and-swap each instead of a lock and an unlock of a mutex,
// which took about 14 ns a buffer of the offline path. The mutex and the
// condition serve only a request that waits. Last in, first out: the buffer
// recycled last, the one still in the cache, is lent out next.
//
// A buffer recycled after its group was deleted still finds its pool: the
// group marks the pool orphaned in fLent, and whichever of the group and the
// last lent buffer finds the other gone frees it.
struct BufferPool {
    // No buffer: the free list's end.
    static constexpr uint32 kNone = UINT32_MAX;

    size_t size = 0;  // bytes per buffer
    int32 count = 0;
    std::unique_ptr<unsigned char[]> memory;
    std::unique_ptr<BBuffer*[]> buffers;
    // The index of the first free buffer in the low half, and in the high
    // half a count of the changes, so that a request that read the list
    // before other requests took that buffer and others recycled it fails
    // its swap instead of taking a list that is gone.
    std::atomic<uint64> head{kNone};
    // Twice the buffers lent out, plus one once the group is gone.
    std::atomic<int64> lent{0};
    std::mutex lock;  // for the wait
    std::condition_variable freed;
    std::atomic<int32> waiters{0};  // requests waiting for a recycle

    ~BufferPool()
    {
        for (int32 i = 0; i < count; i++)
            delete buffers[i];
    }

    status_t Allocate(size_t bufferSize, int32 bufferCount);
    BBuffer* Take();
    void Push(BBuffer* buffer);
    void Reclaim(BBuffer* buffer);
    // The group's farewell: frees the pool unless buffers are still lent.
    void Orphan();
    int32 CountFree() const { return count - static_cast<int32>(lent.load() / 2); }
};

status_t BufferPool::Allocate(size_t bufferSize, int32 bufferCount)
{
    // One block for all the data, each buffer 16-byte aligned.
    size_t stride = (bufferSize + 15) & ~size_t(15);
    memory.reset(new (std::nothrow) unsigned char[stride * bufferCount + 15]);
    buffers.reset(new (std::nothrow) BBuffer*[bufferCount]);
    if (!memory || !buffers)
        return B_NO_MEMORY;
    auto base = reinterpret_cast<uintptr_t>(memory.get());
    unsigned char* aligned = memory.get() + ((16 - base % 16) % 16);
    static std::atomic<int32> sNextID{1};
    for (int32 i = 0; i < bufferCount; i++) {
        BBuffer* buffer = new (std::nothrow)
            BBuffer(this, sNextID++, static_cast<uint32>(i), aligned + stride * i, bufferSize);
        if (buffer == nullptr)
            return B_NO_MEMORY;
        buffers[i] = buffer;
        count = i + 1;
        Push(buffer);
    }
    size = bufferSize;
    return B_OK;
}

BBuffer* BufferPool::Take()
{
    // Sequentially consistent, as a waiter's look at the list must be (see
    // Push); on x86 a plain load all the same.
    uint64 seen = head.load(std::memory_order_seq_cst);
    BBuffer* buffer;
    uint64 next;
    do {
        auto index = static_cast<uint32>(seen);
        if (index == kNone)
            return nullptr;
        buffer = buffers[index];
        next = ((seen >> 32) + 1) << 32 | buffer->fNextFree.load(std::memory_order_relaxed);
    } while (!head.compare_exchange_weak(seen, next, std::memory_order_acquire,
                                         std::memory_order_acquire));
    lent.fetch_add(2, std::memory_order_relaxed);
    ResetHeader(&buffer->fHeader, buffer->fID);
    return buffer;
}

void BufferPool::Push(BBuffer* buffer)
{
    uint64 seen = head.load(std::memory_order_relaxed);
    uint64 next;
    do {
        buffer->fNextFree.store(static_cast<uint32>(seen), std::memory_order_relaxed);
        next = ((seen >> 32) + 1) << 32 | buffer->fIndex;
        // Sequentially consistent, with the look at waiters below and a
        // waiter's count of itself before its look at the list: either it
        // sees this buffer or this recycle sees it waiting.
    } while (!head.compare_exchange_weak(seen, next, std::memory_order_seq_cst,
                                         std::memory_order_relaxed));
}

void BufferPool::Reclaim(BBuffer* buffer)
{
    Push(buffer);
    if (waiters.load(std::memory_order_seq_cst) > 0) {
        // Under the lock, which the waiter holds from its look at the list
        // until it waits: the notice cannot fall between the two.
        std::lock_guard guard(lock);
        freed.notify_all();
    }
    // Last: until this buffer counts as back, the group cannot free the pool.
    if (lent.fetch_sub(2, std::memory_order_acq_rel) == 3)
        delete this;
}

void BufferPool::Orphan()
{
    if (lent.fetch_or(1, std::memory_order_acq_rel) == 0)
        delete this;
}

}  // namespace platform

BBuffer::BBuffer(platform::BufferPool* pool, int32 id, uint32 index, void* data, size_t size)
    : fPool(pool), fID(id), fData(data), fSize(size), fIndex(index)
{
    fHeader.buffer = id;
}

void BBuffer::SetSizeUsed(size_t size)
{
    fHeader.size_used = static_cast<uint32>(size < fSize ? size : fSize);
}

void BBuffer::Recycle()
{
    fPool->Reclaim(this);
}

BBufferGroup::BBufferGroup(size_t size, int32 count, uint32, uint32)
{
    if (size == 0 || count < 1) {
        fInitStatus = B_BAD_VALUE;
        return;
    }
    fPool = new (std::nothrow) platform::BufferPool;
    if (fPool == nullptr) {
        fInitStatus = B_NO_MEMORY;
        return;
    }
    fInitStatus = fPool->Allocate(size, count);
}

BBufferGroup::~BBufferGroup()
{
    if (fPool != nullptr)
        fPool->Orphan();
}

BBuffer* BBufferGroup::RequestBuffer(size_t size, bigtime_t timeout)
{
    if (fInitStatus != B_OK || size > fPool->size)
        return nullptr;
    if (BBuffer* buffer = fPool->Take())
        return buffer;
    if (timeout <= 0)
        return nullptr;
    // The consumer that would recycle may be asleep on a wake this thread
    // still owes it.
    platform::Port::FlushDeferredWakes();
    // The wait runs on the monotonic clock even under a manual clock: only
    // another thread's Recycle can end it early. Another request may take
    // the buffer a recycle announced; this one then waits on.
    std::unique_lock guard(fPool->lock);
    fPool->waiters.fetch_add(1, std::memory_order_seq_cst);
    BBuffer* buffer = nullptr;
    auto ready = [&] { return (buffer = fPool->Take()) != nullptr; };
    if (timeout == B_INFINITE_TIMEOUT)
        fPool->freed.wait(guard, ready);
    else
        fPool->freed.wait_for(guard, std::chrono::microseconds(timeout), ready);
    fPool->waiters.fetch_sub(1, std::memory_order_relaxed);
    return buffer;
}

status_t BBufferGroup::CountBuffers(int32* outCount) const
{
    if (outCount == nullptr)
        return B_BAD_VALUE;
    *outCount = fPool != nullptr ? fPool->count : 0;
    return B_OK;
}

int32 BBufferGroup::CountFree() const
{
    return fPool != nullptr ? fPool->CountFree() : 0;
}

bool BBufferGroup::AllReclaimed() const
{
    int32 count = 0;
    CountBuffers(&count);
    return CountFree() == count;
}
