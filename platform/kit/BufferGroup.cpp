#include "BufferGroup.h"

#include <atomic>
#include <chrono>
#include <new>

BBuffer::BBuffer(BBufferGroup* group, int32 id, void* data, size_t size)
    : fGroup(group), fID(id), fData(data), fSize(size)
{
    fHeader.buffer = id;
}

void BBuffer::SetSizeUsed(size_t size)
{
    fHeader.size_used = static_cast<uint32>(size < fSize ? size : fSize);
}

void BBuffer::Recycle()
{
    fGroup->Reclaim(this);
}

BBufferGroup::BBufferGroup(size_t size, int32 count, uint32 placement, uint32 lock)
{
    if (size == 0 || count < 1) {
        fInitStatus = B_BAD_VALUE;
        return;
    }
    // One block for all the data, 16-byte aligned per buffer.
    size_t stride = (size + 15) & ~size_t(15);
    fMemory.reset(new (std::nothrow) unsigned char[stride * count + 15]);
    fBuffers.reset(new (std::nothrow) BBuffer*[count]);
    if (!fMemory || !fBuffers) {
        fInitStatus = B_NO_MEMORY;
        return;
    }
    auto base = reinterpret_cast<uintptr_t>(fMemory.get());
    unsigned char* aligned = fMemory.get() + ((16 - base % 16) % 16);
    static std::atomic<int32> sNextID{1};
    for (int32 i = 0; i < count; i++) {
        BBuffer* buffer = new (std::nothrow) BBuffer(this, sNextID++, aligned + stride * i, size);
        if (buffer == nullptr) {
            fCount = i;
            fInitStatus = B_NO_MEMORY;
            return;
        }
        fBuffers[i] = buffer;
        buffer->fNextFree = fFree;
        fFree = buffer;
    }
    fSize = size;
    fCount = count;
    fFreeCount = count;
    fInitStatus = B_OK;
}

BBufferGroup::~BBufferGroup()
{
    for (int32 i = 0; i < fCount; i++)
        delete fBuffers[i];
}

BBuffer* BBufferGroup::RequestBuffer(size_t size, bigtime_t timeout)
{
    if (fInitStatus != B_OK || size > fSize)
        return nullptr;
    std::unique_lock guard(fLock);
    if (fFree == nullptr && timeout > 0) {
        // The wait runs on the monotonic clock even under a manual clock:
        // only another thread's Recycle can end it early.
        auto ready = [this] { return fFree != nullptr; };
        if (timeout == B_INFINITE_TIMEOUT)
            fFreed.wait(guard, ready);
        else
            fFreed.wait_for(guard, std::chrono::microseconds(timeout), ready);
    }
    BBuffer* buffer = fFree;
    if (buffer == nullptr)
        return nullptr;
    fFree = buffer->fNextFree;
    buffer->fNextFree = nullptr;
    fFreeCount--;
    buffer->fHeader = media_header();
    buffer->fHeader.buffer = buffer->fID;
    return buffer;
}

void BBufferGroup::Reclaim(BBuffer* buffer)
{
    {
        std::lock_guard guard(fLock);
        buffer->fNextFree = fFree;
        fFree = buffer;
        fFreeCount++;
    }
    fFreed.notify_one();
}

status_t BBufferGroup::CountBuffers(int32* outCount) const
{
    if (outCount == nullptr)
        return B_BAD_VALUE;
    *outCount = fCount;
    return B_OK;
}

int32 BBufferGroup::CountFree() const
{
    std::lock_guard guard(fLock);
    return fFreeCount;
}

bool BBufferGroup::AllReclaimed() const
{
    return CountFree() == fCount;
}
