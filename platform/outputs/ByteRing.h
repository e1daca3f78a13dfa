#pragma once
// The bytes between an output's writer and its audio server's thread:
// PipeWire's single-producer, single-consumer ring (spa_ringbuffer,
// header-only), lock-free both ways and allocation-free after it is made.
// Put and Room on the writer's thread, Take and Held on the reader's.

#include <memory>

#include <spa/utils/ringbuffer.h>

#include "kit/SupportDefs.h"

namespace platform {

class ByteRing {
public:
    // `bytes` is a power of two, so that indexes wrap with it.
    explicit ByteRing(uint32 bytes) : fBytes(bytes), fData(std::make_unique<uint8[]>(bytes))
    {
        spa_ringbuffer_init(&fIndex);
    }

    uint32 Bytes() const { return fBytes; }
    uint32 Room()
    {
        uint32 index;
        return fBytes - static_cast<uint32>(spa_ringbuffer_get_write_index(&fIndex, &index));
    }
    uint32 Held()
    {
        uint32 index;
        return static_cast<uint32>(spa_ringbuffer_get_read_index(&fIndex, &index));
    }
    // `length` bytes, no more than Room().
    void Put(const uint8* bytes, uint32 length)
    {
        uint32 index;
        spa_ringbuffer_get_write_index(&fIndex, &index);
        spa_ringbuffer_write_data(&fIndex, fData.get(), fBytes, index & (fBytes - 1), bytes,
                                  length);
        spa_ringbuffer_write_update(&fIndex, static_cast<int32>(index + length));
    }
    // `length` bytes, no more than Held().
    void Take(uint8* into, uint32 length)
    {
        uint32 index;
        spa_ringbuffer_get_read_index(&fIndex, &index);
        spa_ringbuffer_read_data(&fIndex, fData.get(), fBytes, index & (fBytes - 1), into, length);
        spa_ringbuffer_read_update(&fIndex, static_cast<int32>(index + length));
    }

private:
    uint32 fBytes;
    std::unique_ptr<uint8[]> fData;
    spa_ringbuffer fIndex;
};

}  // namespace platform
