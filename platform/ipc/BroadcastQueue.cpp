/*
 * Moves broadcasts through a ring in which each cell's sequence number, not a lock, tells whose
 * turn it is. Push claims a position with a compare-exchange, copies the broadcast in and then
 * publishes the cell. Pop reads the cells in order and hands each one back for the next lap.
 */
#include "ipc/BroadcastQueue.h"

namespace platform::ipc {

BroadcastQueue::BroadcastQueue(uint32 capacity)
{
    uint64 size = 1;
    while (size < capacity)
        size <<= 1;
    fMask = size - 1;
    fCells.reset(new Cell[size]);
    for (uint64 i = 0; i < size; i++)
        fCells[i].sequence.store(i, std::memory_order_relaxed);
}

bool BroadcastQueue::Push(const ParameterBroadcast& broadcast)
{
    uint64 position = fEnqueue.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = fCells[position & fMask];
        uint64 sequence = cell.sequence.load(std::memory_order_acquire);
        // Signed, so that the order holds across a wrap. In a ring of 4, position 5 uses cell 1:
        // sequence 5 is free, 2 is still unread from position 1 (lag -3, full), 6 was taken by
        // another producer.
        int64 lag = static_cast<int64>(sequence - position);
        if (lag == 0) {
            if (fEnqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.broadcast = broadcast;
                cell.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (lag < 0) {
            return false;
        } else {
            position = fEnqueue.load(std::memory_order_relaxed);
        }
    }
}

bool BroadcastQueue::Pop(ParameterBroadcast* out)
{
    uint64 position = fDequeue.load(std::memory_order_relaxed);
    Cell& cell = fCells[position & fMask];
    uint64 sequence = cell.sequence.load(std::memory_order_acquire);
    if (static_cast<int64>(sequence - (position + 1)) < 0)
        return false;
    *out = cell.broadcast;
    // Opens the cell to the push one lap on, after the copy: with 4 cells, position 1 leaves 1 + 3
    // + 1 = 5.
    cell.sequence.store(position + fMask + 1, std::memory_order_release);
    fDequeue.store(position + 1, std::memory_order_relaxed);
    return true;
}

}  // namespace platform::ipc
