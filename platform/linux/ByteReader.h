#pragma once
// The one bounded reader of the platform's wire formats: the IPC frames, the
// flattened parameter web and the image's resource table (with the ELF
// headers around it) all parse through it.
//
// Every read is checked against the bytes left. The first read that does not
// fit, or the first Fail() of the caller, puts the reader in a failed state
// that it keeps: every later read answers zero or nothing and moves nowhere,
// so a parser may read a whole record and test Failed() once. A count is
// checked against the bytes left before the caller allocates for it.
//
// Integers are little-endian unless the reader is made for big-endian bytes
// (an ELF file may be either); floats travel as the bits of their IEEE 754
// single-precision form.

#include <bit>
#include <span>
#include <string>

#include "kit/SupportDefs.h"

namespace platform {

enum class ByteOrder { kLittle, kBig };

class ByteReader {
public:
    // `subject` names the bytes in the reason of a short read ("payload" gives
    // "payload too short for its node name").
    explicit ByteReader(std::span<const uint8> bytes, ByteOrder order = ByteOrder::kLittle,
                        const char* subject = "bytes")
        : fBytes(bytes), fOrder(order), fSubject(subject)
    {
    }

    uint8 U8(const char* what = "fields") { return static_cast<uint8>(Integer(1, what)); }
    uint16 U16(const char* what = "fields") { return static_cast<uint16>(Integer(2, what)); }
    uint32 U32(const char* what = "fields") { return static_cast<uint32>(Integer(4, what)); }
    uint64 U64(const char* what = "fields") { return Integer(8, what); }
    int32 I32(const char* what = "fields") { return static_cast<int32>(U32(what)); }
    int64 I64(const char* what = "fields") { return static_cast<int64>(U64(what)); }
    float F32(const char* what = "fields") { return std::bit_cast<float>(U32(what)); }

    // A view of the next `size` bytes, or an empty one (and the reader
    // failed) when fewer are left.
    std::span<const uint8> Bytes(uint64 size, const char* what = "bytes")
    {
        if (!Has(size, what))
            return {};
        std::span<const uint8> bytes = fBytes.subspan(fAt, static_cast<size_t>(size));
        fAt += static_cast<size_t>(size);
        return bytes;
    }

    void Skip(uint64 size, const char* what = "fields") { Bytes(size, what); }

    // A 32-bit count of records that take at least `minRecordBytes` each; a
    // count the bytes left could not hold fails the reader and answers 0, so
    // that nothing is allocated for it.
    uint32 Count(size_t minRecordBytes, const char* what = "records")
    {
        uint32 count = U32();
        if (!Failed() && count > Left() / minRecordBytes)
            Fail(std::string(what) + " count larger than the " + fSubject + " holds");
        return Failed() ? 0 : count;
    }

    // Moves to `offset` from the start, for formats that point at their
    // parts; an offset past the end fails the reader.
    void Seek(uint64 offset)
    {
        if (Failed())
            return;
        if (offset > fBytes.size()) {
            Fail(std::string(fSubject) + " too short for the offset " + std::to_string(offset));
            return;
        }
        fAt = static_cast<size_t>(offset);
    }

    // Bytes not read yet; none once the reader has failed.
    size_t Left() const { return Failed() ? 0 : fBytes.size() - fAt; }
    size_t Offset() const { return fAt; }
    // True when all the bytes were read without a fault.
    bool AtEnd() const { return !Failed() && fAt == fBytes.size(); }

    bool Failed() const { return !fReason.empty(); }
    // Why the reader failed, for a human; empty while it has not.
    const std::string& Reason() const { return fReason; }
    // Fails the reader for a reason of the format's own (a length over its
    // bound, an unknown tag). The first reason is the one kept.
    void Fail(std::string why)
    {
        if (fReason.empty())
            fReason = why.empty() ? std::string(fSubject) + " malformed" : std::move(why);
    }

private:
    bool Has(uint64 size, const char* what)
    {
        if (Failed())
            return false;
        if (size > fBytes.size() - fAt) {
            Fail(std::string(fSubject) + " too short for its " + what);
            return false;
        }
        return true;
    }

    uint64 Integer(int width, const char* what)
    {
        if (!Has(width, what))
            return 0;
        uint64 value = 0;
        for (int i = 0; i < width; i++) {
            int shift = fOrder == ByteOrder::kBig ? 8 * (width - 1 - i) : 8 * i;
            value |= uint64(fBytes[fAt + i]) << shift;
        }
        fAt += width;
        return value;
    }

    std::span<const uint8> fBytes;
    ByteOrder fOrder;
    const char* fSubject;
    size_t fAt = 0;
    std::string fReason;
};

}  // namespace platform
