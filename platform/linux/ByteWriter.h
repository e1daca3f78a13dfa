#pragma once
// The one writer of the platform's wire formats, the counterpart of
// ByteReader: little-endian integers, floats by their IEEE 754 bits.
//
// It writes into a buffer of fixed capacity and never allocates, so the
// buffer path may build a frame with it. Made with a null buffer it only
// counts the bytes a format needs. A write past the capacity, or a field the
// caller finds over its bound (Invalidate), makes the whole output invalid:
// nothing more is written, and the caller answers the error.

#include <bit>
#include <cstring>

#include "kit/SupportDefs.h"

namespace platform {

class ByteWriter {
public:
    ByteWriter(uint8* data, size_t capacity) : fData(data), fCapacity(capacity) {}

    void U8(uint8 value) { Integer(value, 1); }
    void U16(uint16 value) { Integer(value, 2); }
    void U32(uint32 value) { Integer(value, 4); }
    void U64(uint64 value) { Integer(value, 8); }
    void I32(int32 value) { U32(static_cast<uint32>(value)); }
    void I64(int64 value) { U64(static_cast<uint64>(value)); }
    void F32(float value) { U32(std::bit_cast<uint32>(value)); }

    void Bytes(const void* bytes, size_t size)
    {
        if (!Reserve(size))
            return;
        if (fData != nullptr && size > 0)
            std::memcpy(fData + fSize, bytes, size);
        fSize += size;
    }

    // For a field whose length or count the format cannot carry.
    void Invalidate() { fValid = false; }
    // Bytes written (or counted) so far.
    size_t Size() const { return fSize; }
    bool Valid() const { return fValid; }

private:
    bool Reserve(size_t size)
    {
        if (!fValid || size > fCapacity - fSize) {
            fValid = false;
            return false;
        }
        return true;
    }

    void Integer(uint64 value, int width)
    {
        if (!Reserve(width))
            return;
        if (fData != nullptr) {
            for (int i = 0; i < width; i++)
                fData[fSize + i] = static_cast<uint8>(value >> (8 * i));
        }
        fSize += width;
    }

    uint8* fData;
    size_t fCapacity;
    size_t fSize = 0;
    bool fValid = true;
};

}  // namespace platform
