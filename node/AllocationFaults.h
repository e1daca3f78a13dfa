#pragma once
// For tests only: makes one of the node's connection-time allocations fail,
// to show that a connection without memory is refused cleanly.

namespace orvalin {

// Makes the allocation `skip` places ahead fail: 0 is the next one. The
// allocations counted are the timing pass's block and the buffer group, in
// the order Connect and SetBufferGroup make them. -1 disarms.
void FailAllocation(int skip);
// True when the allocation at hand is the one armed to fail; counts it.
// Control thread only.
bool AllocationFails();

} // namespace orvalin
