#pragma once
// A fixed set of buffers of one size, all allocated when the group is made.

#include "kit/Buffer.h"

// The kit is the library's public surface: every declaration below is
// exported.
#pragma GCC visibility push(default)

enum { B_ANY_ADDRESS = 0 };
enum { B_NO_LOCK = 0, B_LAZY_LOCK = 1, B_FULL_LOCK = 2 };

class BBufferGroup {
public:
    // `count` buffers of `size` bytes each. Placement and lock are accepted
    // for the platform's signature; every buffer is ordinary memory.
    BBufferGroup(size_t size, int32 count = 3, uint32 placement = B_ANY_ADDRESS,
                 uint32 lock = B_FULL_LOCK);
    // Buffers still lent out stay valid until they are recycled.
    ~BBufferGroup();
    BBufferGroup(const BBufferGroup&) = delete;
    BBufferGroup& operator=(const BBufferGroup&) = delete;

    // B_OK, B_BAD_VALUE for an empty group, or B_NO_MEMORY.
    status_t InitCheck() const { return fInitStatus; }

    // A free buffer of at least `size` bytes, waiting at most `timeout`
    // microseconds (0: do not wait; B_INFINITE_TIMEOUT: wait for ever), or null.
    // The wait is the only lock on the buffer path.
    BBuffer* RequestBuffer(size_t size, bigtime_t timeout = B_INFINITE_TIMEOUT);
    status_t CountBuffers(int32* outCount) const;
    int32 CountFree() const;
    // True when every buffer is back in the group.
    bool AllReclaimed() const;

private:
    status_t fInitStatus = B_NO_INIT;
    platform::BufferPool* fPool = nullptr;
};

#pragma GCC visibility pop
