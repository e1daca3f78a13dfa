#pragma once
// The hand-over of broadcasts from any thread (a node's control thread,
// typically) to the IPC server's thread: a bounded lock-free ring of fixed
// records plus an eventfd that the server polls. Pushing never blocks and
// never allocates.

#include <atomic>
#include <memory>

#include "ipc/IpcProtocol.h"

namespace platform::ipc {

class BroadcastQueue {
public:
    // `capacity` is rounded up to a power of two.
    explicit BroadcastQueue(uint32 capacity);
    BroadcastQueue(const BroadcastQueue&) = delete;
    BroadcastQueue& operator=(const BroadcastQueue&) = delete;

    // Any thread. False when the ring is full; the broadcast is dropped.
    bool Push(const ParameterBroadcast& broadcast);
    // The one consumer thread. False when the ring is empty.
    bool Pop(ParameterBroadcast* out);

private:
    // `sequence` says whose turn the cell is (Vyukov's bounded queue).
    struct Cell {
        std::atomic<uint64> sequence{0};
        ParameterBroadcast broadcast;
    };

    uint64 fMask;
    std::unique_ptr<Cell[]> fCells;
    alignas(64) std::atomic<uint64> fEnqueue{0};
    alignas(64) std::atomic<uint64> fDequeue{0};
};

}  // namespace platform::ipc
