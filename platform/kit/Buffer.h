#pragma once
// One block of media data with its header, lent out by a buffer group.

#include <atomic>

#include "kit/MediaDefs.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

class BBufferGroup;

namespace platform {
struct BufferPool;
}

class BBuffer {
public:
    void* Data() { return fData; }
    size_t SizeAvailable() const { return fSize; }
    size_t SizeUsed() const { return fHeader.size_used; }
    void SetSizeUsed(size_t size);
    media_header* Header() { return &fHeader; }
    int32 ID() const { return fID; }

    // Gives the buffer back to its group, from any thread. Neither allocates
    // nor blocks. A buffer may come back after its group was deleted: the
    // memory then goes with the last buffer.
    void Recycle();

private:
    friend struct platform::BufferPool;
    BBuffer(platform::BufferPool* pool, int32 id, uint32 index, void* data, size_t size);
    ~BBuffer() = default;

    platform::BufferPool* fPool;
    int32 fID;
    void* fData;
    size_t fSize;  // bytes
    media_header fHeader;
    uint32 fIndex;  // in its pool
    // The index of the buffer after this one on the pool's free list. A
    // request that lost a race may still read it while another thread
    // recycles the buffer, and then discards what it read.
    std::atomic<uint32> fNextFree{0};
};

#pragma GCC visibility pop
