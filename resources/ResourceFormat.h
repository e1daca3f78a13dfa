#pragma once
// The image's resource table, as it sits in the ELF section kSectionName.
// Every integer is little-endian; nothing is aligned or padded.
//
//   header, 16 bytes:
//     0  magic       4 bytes "ORSC"
//     4  version     uint32, kVersion
//     8  count       uint32, number of entries
//    12  tableSize   uint32, bytes of the whole table, this header included
//   then `count` entries, one after the other:
//     0  type        uint32, the type code ('MIMS' is 0x4d494d53)
//     4  id          int32
//     8  nameLength  uint32, bytes of the name; no NUL is stored
//    12  dataSize    uint32, bytes of the data
//    16  name, then data
//
// The entries end exactly at tableSize; anything after the table in the
// section is padding the linker may add.

#include <cstddef>
#include <cstdint>

// The section attribute needs a literal, so the name is a macro as well.
#define ORVALIN_RESOURCE_SECTION ".orvalin.rsrc"

namespace resources {

constexpr const char* kSectionName = ORVALIN_RESOURCE_SECTION;
constexpr char kMagic[4] = {'O', 'R', 'S', 'C'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 16;
constexpr size_t kEntryHeaderSize = 16;
// Far above anything an image carries; a bound that keeps a garbled table
// from asking for gigabytes.
constexpr uint32_t kMaxEntries = 4096;

constexpr uint32_t TypeCode(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
        uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

}  // namespace resources
