#pragma once
// A count of the heap allocations that the calling thread makes while the
// counter is armed, to prove that a path allocates nothing. Linking this
// file replaces the global operator new and delete for the whole binary;
// disarmed, they only forward to malloc and free.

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
