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

// The memory and free list behind a group. A buffer recycled after its group
// was deleted still finds its pool: the group marks the pool orphaned, and
// whichever of the group and the last lent buffer finds the other gone frees
// it. Both are decided under the pool's lock, which a request and a recycle
// take anyway, so a buffer costs no reference count of its own.
struct BufferPool {
    size_t size = 0;  // bytes per buffer
    int32 count = 0;
    std::unique_ptr<unsigned char[]> memory;
    std::unique_ptr<BBuffer*[]> buffers;
    std::mutex lock;
    std::condition_variable freed;
    // Each of these under `lock`.
    BBuffer* free = nullptr;
    int32 freeCount = 0;
    int32 waiters = 0;  // requests waiting for a recycle
    bool orphaned = false;  // the group is gone

    ~BufferPool()
    {
        for (int32 i = 0; i < count; i++)
            delete buffers[i];
    }

    status_t Allocate(size_t bufferSize, int32 bufferCount);
    BBuffer* Take();
    void Reclaim(BBuffer* buffer);
    // The group's farewell: frees the pool unless buffers are still lent.
    void Orphan();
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
        BBuffer* buffer =
            new (std::nothrow) BBuffer(this, sNextID++, aligned + stride * i, bufferSize);
        if (buffer == nullptr)
            return B_NO_MEMORY;
        buffers[i] = buffer;
        count = i + 1;
        buffer->fNextFree = free;
        free = buffer;
        freeCount++;
    }
    size = bufferSize;
    return B_OK;
}

BBuffer* BufferPool::Take()
{
    BBuffer* buffer = free;
    if (buffer == nullptr)
        return nullptr;
    free = buffer->fNextFree;
    buffer->fNextFree = nullptr;
    freeCount--;
    ResetHeader(&buffer->fHeader, buffer->fID);
    return buffer;
}

void BufferPool::Reclaim(BBuffer* buffer)
{
    bool last;
    {
        std::lock_guard guard(lock);
        buffer->fNextFree = free;
        free = buffer;
        freeCount++;
        // Under the lock: a waiter that times out right after could
        // otherwise return, and its group and this pool go, before the
        // notice reaches the condition.
        if (waiters > 0)
            freed.notify_one();
        last = orphaned && freeCount == count;
    }
    if (last)
        delete this;
}

void BufferPool::Orphan()
{
    bool last;
    {
        std::lock_guard guard(lock);
        orphaned = true;
        last = freeCount == count;
    }
    if (last)
        delete this;
}

}  // namespace platform

BBuffer::BBuffer(platform::BufferPool* pool, int32 id, void* data, size_t size)
    : fPool(pool), fID(id), fData(data), fSize(size)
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
    std::unique_lock guard(fPool->lock);
    if (fPool->free == nullptr && timeout > 0) {
        // The wait runs on the monotonic clock even under a manual clock:
        // only another thread's Recycle can end it early.
        auto ready = [this] { return fPool->free != nullptr; };
        // The consumer that would recycle may be asleep on a wake this
        // thread still owes it.
        guard.unlock();
        platform::Port::FlushDeferredWakes();
        guard.lock();
        fPool->waiters++;
        if (timeout == B_INFINITE_TIMEOUT)
            fPool->freed.wait(guard, ready);
        else
            fPool->freed.wait_for(guard, std::chrono::microseconds(timeout), ready);
        fPool->waiters--;
    }
    return fPool->Take();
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
    if (fPool == nullptr)
        return 0;
    std::lock_guard guard(fPool->lock);
    return fPool->freeCount;
}

bool BBufferGroup::AllReclaimed() const
{
    int32 count = 0;
    CountBuffers(&count);
    return CountFree() == count;
}
