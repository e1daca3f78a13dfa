#pragma once
// A count of the heap allocations that the calling thread makes while the
// counter is armed, to prove that a path allocates nothing, and a failure of
// one of them, to prove that a path survives running out of memory. Linking
// this file replaces the global operator new and delete for the whole
// binary; disarmed, they only forward to malloc and free.

#include <cstdint>

class AllocationCounter {
public:
    // Starts counting on this thread, from where the count stands.
    static void Arm();
    // Stops counting on this thread.
    static void Disarm();
    // Allocations counted on this thread since the last Reset.
    static uint64_t Count();
    static void Reset();

    // Makes the nothrow allocation `skip` places ahead on this thread answer
    // null, as it would without memory (0: the next one). Only allocations
    // made while armed count, and only the nothrow forms: those are the ones
    // whose callers handle a null, where a throwing new that failed would
    // only end the test with std::bad_alloc. A negative `skip` disarms it.
    static void FailNothrowAllocation(int64_t skip);
    // True once the failure set by FailNothrowAllocation has happened.
    static bool FailureHappened();
};

// Counts the allocations of one scope, from zero.
class CountedAllocations {
public:
    CountedAllocations()
    {
        AllocationCounter::Reset();
        AllocationCounter::Arm();
    }
    ~CountedAllocations() { AllocationCounter::Disarm(); }
    CountedAllocations(const CountedAllocations&) = delete;
    CountedAllocations& operator=(const CountedAllocations&) = delete;

    uint64_t Count() const { return AllocationCounter::Count(); }
};

// Fails the nothrow allocation `skip` places ahead within one scope, counting
// only this thread's allocations of the scope (0: the first).
class FailingAllocation {
public:
    explicit FailingAllocation(int64_t skip)
    {
        AllocationCounter::FailNothrowAllocation(skip);
        AllocationCounter::Arm();
    }
    ~FailingAllocation()
    {
        AllocationCounter::Disarm();
        AllocationCounter::FailNothrowAllocation(-1);
    }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // False when the scope made fewer nothrow allocations than `skip` + 1.
    bool Happened() const { return AllocationCounter::FailureHappened(); }
};
