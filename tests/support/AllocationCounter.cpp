/*
 * Replaces the global new and delete so that a thread can count its allocations or have one fail.
 * Each form of new ends in Allocate or AllocateAligned, which ask Counts before taking memory;
 * each delete ends in free, which accepts blocks from both malloc and posix_memalign. The settings
 * are thread-local, so arming one thread leaves the others alone.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

// Plain thread-locals with constant initialisers: reading them never
// allocates, even on a thread's first allocation.
thread_local bool tArmed = false;
thread_local uint64_t tCount = 0;
// Armed nothrow allocations still to go before the one that fails; -1: none
// is to fail.
thread_local int64_t tFailIn = -1;
thread_local bool tFailed = false;

// Counts an allocation; true when it is the one to fail.
bool Counts(bool nothrow)
{
    // While disarmed, neither the count nor the countdown to a failure moves.
    if (!tArmed)
        return false;
    tCount++;
    if (!nothrow || tFailIn < 0)
        return false;
    // With tFailIn at 2, two nothrow allocations pass (2 to 1, 1 to 0) and the third fails,
    // leaving -1, so each setting fails only one.
    if (tFailIn-- > 0)
        return false;
    tFailed = true;
    return true;
}

void* Allocate(std::size_t size, bool nothrow)
{
    if (Counts(nothrow))
        return nullptr;
    // malloc(0) may return null, which would look like a failure, so an empty request takes one
    // byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment, bool nothrow)
{
    if (Counts(nothrow))
        return nullptr;
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign refuses an alignment smaller than a pointer.
    if (align < sizeof(void*))
        align = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0)
        return nullptr;
    return p;
}

}  // namespace

void AllocationCounter::Arm()
{
    tArmed = true;
}

void AllocationCounter::Disarm()
{
    tArmed = false;
}

uint64_t AllocationCounter::Count()
{
    return tCount;
}

void AllocationCounter::Reset()
{
    tCount = 0;
}

void AllocationCounter::FailNothrowAllocation(int64_t skip)
{
    // Clearing tFailed forgets an earlier failure, so FailureHappened must be read before the next
    // call here.
    tFailIn = skip < 0 ? -1 : skip;
    tFailed = false;
}

bool AllocationCounter::FailureHappened()
{
    return tFailed;
}

void* operator new(std::size_t size)
{
    if (void* p = Allocate(size, false))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    // Forwards without counting, so an array allocation counts once.
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size, true);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size, true);
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* p = AllocateAligned(size, alignment, false))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return operator new(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment, true);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, alignment, true);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
